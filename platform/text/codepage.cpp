/*
 * Converts text between Windows-1251, UTF-16 and UTF-8, with single code points as the common
 * form. The two forEachCodePoint templates decode a string and hand each code point to a callback,
 * which encodes it with unitToByte, appendUtf8 or appendUtf16. Conversions from Windows-1251 need
 * no decoder, because each byte maps to one UTF-16 unit through byteToUnit. Bad input does not
 * stop a conversion: it turns into U+FFFD, which becomes '?' in Windows-1251.
 */
#include "platform/text/codepage.h"

#include <array>
#include <cstdint>

namespace text {
namespace {

// Windows-1251 bytes 0x80..0xFF as Unicode code points (0x0098 is unassigned and kept as is).
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};
// 0xC0..0xFF map to U+0410..U+044F in order.

char16_t byteToUnit(unsigned char b) {
    if (b < 0x80) return b;
    // Computed, not looked up: 0xE0 gives 0x0410 + 0x20 = U+0430.
    if (b >= 0xC0) return static_cast<char16_t>(0x0410 + (b - 0xC0));
    return kHigh[b - 0x80];
}

char unitToByte(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    // Only the first 64 table elements are filled, for bytes 0x80..0xBF; the rest are zero. U+2116
    // is found at index 57 and gives 0xB9.
    for (std::size_t i = 0; i < 64; ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// Decodes UTF-16 into code points; a lone surrogate becomes U+FFFD.
template <class F>
void forEachCodePoint16(std::u16string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The size test comes before s[i + 1] is read, so a high surrogate at the end of the text
        // falls through to the lone case. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        f(c);
    }
}

// Decodes UTF-8 into code points; a malformed sequence yields U+FFFD for its first byte.
template <class F>
void forEachCodePoint8(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The leading bits 110, 1110 and 11110 announce one, two or three continuation bytes. -1
        // marks a byte that cannot start a sequence, such as a stray continuation byte.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // Requires the whole sequence to lie inside the text, so the loop below cannot read past
        // the end.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then U+20AC. The
        // first byte not of the form 10xxxxxx ends the loop.
        for (int k = 1; ok && k <= extra; ++k) {
            auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (n & 0x3F);
        }
        // Moving on by one byte lets decoding pick up again at the next valid start. A cut-off E2
        // 82 at the end therefore yields two U+FFFD.
        if (!ok) { f(U'\uFFFD'); ++i; continue; }
        f(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
}

// The length follows from the size of c, with six bits in each trailing byte: U+0416 becomes D0
// 96.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The remaining 20 bits are split in two halves of ten: U+1F600 leaves 0xF600, giving D83D
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::u16string Cp1251ToUtf16(std::string_view cp1251) {
    std::u16string out;
    out.reserve(cp1251.size());
    for (char b : cp1251) out += byteToUnit(static_cast<unsigned char>(b));
    return out;
}

std::string Utf16ToCp1251(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    // Each code point gives one byte, so a surrogate pair shrinks to a single '?'.
    forEachCodePoint16(utf16, [&](char32_t c) { out += unitToByte(c); });
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    forEachCodePoint8(utf8, [&](char32_t c) { out += unitToByte(c); });
    return out;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
    std::string out;
    // An estimate, not a limit: Cyrillic letters take two bytes, but U+20AC takes three and the
    // string grows if needed.
    out.reserve(cp1251.size() * 2);
    for (char b : cp1251) appendUtf8(out, byteToUnit(static_cast<unsigned char>(b)));
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    forEachCodePoint8(utf8, [&](char32_t c) { appendUtf16(out, c); });
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 2);
    forEachCodePoint16(utf16, [&](char32_t c) { appendUtf8(out, c); });
    return out;
}

}  // namespace text
