// The reason shown for a failed target, taken from the archiver's output text.
#include <gtest/gtest.h>

#include <string>

#include "compress/target_failure.h"

namespace {

struct ReasonCase {
    const char* name;
    std::string output;
    std::string reason;
};

class ArchiverReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(ArchiverReasonTest, IsTheFirstLineCutAtACharacter) {
    EXPECT_EQ(ArchiverReason(GetParam().output), GetParam().reason);
}

// 表 is two bytes in code page 932, its second byte 0x5C.
const std::string kWide = "表";

INSTANTIATE_TEST_SUITE_P(
    Outputs, ArchiverReasonTest,
    testing::Values(ReasonCase{"Empty", "", ""},
                    ReasonCase{"OneLine", "b.txt: cannot open", "b.txt: cannot open"},
                    ReasonCase{"FirstOfSeveralLines", "first\r\nsecond", "first"},
                    ReasonCase{"LineFeedAlone", "first\nsecond", "first"},
                    ReasonCase{"ExactlyTheLimit", std::string(300, 'a'), std::string(300, 'a')},
                    ReasonCase{"LongerThanTheLimit", std::string(301, 'a'), std::string(300, 'a')},
                    // A double-byte character across the limit is left out whole.
                    ReasonCase{"CharacterAcrossTheLimit", std::string(299, 'a') + kWide + "b",
                               std::string(299, 'a')},
                    ReasonCase{"CharacterAtTheLimit", std::string(298, 'a') + kWide + "b",
                               std::string(298, 'a') + kWide}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

} // namespace
