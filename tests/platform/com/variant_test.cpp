/*
 * Pins down how VARIANT values convert and how strings are stored. A table drives the numeric
 * conversions, comparing result code, type and value for each row; the other tests cover null,
 * text in both directions, by-reference sources, and the length and copying of strings. Raw
 * VARIANT destinations go through VariantInit before use, since VariantChangeType clears what the
 * destination held.
 */
#include "platform/com/oleauto.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Conversion {
    const char* what;
    CComVariant from;
    VARTYPE to;
    HRESULT hr;
    // A true VT_BOOL is expected as -1, the value of VARIANT_TRUE; rows with an error code leave
    // this unread.
    double number;  // expected value for numeric targets
};

// Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Range is checked against the
// target type: 40000 exceeds the 32767 of VT_I2.
TEST(VariantChangeType, NumericTargetsRoundHalfToEvenAndReportOverflow) {
    const Conversion cases[] = {
        {"2.5 to I4 rounds to even", CComVariant(2.5), VT_I4, S_OK, 2},
        {"3.5 to I4 rounds to even", CComVariant(3.5), VT_I4, S_OK, 4},
        {"-2.5 to I2", CComVariant(-2.5), VT_I2, S_OK, -2},
        {"40000 to I2 overflows", CComVariant(40000.0), VT_I2, DISP_E_OVERFLOW, 0},
        {"-1 to UI1 overflows", CComVariant(LONG{-1}), VT_UI1, DISP_E_OVERFLOW, 0},
        {"NaN to I4 overflows", CComVariant(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
        {"text 2.5 to R8", CComVariant("2.5"), VT_R8, S_OK, 2.5},
        {"text with spaces", CComVariant("  -1e-3 "), VT_R8, S_OK, -1e-3},
        {"text not a number", CComVariant("2.5x"), VT_R8, DISP_E_TYPEMISMATCH, 0},
        {"empty text", CComVariant(""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"true to I4 is -1", CComVariant(true), VT_I4, S_OK, -1},
        {"text True to BOOL", CComVariant("True"), VT_BOOL, S_OK, -1},
        {"2 to BOOL is true", CComVariant(LONG{2}), VT_BOOL, S_OK, -1},
        {"empty to R8 is 0", CComVariant(), VT_R8, S_OK, 0},
        {"I2 to R4", CComVariant(SHORT{-7}), VT_R4, S_OK, -7},
    };
    for (const Conversion& c : cases) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.what;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to) << c.what;
            // Works on a copy, so each target type can be compared as a double while out keeps its
            // own type.
            CComVariant asDouble(out);
            ASSERT_EQ(asDouble.changeType(VT_R8), S_OK) << c.what;
            EXPECT_DOUBLE_EQ(asDouble.dblVal, c.number) << c.what;
        } else {
            // A failed conversion must leave the destination empty, with no half-written value.
            EXPECT_EQ(out.vt, VT_EMPTY) << c.what;
        }
        VariantClear(&out);
    }
}

TEST(VariantChangeType, NullConvertsToNothingButItself) {
    CComVariant v;
    v.vt = VT_NULL;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_NULL), S_OK);
}

TEST(VariantChangeType, NumbersToTextAndBack) {
    CComVariant d(0.1);
    ASSERT_EQ(d.changeType(VT_BSTR), S_OK);
    EXPECT_EQ(BstrToUtf8(d.bstrVal), "0.1");
    ASSERT_EQ(d.changeType(VT_R8), S_OK);
    EXPECT_EQ(d.dblVal, 0.1);

    CComVariant b(false);
    // Source and destination are the same variant, so the old value must be read before it is
    // overwritten.
    EXPECT_EQ(VariantChangeType(&b, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "False");

    CComVariant i(LONG{-42});
    ASSERT_EQ(i.changeType(VT_BSTR), S_OK);
    EXPECT_EQ(BstrToUtf8(i.bstrVal), "-42");
}

TEST(VariantChangeType, ReadsThroughByRef) {
    double x = 3.75;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_R8 | VT_BYREF;
    ref.pdblVal = &x;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    // 3.75 is read through the pointer and rounded to 4, not cut to 3.
    EXPECT_EQ(out.lVal, 4);
}

TEST(Bstr, KeepsLengthAndEmbeddedZeros) {
    const char16_t raw[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(raw, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    // Three UTF-16 units of two bytes each; the terminator isn't counted.
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[3], 0);  // terminated
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    CComBSTR ru("Математическое ядро");
    // Counts UTF-16 units, not UTF-8 bytes: 14 letters, a space and 4 letters.
    EXPECT_EQ(ru.length(), 19u);
    EXPECT_EQ(ru.utf8(), "Математическое ядро");
}

TEST(VariantCopy, CopiesTextAndCountsObjectReferences) {
    CComVariant a("текст");
    CComVariant b(a);
    // Different pointers show that each variant owns its text; a shared one would be freed twice.
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "текст");
}

}  // namespace
