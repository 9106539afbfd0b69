/*
 * Pins down the conversions between UTF-8, UTF-16 and CP1251 and the loading of module strings.
 * Most conversion checks pass one function's output to its inverse or compare exact bytes, so an
 * error in either direction shows. The loader test builds a module from id and text pairs and
 * reads them back through buffers of several sizes.
 */
#include "platform/text/codepage.h"
#include "platform/text/resources.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1251, RussianTextsRoundTrip) {
    const char* texts[] = {
        "Математическое ядро активно. Изменения\nвозможны после завершения симуляции.",
        "Не найден один из требуемых серверов визуализации.\n(осциллограф, шкальный или цифровой прибор, ...)",
        "Ёжик, ёлка, «кавычки» — тире, № 5, €",
        "Ўў Єє Її Ґґ Ђђ Љљ",
    };
    for (const char* t : texts) {
        std::string cp = text::Utf8ToCp1251(t);
        // Holds only if CP1251 has each character: one that has no place there would come back as
        // "?".
        EXPECT_EQ(text::Cp1251ToUtf8(cp), t);
        EXPECT_EQ(text::Utf16ToCp1251(text::Cp1251ToUtf16(cp)), cp);
        EXPECT_EQ(text::Utf16ToUtf8(text::Utf8ToUtf16(t)), t);
    }
}

TEST(Cp1251, OneByteACharacter) {
    std::string cp = text::Utf8ToCp1251("Аая");
    ASSERT_EQ(cp.size(), 3u);
    // The casts matter where char is signed: 0xC0 would compare as -64.
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(cp[1]), 0xE0);
    EXPECT_EQ(static_cast<unsigned char>(cp[2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(text::Utf8ToCp1251("Ё")[0]), 0xA8);
}

TEST(Cp1251, UnmappableAndMalformedInput) {
    EXPECT_EQ(text::Utf8ToCp1251("日本"), "??");
    EXPECT_EQ(text::Utf8ToUtf16("\xC3"), u"\uFFFD");       // truncated sequence
    // The literal is split because a hex escape would take in the "b" as a further digit.
    EXPECT_EQ(text::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(text::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
    EXPECT_EQ(text::Utf8ToUtf16("𝄞"), u"𝄞");  // beyond the basic plane
}

TEST(StringTable, LoadStringCountsCharactersAndTruncates) {
    HINSTANCE__ module{{2, "Q7.Numcore"}, {11, "Математическое ядро"}};
    char buf[64];
    EXPECT_EQ(LoadStringA(&module, 2, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "Q7.Numcore");
    // Six bytes hold five characters and the terminator; the result leaves the terminator out.
    EXPECT_EQ(LoadStringA(&module, 11, buf, 6), 5);
    EXPECT_EQ(text::Cp1251ToUtf8(buf), "Матем");
    EXPECT_EQ(LoadStringA(&module, 99, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    OLECHAR w[8];
    EXPECT_EQ(LoadStringW(&module, 11, w, 8), 7);
    EXPECT_EQ(std::u16string(w), u"Математ");
    EXPECT_EQ(LoadStringA(nullptr, 2, buf, sizeof buf), 0);
}

}  // namespace
