// Review pictures of compound templates: boxes at their cells, wires between their pins, one
// picture per level; the PNGs of s-PID's two levels, the Fourier filter and the rotator go to
// the temporary folder's tolmaro_cmp_review/ for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "shapes/templates/CmpReview.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kWire = RGB(0, 0, 200);

struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    Canvas(int w, int h) : bitmap(CreateCompatibleBitmap(dc, w, h)) { SelectObject(dc, bitmap); }
    ~Canvas() { DeleteDC(dc); DeleteObject(bitmap); }
};

}  // namespace

TEST(CmpReview, SPidOuterLevelShowsItsBoxesAndWiresAtTheirCells) {
    const CmpTemplatePtr pid = buildCompoundTemplate(32919);
    const SIZE size = cmp_review::levelSize(*pid, 0);
    ASSERT_GT(size.cx, 0);
    Canvas c(size.cx, size.cy);
    ASSERT_TRUE(cmp_review::drawLevel(c.dc, *pid, 0));
    // Kp (shape 4) at cell (4, 11), 3 cells wide: pixels 60..90 across, from 130 down; its
    // output one cell below the top, at (90, 140); wire 2 runs from there to T*B's input 1
    // at cell (19, 12), pixel (210, 140).
    const cmp_review::Box kp = cmp_review::shapeBox(*pid, 4);
    EXPECT_EQ(kp.left, 60);
    EXPECT_EQ(kp.top, 130);
    EXPECT_EQ(kp.right, 90);
    EXPECT_EQ(GetPixel(c.dc, 60, 135), kBlack);   // Kp's left edge
    EXPECT_EQ(GetPixel(c.dc, 120, 140), kWire);   // wire 2, first leg
    EXPECT_EQ(GetPixel(c.dc, 180, 140), kWire);   // wire 2, last leg
    EXPECT_EQ(GetPixel(c.dc, 125, 145), kWhite);  // beside it (x 120 is a grid line)
    EXPECT_EQ(GetPixel(c.dc, 25, 25), kWhite);
}

TEST(CmpReview, EachLevelHasAPictureAndNoneBeyond) {
    const CmpTemplatePtr pid = buildCompoundTemplate(32919);
    EXPECT_GT(cmp_review::levelSize(*pid, 1).cx, 0);
    EXPECT_EQ(cmp_review::levelSize(*pid, 2).cx, 0);
    Canvas c(10, 10);
    EXPECT_FALSE(cmp_review::drawLevel(c.dc, *pid, 2));
    EXPECT_FALSE(cmp_review::drawLevel(c.dc, *pid, -1));

    const auto dir = std::filesystem::temp_directory_path() / "tolmaro_cmp_review";
    std::filesystem::create_directories(dir);
    struct Level { std::int32_t command; int level; };
    for (const Level& l : {Level{32919, 0}, Level{32919, 1}, Level{32931, 0}, Level{32938, 0}}) {
        const auto path = dir / (std::to_string(l.command) + "-level" + std::to_string(l.level) + ".png");
        EXPECT_TRUE(cmp_review::saveLevelPng(*buildCompoundTemplate(l.command), l.level, path.string()));
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

// The resistor's model as its table places it: the pin reference of terminal 1 (shape 3) at cell
// (2, 5) and the 1-B2W of pin 2 (shape 11) at cell (9, 24), their left edges drawn; the pictures
// of the resistor, the NPN transistor and the two-phase machine go to the same folder.
TEST(CmpReview, DeviceModelsShowTheirShapesAtTheirCells) {
    const CmpTemplatePtr r = buildCompoundTemplate(32941);
    const SIZE size = cmp_review::levelSize(*r, 0);
    ASSERT_GT(size.cx, 0);
    Canvas c(size.cx, size.cy);
    ASSERT_TRUE(cmp_review::drawLevel(c.dc, *r, 0));
    const cmp_review::Box pin = cmp_review::shapeBox(*r, 3), b2w = cmp_review::shapeBox(*r, 11);
    EXPECT_EQ(pin.left, 40);
    EXPECT_EQ(pin.top, 70);
    EXPECT_EQ(b2w.left, 110);
    EXPECT_EQ(b2w.top, 260);
    EXPECT_EQ(GetPixel(c.dc, pin.left, pin.top + 5), kBlack);
    EXPECT_EQ(GetPixel(c.dc, b2w.left, b2w.top + 5), kBlack);
    const auto dir = std::filesystem::temp_directory_path() / "tolmaro_cmp_review";
    std::filesystem::create_directories(dir);
    for (std::int32_t command : {32941, 32958, 32969}) {
        const auto path = dir / (std::to_string(command) + "-level0.png");
        EXPECT_TRUE(cmp_review::saveLevelPng(*buildCompoundTemplate(command), 0, path.string()));
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}
