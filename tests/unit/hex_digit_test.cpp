#include "platform/hex_digit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace prnctrl {
namespace {

// Every ASCII character against the C library's own idea of a hex digit and its value.
TEST(HexDigit, AgreesWithTheCLibraryOnEveryAsciiCharacter) {
    for (int c = 0; c < 128; ++c) {
        const std::string one(1, static_cast<char>(c));
        const int expected =
            std::isxdigit(c) ? static_cast<int>(std::strtol(one.c_str(), nullptr, 16)) : -1;
        EXPECT_EQ(HexValue(static_cast<char>(c)), expected) << "character " << c;
        EXPECT_EQ(HexValue(static_cast<char16_t>(c)), expected) << "character " << c;
    }
}

// Characters beyond ASCII are never digits, also those whose low byte is one (a rule that looked
// at one byte only would take them) and the full-width digits.
TEST(HexDigit, NothingBeyondAsciiIsADigit) {
    const char32_t wide[] = {0x0130, 0x0141, 0x0161, 0xFF10, 0xFF21, 0xFF41, 0x10030, 0xFFFFFFFF};
    for (char32_t c : wide) EXPECT_EQ(HexValue(c), -1) << std::hex << uint32_t{c};
    EXPECT_EQ(HexValue(static_cast<char16_t>(0x0130)), -1);
    EXPECT_EQ(HexValue(static_cast<char>(0xB0)), -1);  // a negative char
}

}  // namespace
}  // namespace prnctrl
