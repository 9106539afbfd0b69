// Stands in for the Windows code-page conversions (MultiByteToWideChar and its reverse) for the
// one 8-bit code page the libraries use, Windows-1251, and for UTF-8 at the edges (source files,
// terminals, Cairo). Left out: every other code page. Unmappable characters become '?'.
#pragma once

#include <string>
#include <string_view>

namespace text {

std::u16string Cp1251ToUtf16(std::string_view cp1251);
std::string Utf16ToCp1251(std::u16string_view utf16);
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace text
