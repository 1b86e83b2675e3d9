// Why: every byte of an archive an update meets is untrusted. Arbitrary bytes go through the
// update's reading, checks and writing again (tests/fuzz/update_round_trip.h).
#include "tests/fuzz/update_round_trip.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    CheckUpdateRoundTrip(std::string_view(reinterpret_cast<const char*>(bytes), size));
    return 0;
}
