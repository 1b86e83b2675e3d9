// The exception state of a thread, put in place before it is needed.
#include "archivers/common/exception_state.h"

#include <cstdlib>
#include <exception>

namespace {

// Far more than the runtime takes for a thread's state (its slot array and the state itself,
// well under a KiB): room that another thread is unlikely to take in the instant between
// freeing it here and the runtime's allocation, which reuses it.
constexpr size_t kProbeBytes = 64 * 1024;

} // namespace

bool PrepareExceptionState() {
    void* probe = std::malloc(kProbeBytes);
    if (!probe)
        return false;
    std::free(probe);
    // Reading the count of uncaught exceptions allocates this thread's state; the exception
    // objects themselves fall back on the runtime's emergency pool, set aside at load.
    volatile int uncaught = std::uncaught_exceptions();
    (void)uncaught;
    return true;
}
