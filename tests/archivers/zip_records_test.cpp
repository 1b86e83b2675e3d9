// The extra-field rules of the ZIP records, from the application note's layout: a field is a
// 2-byte tag, a 2-byte length and that many bytes.
#include "archivers/zip/zip_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a field whose length matches its data; the rows that need a wrong length spoil it
// afterwards. The length has 16 bits, so data must stay below 65536 bytes.
std::string Field(uint16_t tag, std::string data) {
    std::string field;
    zip::PutU16(field, tag);
    zip::PutU16(field, static_cast<uint16_t>(data.size()));
    return field + data;
}

TEST(ExtraFields, WellFormedOnlyWhenWholeFieldsFillTheArea) {
    // The contents of these fields are filler: the rule looks at tags and lengths, and at which
    // tags come twice.
    const std::string timestamp = Field(zip::kExtraExtendedTimestamp, std::string(5, '\1'));
    const std::string unicodePath = Field(zip::kExtraUnicodePath, std::string(6, 'p'));
    const std::string zip64 = Field(zip::kExtraZip64, std::string(8, '\0'));
    struct Case {
        const char* what;
        std::string extra;
        bool wellFormed;
    };
    // In the row with a length past the end, replace changes offset 2, the low byte of the length,
    // from 3 to 9 while three bytes follow. An unknown tag may repeat, but the four known ones
    // tested here may not.
    const Case cases[] = {
        {"empty", "", true},
        {"fields one after another", timestamp + unicodePath + zip64, true},
        {"a field of no bytes", Field(0xcafe, ""), true},
        {"an unknown field twice", Field(0xcafe, "a") + Field(0xcafe, "b"), true},
        {"a field running past the end", timestamp.substr(0, timestamp.size() - 1), false},
        {"a length past the end", Field(0x5455, "abc").replace(2, 1, "\x09"), false},
        {"three bytes after the last field", timestamp + std::string(3, '\0'), false},
        {"one byte", "\x01", false},
        {"Zip64 twice", zip64 + timestamp + zip64, false},
        {"Unicode Path twice", unicodePath + unicodePath, false},
        {"extended timestamp twice", timestamp + timestamp, false},
        {"NTFS times twice", Field(zip::kExtraNtfs, "x") + Field(zip::kExtraNtfs, "y"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zip::IsWellFormedExtra(c.extra), c.wellFormed) << c.what;
}

} // namespace
