// The conversions between automation types and CPrnCtrl's value types, and the adapter that
// applies them, on a fake control object.
#include "com/automation.h"

#include <gtest/gtest.h>

namespace prnctrl {
namespace {

// Checks how strings, bytes and numbers cross between automation types and the C++ value types,
// first through the conversion functions alone and then through Adapt. Adapt takes an object, a
// pointer to its member and the automation parameters; it converts the inputs, calls the member,
// converts the results and returns the status. FakeCore plays the object, recording its inputs and
// returning whichever status a test sets. Strings and variants handed out belong to the caller, so
// the tests free them, often through BstrHolder.
class BstrHolder {
public:
    explicit BstrHolder(BSTR b) : b_(b) {}
    // SysFreeString accepts null, so a holder of no string is fine.
    ~BstrHolder() { SysFreeString(b_); }
    BSTR get() const { return b_; }

private:
    // Owned: one holder for each string, as a copy would free it again.
    BSTR b_;
};

TEST(BstrConversion, NullIsNoStringAndEmptyIsEmpty) {
    EXPECT_EQ(FromBstr(nullptr), std::nullopt);
    BstrHolder empty(SysAllocString(L""));
    // Makes sure that the next check is about an empty string and not a second null.
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(FromBstr(empty.get()), std::u16string());
}

TEST(BstrConversion, KeepsEveryCountedCharacter) {
    const wchar_t text[] = L"A\0B\x4E2D";
    // Takes the count of 4, where SysAllocString would stop at the NUL after the A.
    BstrHolder b(SysAllocStringLen(text, 4));
    EXPECT_EQ(FromBstr(b.get()), std::u16string(u"A\0B\x4E2D", 4));
}

TEST(BstrConversion, RoundTripsAndNoStringGivesNull) {
    // A value that is not null, to show that ToBstr writes the null itself.
    BSTR out = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(ToBstr(std::nullopt, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    // Split in two because "\003" in one literal would be read as a single octal escape. The seven
    // characters are 1, D, NUL, 0, 3, 0, D.
    const std::u16string text(
        u"1D\0"
        u"030D",
        7);
    ASSERT_EQ(ToBstr(text, &out), S_OK);
    // Takes over the string before out is reused below.
    BstrHolder b(out);
    EXPECT_EQ(SysStringLen(out), 7u);
    EXPECT_EQ(FromBstr(out), text);

    ASSERT_EQ(ToBstr(std::u16string(), &out), S_OK);
    BstrHolder e(out);
    ASSERT_NE(out, nullptr);  // empty, not "no string"
    EXPECT_EQ(SysStringLen(out), 0u);
}

TEST(ByteVariantArray, EachByteIsAnUi1VariantFromIndexZero) {
    VARIANT v;
    ASSERT_EQ(ToByteVariantArray(std::vector<uint8_t>{0x00, 0x7F, 0xFF}, &v), S_OK);
    // An array of variants, not of plain bytes; each element carries its own type.
    ASSERT_EQ(V_VT(&v), VT_ARRAY | VT_VARIANT);
    SAFEARRAY* a = V_ARRAY(&v);
    ASSERT_EQ(SafeArrayGetDim(a), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(a, 1, &lower);
    SafeArrayGetUBound(a, 1, &upper);
    EXPECT_EQ(lower, 0);
    // Bounds are inclusive, so three bytes end at index 2.
    EXPECT_EQ(upper, 2);
    const uint8_t expected[] = {0x00, 0x7F, 0xFF};
    for (LONG i = 0; i <= upper; ++i) {
        VARIANT item;
        // SafeArrayGetElement copies into item, which therefore needs a valid empty state first.
        VariantInit(&item);
        ASSERT_EQ(SafeArrayGetElement(a, &i, &item), S_OK);
        EXPECT_EQ(V_VT(&item), VT_UI1);
        EXPECT_EQ(V_UI1(&item), expected[i]);
        VariantClear(&item);
    }
    // Frees the array together with its elements.
    VariantClear(&v);
}

TEST(ByteVariantArray, NoBytesIsEmptyAndZeroBytesAnEmptyArray) {
    VARIANT v;
    ASSERT_EQ(ToByteVariantArray(std::nullopt, &v), S_OK);
    // An empty variant owns nothing, so v can be reused without clearing it.
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
    ASSERT_EQ(ToByteVariantArray(std::vector<uint8_t>{}, &v), S_OK);
    ASSERT_EQ(V_VT(&v), VT_ARRAY | VT_VARIANT);
    LONG upper = 0;
    SafeArrayGetUBound(V_ARRAY(&v), 1, &upper);
    // With a lower bound of 0, an upper bound of -1 means no elements.
    EXPECT_EQ(upper, -1);
    VariantClear(&v);
}

// Stands in for CPrnCtrl: records what it was given and answers with a chosen status.
struct FakeCore {
    // Returned by the members after they have set their results, so a failing call still leaves a
    // value for the adapter to discard.
    HResult status = kSOk;
    uint32_t got_u32 = 0;
    int16_t got_i16 = 0;
    std::optional<std::u16string> got_text;
    // Shows whether a member was reached at all.
    int calls = 0;

    HResult Number(uint32_t& value) {
        ++calls;
        // The top bit is set, so a conversion that changed the width or sign could show in the
        // result.
        value = 0xFEDCBA98u;
        return status;
    }
    HResult Text(int16_t a, const std::optional<std::u16string>& in,
                 std::optional<std::u16string>& out) {
        ++calls;
        got_i16 = a;
        got_text = in;
        out = u"reply";
        return status;
    }
    HResult Bytes(uint16_t, std::optional<std::vector<uint8_t>>& out) {
        ++calls;
        out = std::vector<uint8_t>{1, 2};
        return status;
    }
    HResult Put(uint32_t value) {
        ++calls;
        got_u32 = value;
        return status;
    }
    // Serves the compile-time checks below, where its one-byte parameters matter and not what it
    // does.
    HResult Narrow(uint8_t, uint8_t& out) {
        out = 0;
        return status;
    }
};

// Adapt takes a member only when its types are exactly what the automation parameters convert
// to; anything else fails to compile. Each case differs from a fitting one in one way.
static_assert(kTakesExactly<decltype(&FakeCore::Text), SHORT, BSTR, BSTR*>);
static_assert(kTakesExactly<decltype(&FakeCore::Narrow), BYTE, BYTE*>);
static_assert(kTakesExactly<decltype(&FakeCore::Bytes), USHORT, VARIANT*>);
static_assert(!kTakesExactly<decltype(&FakeCore::Narrow), USHORT, BYTE*>);  // would narrow
static_assert(!kTakesExactly<decltype(&FakeCore::Narrow), BYTE, USHORT*>);  // result width
static_assert(!kTakesExactly<decltype(&FakeCore::Narrow), BYTE>);           // a parameter short
static_assert(!kTakesExactly<decltype(&FakeCore::Put), LONG>);              // signedness
static_assert(!kTakesExactly<decltype(&FakeCore::Text), SHORT, BSTR, VARIANT*>);  // result kind
static_assert(!kTakesExactly<decltype(&FakeCore::Bytes), USHORT, BSTR*>);         // result kind

TEST(Adapt, ConvertsInAndOutParameters) {
    FakeCore core;
    ULONG number = 0;
    ASSERT_EQ(Adapt(core, &FakeCore::Number, &number), S_OK);
    EXPECT_EQ(number, 0xFEDCBA98u);

    BstrHolder in(SysAllocString(L"abc"));
    BSTR out = nullptr;
    ASSERT_EQ(Adapt(core, &FakeCore::Text, SHORT{-2}, in.get(), &out), S_OK);
    BstrHolder reply(out);
    EXPECT_EQ(core.got_i16, -2);
    EXPECT_EQ(core.got_text, u"abc");
    EXPECT_EQ(FromBstr(out), u"reply");

    // Above 2147483647, the largest signed 32-bit value, so it has to stay unsigned all the way.
    ASSERT_EQ(Adapt(core, &FakeCore::Put, ULONG{4000000000u}), S_OK);
    EXPECT_EQ(core.got_u32, 4000000000u);
}

TEST(Adapt, NullBstrArrivesAsNoString) {
    FakeCore core;
    BSTR out = nullptr;
    // The braces give the null a BSTR type, from which Adapt picks the conversion.
    ASSERT_EQ(Adapt(core, &FakeCore::Text, SHORT{0}, BSTR{nullptr}, &out), S_OK);
    SysFreeString(out);
    EXPECT_EQ(core.got_text, std::nullopt);
}

TEST(Adapt, NullOutPointerIsRefusedWithoutCallingTheMember) {
    FakeCore core;
    EXPECT_EQ(Adapt(core, &FakeCore::Number, static_cast<ULONG*>(nullptr)), E_POINTER);
    EXPECT_EQ(Adapt(core, &FakeCore::Text, SHORT{0}, BSTR{nullptr}, static_cast<BSTR*>(nullptr)),
              E_POINTER);
    // Out pointers are checked before the call, so a member with effects doesn't run when its
    // result has nowhere to go.
    EXPECT_EQ(core.calls, 0);
}

TEST(Adapt, FailureIsPassedOnAndLeavesOutParametersEmpty) {
    FakeCore core;
    core.status = kENotImpl;
    ULONG number = 77;
    EXPECT_EQ(Adapt(core, &FakeCore::Number, &number), E_NOTIMPL);
    // The member did write 0xFEDCBA98; on failure the caller gets 0, neither that value nor its
    // old 77.
    EXPECT_EQ(number, 0u);
    BSTR out = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(Adapt(core, &FakeCore::Text, SHORT{0}, BSTR{nullptr}, &out), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    VARIANT v;
    // A stale type that owns no memory, so overwriting it leaks nothing.
    V_VT(&v) = VT_I4;
    EXPECT_EQ(Adapt(core, &FakeCore::Bytes, USHORT{1}, &v), E_NOTIMPL);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
}

TEST(Adapt, SuccessCodesOtherThanSOkArePassedOn) {
    FakeCore core;
    // S_FALSE is a success code other than S_OK. A test for S_OK alone would wrongly drop the
    // result, which must arrive here.
    core.status = kSFalse;
    VARIANT v;
    EXPECT_EQ(Adapt(core, &FakeCore::Bytes, USHORT{1}, &v), S_FALSE);
    EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_VARIANT);
    VariantClear(&v);
}

}  // namespace
}  // namespace prnctrl
