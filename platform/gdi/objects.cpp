/*
 * Creates, looks up and deletes the objects behind pen, brush, font and bitmap handles, and does
 * arithmetic on plain RECT values. The create calls build a GdiObject and pass it to Add, which
 * files it in one mutex-guarded table and returns a number dressed as a pointer. LookupObject
 * turns the handle back into a shared_ptr, so an object in use outlives its removal from the
 * table. Stock objects and system colour brushes are built together on first need and share that
 * table, marked so that DeleteObject leaves them alone.
 */
#include "platform/gdi/objects.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace gdi {
namespace {

// The process-wide object table: any thread creates, selects and deletes objects.
struct Table {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
    std::uintptr_t next = 0x10000;
};
Table& table() {
    static Table* t = new Table;  // never destroyed: DCs may outlive static destruction order
    return *t;
}

// Takes the table lock itself, so the caller must not hold it. The counter moves before use, which
// makes the first handle 0x10010, and the handle is stored in the object before other threads can
// find it.
void* Add(std::shared_ptr<GdiObject> obj) {
    Table& t = table();
    std::lock_guard g(t.lock);
    std::uintptr_t id = (t.next += 0x10);
    obj->handle = reinterpret_cast<void*>(id);
    t.objects.emplace(id, std::move(obj));
    return reinterpret_cast<void*>(id);
}

std::shared_ptr<GdiObject> MakePen(int style, int width, COLORREF color) {
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjKind::Pen;
    o->pen.lopnStyle = static_cast<UINT>(style);
    o->pen.lopnWidth = {std::max(0, width), 0};
    o->pen.lopnColor = color & 0xFFFFFF;
    return o;
}
std::shared_ptr<GdiObject> MakeBrush(UINT style, COLORREF color) {
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjKind::Brush;
    o->brush.lbStyle = style;
    o->brush.lbColor = color & 0xFFFFFF;
    return o;
}
std::shared_ptr<GdiObject> MakeFont(LONG height, LONG weight, BYTE pitch, const char* face) {
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjKind::Font;
    o->font.lfHeight = height;
    o->font.lfWeight = weight;
    o->font.lfCharSet = DEFAULT_CHARSET;
    o->font.lfPitchAndFamily = pitch;
    // Copies at most LF_FACESIZE - 1 characters; the zero-initialised array keeps its last byte as
    // the terminator, so a longer name is cut.
    std::strncpy(o->font.lfFaceName, face, LF_FACESIZE - 1);
    return o;
}

// Stock objects, made once on first use and kept for the process.
struct Stock {
    std::shared_ptr<GdiObject> objects[20];
    std::shared_ptr<GdiObject> sysBrushes[21];
    Stock() {
        objects[WHITE_BRUSH] = MakeBrush(BS_SOLID, RGB(255, 255, 255));
        objects[LTGRAY_BRUSH] = MakeBrush(BS_SOLID, RGB(192, 192, 192));
        objects[GRAY_BRUSH] = MakeBrush(BS_SOLID, RGB(128, 128, 128));
        objects[DKGRAY_BRUSH] = MakeBrush(BS_SOLID, RGB(64, 64, 64));
        objects[BLACK_BRUSH] = MakeBrush(BS_SOLID, RGB(0, 0, 0));
        objects[NULL_BRUSH] = MakeBrush(BS_NULL, 0);
        objects[WHITE_PEN] = MakePen(PS_SOLID, 0, RGB(255, 255, 255));
        objects[BLACK_PEN] = MakePen(PS_SOLID, 0, RGB(0, 0, 0));
        objects[NULL_PEN] = MakePen(PS_NULL, 0, 0);
        objects[OEM_FIXED_FONT] = MakeFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Terminal");
        objects[ANSI_FIXED_FONT] = MakeFont(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier New");
        objects[ANSI_VAR_FONT] = MakeFont(12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
        objects[SYSTEM_FONT] = MakeFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
        objects[DEVICE_DEFAULT_FONT] = MakeFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
        objects[SYSTEM_FIXED_FONT] = MakeFont(16, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Fixedsys");
        objects[DEFAULT_GUI_FONT] = MakeFont(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
        for (auto& o : objects)
            if (o) {
                // The mark is set before Add publishes the object, so no thread can find it in the
                // table while it still looks deletable.
                o->stock = true;
                Add(o);
            }
        for (int i = 0; i < 21; ++i) {
            sysBrushes[i] = MakeBrush(BS_SOLID, GetSysColor(i));
            sysBrushes[i]->stock = true;
            Add(sysBrushes[i]);
        }
    }
};
// The first call runs the Stock constructor, which takes the table lock through Add. Calling this
// with that lock held would deadlock, since std::mutex is not recursive.
Stock& stock() {
    static Stock* s = new Stock;
    return *s;
}

}  // namespace

// Returns null for a null or unknown handle. stock() has to run before the lock is taken, and the
// returned shared_ptr keeps the object alive even if another thread deletes the handle meanwhile.
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ handle) {
    if (!handle) return nullptr;
    stock();  // the stock objects hold the first handles
    Table& t = table();
    std::lock_guard g(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<GdiObject> StockObject(int index) {
    if (index < 0 || index >= 20) return nullptr;
    return stock().objects[index];
}

}  // namespace gdi

using gdi::GdiObject;
using gdi::ObjKind;

COLORREF GetSysColor(int index) {
    // A fixed classic scheme, so that tests can name the pixels.
    static const COLORREF colors[21] = {
        RGB(200, 200, 200), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128),
        RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
        RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
        RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
        RGB(255, 255, 255)};
    if (index < 0 || index >= 21) return 0;
    return colors[index];
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 21) return nullptr;
    return static_cast<HBRUSH>(gdi::stock().sysBrushes[index]->handle);
}

// A background may be a colour index plus one in place of a brush handle: the value 6 becomes
// index 5, the white system brush. Table handles start above 0x10000, so they can't fall in 1 to
// 21; other values must be known to the table.
HBRUSH BrushFromClassBackground(HBRUSH background) {
    auto v = reinterpret_cast<std::uintptr_t>(background);
    if (v >= 1 && v <= 21) return GetSysColorBrush(static_cast<int>(v - 1));
    return gdi::LookupObject(background) ? background : nullptr;
}

HGDIOBJ GetStockObject(int index) {
    auto o = gdi::StockObject(index);
    return o ? o->handle : nullptr;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
    return static_cast<HPEN>(gdi::Add(gdi::MakePen(style, width, color)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (!pen) return nullptr;
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) { return static_cast<HBRUSH>(gdi::Add(gdi::MakeBrush(BS_SOLID, color))); }

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) return nullptr;
    return static_cast<HBRUSH>(gdi::Add(gdi::MakeBrush(brush->lbStyle, brush->lbColor)));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) return nullptr;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjKind::Font;
    o->font = *font;
    // The caller's structure is copied whole, so its face name may lack a terminator; this forces
    // one in the last byte.
    o->font.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(gdi::Add(std::move(o)));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // The limit of 8192 per side bounds one bitmap at 8192 x 8192 x 4 bytes, 256 MiB. The DC
    // argument is ignored because every Surface has the same RGB24 format, and a new bitmap starts
    // black.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjKind::Bitmap;
    o->bitmap = std::make_shared<gdi::Surface>(width, height, RGB(0, 0, 0));
    return static_cast<HBITMAP>(gdi::Add(std::move(o)));
}

// The kind check turns a pen, brush or font handle into null. The returned pointer shares the
// pixels, so they survive DeleteObject while a caller still holds it.
std::shared_ptr<gdi::Surface> gdi::BitmapSurface(HBITMAP bitmap) {
    auto o = LookupObject(bitmap);
    return o && o->kind == ObjKind::Bitmap ? o->bitmap : nullptr;
}

BOOL SaveBitmapPng(HBITMAP bitmap, const char* path) {
    auto surface = gdi::BitmapSurface(bitmap);
    if (!surface || path == nullptr) return FALSE;
    std::lock_guard<std::mutex> hold(surface->lock());
    return surface->writePng(path) ? TRUE : FALSE;
}

// Drops just the table's reference, so current holders of the shared_ptr can go on using the
// object while new lookups fail. Deleting a stock object reports success and changes nothing.
BOOL DeleteObject(HGDIOBJ object) {
    auto o = gdi::LookupObject(object);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    gdi::Table& t = gdi::table();
    std::lock_guard g(t.lock);
    t.objects.erase(reinterpret_cast<std::uintptr_t>(object));
    return TRUE;
}

// Returns the bytes copied, or 0 for an unknown handle, a null out, a bitmap or a buffer smaller
// than the structure. A short buffer gets nothing, not a truncated structure.
int GetObjectA(HGDIOBJ object, int size, void* out) {
    auto o = gdi::LookupObject(object);
    if (!o || !out) return 0;
    auto copy = [&](const auto& v) {
        if (size < static_cast<int>(sizeof v)) return 0;
        std::memcpy(out, &v, sizeof v);
        return static_cast<int>(sizeof v);
    };
    switch (o->kind) {
    case ObjKind::Pen: return copy(o->pen);
    case ObjKind::Brush: return copy(o->brush);
    case ObjKind::Font: return copy(o->font);
    default: return 0;
    }
}

// Rectangle helpers
BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
    if (!r) return FALSE;
    *r = {left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* dst, const RECT* src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
// Negative amounts shrink, and nothing stops the sides from crossing: (0, 0, 4, 4) by -3 gives (3,
// 3, 1, 1), which IsRectEmpty reports as empty.
BOOL InflateRect(RECT* r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) { return a && b && *a == *b; }
// The overlap is built in a local first, so dst may be a or b. Rectangles that merely touch do not
// overlap: (0, 0, 10, 10) and (10, 0, 20, 10) give left = right = 10, hence zeros and FALSE.
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    // An empty operand is left out, otherwise its coordinates would stretch the result: (0, 0, 0,
    // 0) joined with (5, 5, 9, 9) stays (5, 5, 9, 9).
    if (IsRectEmpty(a)) {
        *dst = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    } else if (IsRectEmpty(b)) {
        *dst = *a;
    } else {
        *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(dst);
}
