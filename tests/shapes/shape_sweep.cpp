/*
 * Runs families of shapes through one common walk and turns the result into a text log or a
 * picture. The walk goes through ids, then count words, then orientations, and builds, draws and
 * hands over one shape at a time; that shape is deleted as soon as the callback returns. Its order
 * fixes both the order of the cases in the golden logs and the place of each tile, so a change
 * there affects both. The checks return an empty string for success and a description otherwise,
 * ready to be used as a test's failure message.
 */
#include "shape_sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/gdi/record.h"
#include "platform/text/codepage.h"

namespace {

constexpr int kOrigin = 5;     // pixels, both axes

// A COLORREF keeps red in its lowest byte, so RGB(255, 0, 0) is printed as 0000ff.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%06x", v);
    return b;
}

// Its output is the line format of the golden files, so any change here means rewriting them all.
// The brush is printed only for the filled primitives, so that a brush which happens to be
// selected does not make a line differ.
std::string describe(const DrawRecord& r) {
    std::ostringstream os;
    os << DrawOpName(r.op);
    for (const POINT& p : r.points) os << " (" << p.x << "," << p.y << ")";
    if (r.rect != RECT{}) os << " [" << r.rect.left << "," << r.rect.top << "," << r.rect.right << "," << r.rect.bottom << "]";
    os << " pen " << r.pen.style << "/" << r.pen.width << "/" << hex(r.pen.color);
    if (r.op == DrawOp::Polygon || r.op == DrawOp::Rectangle || r.op == DrawOp::Ellipse)
        os << " brush " << (r.brush.null ? std::string("null") : hex(r.brush.color));
    if (r.op == DrawOp::TextOut)
        os << " text \"" << text::Cp1251ToUtf8(r.text) << "\" colour " << hex(r.textColor) << " font "
           << r.font.face << "/" << r.font.weight << "/" << r.font.escapement << " align " << r.textAlign;
    return os.str();
}

}  // namespace

std::vector<int> sweepCountWords(const CLibBlockDesc& row) {
    std::vector<int> words = {0};
    // A 0 byte would mean the row's default, so a count of no outputs is written as 255. A row
    // with 2 inputs and room for more gives 3 << 8 = 0x300; one with full inputs and a single
    // optional output gives 0xFF0000.
    if (row.maxInputs > row.inputs) words.push_back((row.inputs + 1) << 8);
    else if (row.minOutputs < row.outputs) words.push_back((row.outputs == 1 ? 255 : row.outputs - 1) << 16);
    return words;
}

void forEachSweepCase(const SweepFamily& family, const SweepMaker& make, CModelSpace& document,
                      const std::function<POINT(int)>& place,
                      const std::function<void(CShaTemplate&, std::int32_t, int)>& visit) {
    int index = 0;
    for (std::int32_t id : family.ids) {
        const CLibBlockDesc* desc = findBlockDesc(id);
        if (desc == nullptr) continue;
        for (int count : sweepCountWords(*desc)) {
            for (int orientation : kSweepOrientations) {
                // The count lies in the second or third byte and the orientation in the lowest, so
                // the two never overlap.
                const int word = count | orientation;
                const POINT at = place(index++);
                std::unique_ptr<CShaTemplate> shape(make(&document, id, at.x, at.y, word, kSizeNotGiven));
                if (!shape) continue;
                shape->draw();
                visit(*shape, id, word);
            }
        }
    }
}

std::string sweepLog(const SweepFamily& family, const SweepMaker& make) {
    HDC dc = CreateRecordingDC();
    RECT bounds{0, 0, 4096, 4096};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    CModelSpace doc;
    doc.m_originX = doc.m_originY = kOrigin;
    doc.m_pDrawInfo = &info;
    std::ostringstream out;
    const auto fixed = [](int) { return POINT{3, 3}; };
    forEachSweepCase(family, make, doc, fixed, [&](CShaTemplate& shape, std::int32_t id, int word) {
        // The walk has already drawn the shape once. Without this the log would hold that drawing
        // as well, made before the shape had its final size in the classes that find it at a
        // paint.
        ClearDCRecords(dc);
        // Starts each case with the same brush, so that a case's log does not depend on the shape
        // drawn before it.
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        shape.draw();
        char head[80];
        std::snprintf(head, sizeof head, "# %d word 0x%06x: %dx%d\n", id, word, shape.m_width, shape.m_height);
        out << head;
        for (const DrawRecord& r : GetDCRecords(dc)) out << describe(r) << "\n";
    });
    DeleteDC(dc);
    return out.str();
}

std::string goldenMismatch(const SweepFamily& family, const SweepMaker& make, const std::string& goldenDir) {
    const std::string log = sweepLog(family, make);
    const std::filesystem::path golden = std::filesystem::path(goldenDir) / (family.name + ".log");
    if (std::getenv("TOLMARO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << log;
        return "";
    }
    // Binary mode here and in the write above keeps line ends as they are, so the comparison is
    // byte for byte. A file that cannot be opened reads as an empty string, which the next check
    // reports.
    std::ifstream in(golden, std::ios::binary);
    const std::string want(std::istreambuf_iterator<char>(in), {});
    if (want.empty()) return golden.string() + " is missing or empty";
    if (log == want) return "";
    std::size_t at = 0;
    while (at < log.size() && at < want.size() && log[at] == want[at]) ++at;
    const auto line = std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return family.name + ".log differs first at line " + std::to_string(line);
}

int sweepSheet(const SweepFamily& family, const SweepMaker& make, const std::string& path) {
    int rows = 0;
    // Skips unknown ids just as the walk does. Two kinds with two count words each make 4 rows; at
    // 13 cells a tile is 130 pixels, and the picture is 1050 by 530.
    for (std::int32_t id : family.ids)
        if (const CLibBlockDesc* d = findBlockDesc(id)) rows += static_cast<int>(sweepCountWords(*d).size());
    const int tileCells = family.tileCells;
    const int tile = tileCells * 10, width = 8 * tile + 2 * kOrigin, height = rows * tile + 2 * kOrigin;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    if (bitmap == nullptr) {
        DeleteDC(dc);
        return -1;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    RECT bounds{0, 0, width, height};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    CModelSpace doc;
    doc.m_originX = doc.m_originY = kOrigin;
    doc.m_pDrawInfo = &info;

    int blank = 0, index = 0;
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(225, 225, 225));
    // The shape stands two cells right of its tile's left and three below its top.
    const auto tileCell = [tileCells](int i) { return POINT{(i % 8) * tileCells + 2, (i / 8) * tileCells + 3}; };
    forEachSweepCase(family, make, doc, tileCell, [&](CShaTemplate& shape, std::int32_t id, int word) {
        const int tileRow = index / 8, tileColumn = index % 8;
        ++index;
        const int left = kOrigin + tileColumn * tile, top = kOrigin + tileRow * tile;
        // The tile's frame and label, then the shape over them.
        SelectObject(dc, grid);
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        // Rectangle leaves out its right and bottom edge, so the extra pixel lets neighbouring
        // tiles share one frame line.
        Rectangle(dc, left, top, left + tile + 1, top + tile + 1);
        char label[40];
        // The word 0x30D ends in binary 1101, which is q = 6 and flipped, and has a count byte
        // set, so 101 is labelled "101 q6 f +/-".
        std::snprintf(label, sizeof label, "%d q%d%s%s", id, (word >> 1) & 7, (word & 1) ? " f" : "",
                      (word & 0xFFFF00) ? " +/-" : "");
        SetTextAlign(dc, TA_LEFT | TA_TOP);
        SetTextColor(dc, RGB(128, 128, 128));
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        TextOutA(dc, left + 3, top + 2, label, -1);
        // Returns to the usual background mode and brush, or a shape that sets neither would be
        // drawn with those of the label and frame.
        SetBkMode(dc, OPAQUE);
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        shape.draw();
        bool drew = false;
        // Begins 20 pixels down to pass over the label and one pixel in to pass over the frame;
        // either would make an empty tile look drawn.
        for (int y = top + 20; y < top + tile && !drew; ++y)
            for (int x = left + 1; x < left + tile && !drew; ++x) drew = GetPixel(dc, x, y) != RGB(255, 255, 255);
        if (!drew) ++blank;
    });
    const bool saved = SaveBitmapPng(bitmap, path.c_str());
    SelectObject(dc, old);
    DeleteObject(grid);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return saved ? blank : -1;
}

std::string contactSheetProblem(const SweepFamily& family, const SweepMaker& make, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + family.name + ".png";
    const int blank = sweepSheet(family, make, path);
    if (blank < 0) return path + " could not be written";
    if (blank > 0) return family.name + ": " + std::to_string(blank) + " tiles left blank";
    if (std::filesystem::file_size(path) == 0) return path + " is empty";
    return "";
}

std::string placementRoundTripProblem(const CShaTemplate& shape, CModelSpace& document, const SweepMaker& make) {
    int id, column, row, a, b;
    shape.getPlacement(id, column, row, a, b);
    // The copy comes from the same maker as the family's shapes, so the words pass through the
    // same class that wrote them.
    std::unique_ptr<CShaTemplate> again(make(&document, id, column, row, a, b));
    if (!again) return "no shape rebuilt for id " + std::to_string(id);
    std::string problem;
    if (again->m_inputs != shape.m_inputs) problem += " inputs";
    if (again->m_outputs != shape.m_outputs) problem += " outputs";
    if (again->m_orientation != shape.m_orientation) problem += " orientation";
    if (again->m_flip != shape.m_flip) problem += " flip";
    // Every mismatch is collected first, so one message can read "rebuilt with other inputs flip".
    return problem.empty() ? "" : "rebuilt with other" + problem;
}
