#include "settings/eds_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prnctrl {
namespace {

// The lengths at the edges of the rule, on a text long enough for every one of them: only
// whole triplets of a header and at least one data byte, at most 65535 characters, never more
// than the text holds.
TEST(EdsBlockFromText, TakesOnlyLengthsThatMakeABlockOfTheText) {
    const std::u16string text(65541, u'0');
    struct Case {
        int32_t length;
        EdsBlockText outcome;
    };
    const Case cases[] = {
        {72, EdsBlockText::Refused},        {75, EdsBlockText::Built},
        {76, EdsBlockText::Refused},        {77, EdsBlockText::Refused},
        {78, EdsBlockText::Built},          {65535, EdsBlockText::Built},
        {65538, EdsBlockText::Refused},     {0, EdsBlockText::Refused},
        {-75, EdsBlockText::Refused},       {INT32_MIN, EdsBlockText::Refused},
        {INT32_MAX, EdsBlockText::Refused},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(3, 0xAA);
        EXPECT_EQ(EdsBlockFromText(text, c.length, block), c.outcome) << c.length;
        const size_t bytes =
            c.outcome == EdsBlockText::Built ? static_cast<size_t>(c.length) / 3 : 0;
        EXPECT_EQ(block.size(), bytes) << c.length;
    }
    std::vector<uint8_t> block;
    EXPECT_EQ(EdsBlockFromText(text.substr(0, 74), 75, block), EdsBlockText::Refused);
    EXPECT_EQ(EdsBlockFromText(std::nullopt, 75, block), EdsBlockText::Refused);
}

}  // namespace
}  // namespace prnctrl
