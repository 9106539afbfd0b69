/*
 * Draws into a memory DC's bitmap, saves it as PNG and checks the signature and the size in the
 * header by reading the raw bytes, without decoding pixels. It then checks that saving reports
 * failure for unusable handles and paths.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gdi/gdi.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The casts to unsigned char stop bytes above 127 from being sign-extended; 00 00 00 25 hex gives
// 37.
unsigned bigEndian(const std::string& s, std::size_t at) {
    return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
           (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}

TEST(SaveBitmapPng, WritesTheBitmapOfAMemoryDcAtItsSize) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 37, 21);
    SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 37, 21, WHITENESS);
    Rectangle(dc, 2, 2, 30, 15);
    const std::string path = testing::TempDir() + "save_bitmap_png.png";
    ASSERT_TRUE(SaveBitmapPng(bitmap, path.c_str()));
    const std::string png = readFile(path);
    // Signature 8, chunk length 4, type 4, width 4 and height 4 make 24 bytes, so the reads below
    // stay in bounds.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png, 16), 37u);
    EXPECT_EQ(bigEndian(png, 20), 21u);
    std::remove(path.c_str());

    EXPECT_FALSE(SaveBitmapPng(nullptr, path.c_str()));
    EXPECT_FALSE(SaveBitmapPng(reinterpret_cast<HBITMAP>(GetStockObject(WHITE_BRUSH)), path.c_str()));
    EXPECT_FALSE(SaveBitmapPng(bitmap, "/nonexistent-folder/x.png"));
    // The bitmap is still selected into the DC, so the DC goes first.
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // namespace
