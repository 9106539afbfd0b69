// Device contexts: GDI's state, the recording log and the raster drawing of each primitive.
#include "platform/gdi/font.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/raster.h"
#include "platform/text/codepage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace gdi {
namespace {

// Drawing state that SaveDC copies as a whole and RestoreDC puts back. The shared pointers keep a
// selected object alive for as long as this state, or a saved copy of it, refers to it. AddDc
// fills in pen, brush and font before a handle exists, so those three are read without null
// checks, while bitmap stays null until one is selected.
struct DcState {
    std::shared_ptr<GdiObject> pen, brush, font, bitmap;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int rop2 = R2_COPYPEN;
    int arcDirection = AD_COUNTERCLOCKWISE;
    int polyFillMode = ALTERNATE;
    POINT position{0, 0};
    POINT viewport{0, 0};
    std::optional<RECT> userClip;  // surface coordinates
};

// One device context: where it draws (target), how it draws (st) and the SaveDC stack. A target
// may have a recorder, a surface, both or neither; Record and Paint each skip the part that is
// absent, so the drawing functions don't need to know which kind of DC they were given.
struct Dc {
    std::mutex lock;  // one drawing call at a time; taken before the surface lock
    DcTarget target;
    bool memory = false;
    // Set once by DetachTarget. The handle stays valid and its state can still be read and
    // changed, but Record and Paint turn into no-ops.
    bool detached = false;
    DcState st;
    std::vector<DcState> saved;
};

// The process-wide DC table; a handle is a serial number never reused.
struct DcTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Dc>> dcs;
    // Raised by 0x10 before use, so the first handle is 0x1000010 and the next 0x1000020.
    std::uintptr_t next = 0x1000000;
};
// The table is allocated once and not deleted, so that DC calls made from destructors of static
// objects at exit still find it.
DcTable& dcTable() {
    static DcTable* t = new DcTable;
    return *t;
}

// Registers a prepared DC and returns its handle. The stock objects go in before the DC enters the
// table, because from then on another thread may look it up and MakeRecord, PenOf and BrushColor
// dereference them at once.
HDC AddDc(std::shared_ptr<Dc> dc) {
    dc->st.pen = StockObject(BLACK_PEN);
    dc->st.brush = StockObject(WHITE_BRUSH);
    dc->st.font = StockObject(SYSTEM_FONT);
    DcTable& t = dcTable();
    std::lock_guard g(t.lock);
    std::uintptr_t id = (t.next += 0x10);
    t.dcs.emplace(id, std::move(dc));
    return reinterpret_cast<HDC>(id);
}

// Returns shared ownership, so a DC stays usable for a call in progress even if DeleteDC removes
// it meanwhile. The table lock is dropped on return, before the caller takes the DC's own lock;
// null and stale handles both give null.
std::shared_ptr<Dc> Find(HDC h) {
    if (!h) return nullptr;
    DcTable& t = dcTable();
    std::lock_guard g(t.lock);
    auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.dcs.end() ? nullptr : it->second;
}

// A DC found and locked for one call.
struct Locked {
    // Declared before guard on purpose: members are destroyed in reverse order, so the mutex is
    // unlocked before the last reference to the Dc that contains it can go away.
    std::shared_ptr<Dc> dc;
    std::unique_lock<std::mutex> guard;
    explicit Locked(HDC h) : dc(Find(h)) {
        if (dc) guard = std::unique_lock(dc->lock);
    }
    explicit operator bool() const { return dc != nullptr; }
    Dc* operator->() const { return dc.get(); }
    Dc& operator*() const { return *dc; }
};

// Intersects the target's clip with the user clip, both in surface coordinates. When the two don't
// overlap the result has right < left or bottom < top, so callers must compare edges rather than
// assume a well-formed rectangle.
RECT EffectiveClip(const Dc& dc) {
    RECT c = dc.target.clip;
    if (dc.st.userClip) {
        const RECT& u = *dc.st.userClip;
        c = {std::max(c.left, u.left), std::max(c.top, u.top), std::min(c.right, u.right), std::min(c.bottom, u.bottom)};
    }
    return c;
}

// Logical to surface coordinates is a pure shift by the viewport and the target's origin, without
// scaling. The sum is made in 64 bits because three 32-bit values near their limits would overflow
// a LONG.
i64 DevX(const Dc& dc, i64 x) { return x + dc.st.viewport.x + dc.target.origin.x; }
i64 DevY(const Dc& dc, i64 y) { return y + dc.st.viewport.y + dc.target.origin.y; }

// Only the x part of lopnWidth is used as the pen width; it is taken as pixels, since the mapping
// has no scale.
RasterPen PenOf(const Dc& dc) {
    const LOGPEN& p = dc.st.pen->pen;
    return {static_cast<int>(p.lopnStyle), p.lopnWidth.x, p.lopnColor};
}
// Null means "do not fill". The pointer leads into the selected brush object, so it is good only
// while the DC lock is held and that brush stays selected.
const COLORREF* BrushColor(const Dc& dc) {
    const LOGBRUSH& b = dc.st.brush->brush;
    return b.lbStyle == BS_NULL ? nullptr : &b.lbColor;
}

// Takes a snapshot of the current state by value, so a log entry keeps its meaning after the DC's
// pen, colours or modes change. Callers add the geometry, and for some operations text, a colour
// or a format, before handing it to Record.
DrawRecord MakeRecord(const Dc& dc, DrawOp op) {
    DrawRecord r;
    r.op = op;
    r.penHandle = static_cast<HPEN>(dc.st.pen->handle);
    r.brushHandle = static_cast<HBRUSH>(dc.st.brush->handle);
    r.fontHandle = static_cast<HFONT>(dc.st.font->handle);
    r.pen = {static_cast<int>(dc.st.pen->pen.lopnStyle), static_cast<int>(dc.st.pen->pen.lopnWidth.x), dc.st.pen->pen.lopnColor};
    r.brush = {dc.st.brush->brush.lbStyle == BS_NULL, dc.st.brush->brush.lbColor};
    const LOGFONTA& f = dc.st.font->font;
    r.font = {f.lfFaceName, static_cast<int>(f.lfHeight), static_cast<int>(f.lfWeight), static_cast<int>(f.lfEscapement), f.lfCharSet};
    r.textColor = dc.st.textColor;
    r.bkColor = dc.st.bkColor;
    r.bkMode = dc.st.bkMode;
    r.textAlign = dc.st.textAlign;
    r.rop2 = dc.st.rop2;
    r.arcDirection = dc.st.arcDirection;
    r.polyFillMode = dc.st.polyFillMode;
    return r;
}

// Appends to the log under the recorder's own lock, which is released again before Paint takes the
// surface lock. The caller holds the DC lock, so entries of one DC appear in the order of its
// calls.
void Record(const Dc& dc, DrawRecord r) {
    if (!dc.target.recorder || dc.detached) return;
    std::lock_guard g(dc.target.recorder->lock);
    dc.target.recorder->records.push_back(std::move(r));
}

// Runs `draw` with a painter on the DC's surface, under the surface lock.
template <class F>
void Paint(Dc& dc, F&& draw) {
    // A recording DC has no surface and ends here, after its entry has been logged.
    if (!dc.target.surface || dc.detached) return;
    std::lock_guard g(dc.target.surface->lock());
    // The painter starts with the DC's clip and raster operation; a callback that must not obey
    // the DC's ROP calls setRop itself.
    Painter p(*dc.target.surface, EffectiveClip(dc), dc.st.rop2);
    draw(p);
}

// Draws the polyline through logical points with the pen (end pixel of each segment left out).
void StrokePolyline(Dc& dc, const std::vector<POINT>& pts, bool close) {
    if (pts.size() < 2) return;
    RasterPen pen = PenOf(dc);
    Paint(dc, [&](Painter& p) {
        // Shared by the segments of one polyline, so that a dash pattern runs on across corners
        // instead of starting anew at each one.
        int phase = 0;
        // A closed figure has one more segment, and the modulo below leads it back to the start: 4
        // points give 3 open segments, or 4 closed ones with the last running from point 3 to
        // point 0.
        size_t n = close ? pts.size() : pts.size() - 1;
        for (size_t i = 0; i < n; ++i) {
            const POINT& a = pts[i];
            const POINT& b = pts[(i + 1) % pts.size()];
            p.line(DevX(dc, a.x), DevY(dc, a.y), DevX(dc, b.x), DevY(dc, b.y), pen, dc.st.bkColor,
                   dc.st.bkMode == OPAQUE, phase);
        }
    });
}

// Rounds to the nearest integer and limits the result to the LONG range, so that curve points
// computed far outside it do not wrap around.
LONG Clamp32(double v) { return static_cast<LONG>(std::clamp(std::lround(v), -2147483647L, 2147483647L)); }

// Points of an elliptical arc inside the box, from angle a0 sweeping `sweep` radians
// (positive counterclockwise on the screen).
std::vector<POINT> ArcPoints(double cx, double cy, double rx, double ry, double a0, double sweep) {
    double r = std::max(std::fabs(rx), std::fabs(ry));
    // Aims at about two pixels of arc per segment, within 4 to 2048 segments. A full circle of
    // radius 100 has a length of about 628.3, which gives 315 segments and 316 points; a zero
    // radius still gives 4 segments.
    int n = static_cast<int>(std::clamp(std::ceil(std::fabs(sweep) * r / 2.0), 4.0, 2048.0));
    std::vector<POINT> pts;
    pts.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        double a = a0 + sweep * i / n;
        // Sine is subtracted because y grows downwards on the screen while angles grow
        // counterclockwise.
        pts.push_back({Clamp32(cx + rx * std::cos(a)), Clamp32(cy - ry * std::sin(a))});
    }
    return pts;
}

// Flattens one cubic curve into out. The start point p0 is not appended, so the caller must have
// put it there already; chained curves then share their joint without doubling it.
void AppendBezier(std::vector<POINT>& out, POINT p0, POINT p1, POINT p2, POINT p3) {
    double len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                 std::hypot(p3.x - p2.x, p3.y - p2.y);
    // The control polygon is at least as long as the curve, so a third of its length gives steps
    // of roughly three pixels or less until the 1024 limit. Control points (0,0), (0,30), (30,30),
    // (30,0) have length 90 and give 30 segments.
    int n = static_cast<int>(std::clamp(std::ceil(len / 3.0), 2.0, 1024.0));
    for (int i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / n, u = 1 - t;
        double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
        double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
        out.push_back({Clamp32(x), Clamp32(y)});
    }
}

// Normalised device box of a rectangle-like primitive.
struct Box {
    i64 l, t, r, b;
};
// Corners may come in any order; they are sorted before the shift. Right and bottom remain
// exclusive, so the last pixel column is r - 1 and the last row b - 1.
Box DevBox(const Dc& dc, int left, int top, int right, int bottom) {
    i64 l = DevX(dc, std::min(left, right)), r = DevX(dc, std::max(left, right));
    i64 t = DevY(dc, std::min(top, bottom)), b = DevY(dc, std::max(top, bottom));
    return {l, t, r, b};
}

// Columns of row y inside the ellipse inscribed in the box [l, r) x [t, b), sampled at pixel
// centres.
bool EllipseRow(double l, double t, double r, double b, i64 y, i64& xl, i64& xr) {
    // For the box 0..10 by 0..10 and y = 0: the centre is 5, dy = (0.5 - 5) / 5 = -0.9 and the
    // half width is 5 * sqrt(0.19), about 2.18. That gives xl = ceil(2.32) = 3 and xr =
    // floor(6.68) = 6, both inclusive.
    double cx = (l + r) / 2, cy = (t + b) / 2, a = (r - l) / 2, bb = (b - t) / 2;
    if (a <= 0 || bb <= 0) return false;
    double dy = (static_cast<double>(y) + 0.5 - cy) / bb;
    if (dy * dy > 1) return false;
    double hw = a * std::sqrt(1 - dy * dy);
    // The tiny tolerance keeps a pixel whose centre lies exactly on the edge from being lost to
    // rounding error.
    xl = static_cast<i64>(std::ceil(cx - hw - 0.5 - 1e-9));
    xr = static_cast<i64>(std::floor(cx + hw - 0.5 + 1e-9));
    return xr >= xl;
}

// A negative length means the text ends at its null terminator; otherwise exactly length bytes are
// taken, which need not be terminated.
std::string Utf8Of(LPCSTR text, int length) {
    if (!text) return {};
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    return text::Cp1251ToUtf8(std::string_view(text, n));
}

}  // namespace

HDC CreateTargetDC(const DcTarget& target) {
    auto dc = std::make_shared<Dc>();
    dc->target = target;
    return AddDc(std::move(dc));
}

// Gives the surface together with the position of logical (0,0) on it, for code that draws there
// directly. It returns the surface unlocked, and leaves *origin untouched when the handle is stale
// or the DC is detached.
std::shared_ptr<Surface> SurfaceOfDC(HDC h, POINT* origin) {
    auto dc = Find(h);
    if (!dc) return nullptr;
    std::lock_guard g(dc->lock);
    if (dc->detached) return nullptr;
    if (origin) *origin = {dc->target.origin.x + dc->st.viewport.x, dc->target.origin.y + dc->st.viewport.y};
    return dc->target.surface;
}

// Waits for a drawing call in progress, since that call holds the DC lock; once this returns,
// later calls on the handle neither record nor paint.
void DetachTarget(HDC h) {
    if (auto dc = Find(h)) {
        std::lock_guard g(dc->lock);
        dc->detached = true;
    }
}

// Returns a copy, so the caller can walk it while drawing goes on. The DC lock is not needed: the
// recorder pointer is set before the DC gets its handle and is not replaced afterwards. Entries
// made before a detach remain readable.
std::vector<DrawRecord> RecordsOf(HDC h) {
    auto dc = Find(h);
    if (!dc || !dc->target.recorder) return {};
    std::lock_guard g(dc->target.recorder->lock);
    return dc->target.recorder->records;
}

void ClearRecordsOf(HDC h) {
    auto dc = Find(h);
    if (!dc || !dc->target.recorder) return;
    std::lock_guard g(dc->target.recorder->lock);
    dc->target.recorder->records.clear();
}

// A stale handle yields the system font, so callers always get a usable font to measure with.
FontInstance FontOf(HDC h) {
    auto dc = Find(h);
    if (!dc) return ResolveFont(StockObject(SYSTEM_FONT)->font);
    std::lock_guard g(dc->lock);
    return ResolveFont(dc->st.font->font);
}

}  // namespace gdi

using namespace gdi;

// Makes a DC with a log and no surface: drawing calls are recorded with their state but paint
// nothing. Negative sizes become 0, which leaves an empty clip.
HDC CreateRecordingDC(int width, int height) {
    auto dc = std::make_shared<Dc>();
    dc->target.recorder = std::make_shared<Recorder>();
    dc->target.clip = {0, 0, std::max(0, width), std::max(0, height)};
    return AddDc(std::move(dc));
}
std::vector<DrawRecord> GetDCRecords(HDC dc) { return RecordsOf(dc); }
void ClearDCRecords(HDC dc) { ClearRecordsOf(dc); }

// The argument is ignored. The new memory DC draws on a black 1x1 surface until SelectObject gives
// it a bitmap, so drawing before that is clipped to a single pixel.
HDC CreateCompatibleDC(HDC) {
    auto dc = std::make_shared<Dc>();
    dc->memory = true;
    dc->target.surface = std::make_shared<Surface>(1, 1, RGB(0, 0, 0));
    dc->target.clip = {0, 0, 1, 1};
    return AddDc(std::move(dc));
}

// Removes the handle at once, but the Dc itself lives until calls that already found it have
// finished. A null or unknown handle erases nothing and returns FALSE.
BOOL DeleteDC(HDC h) {
    DcTable& t = dcTable();
    std::lock_guard g(t.lock);
    return t.dcs.erase(reinterpret_cast<std::uintptr_t>(h)) ? TRUE : FALSE;
}

// The object's kind decides which slot it replaces, and the handle formerly in that slot is
// returned so the caller can select it back. The object is looked up before the DC is locked, so
// the two lookups do not nest.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
    auto obj = LookupObject(object);
    Locked dc(h);
    if (!dc || !obj) return nullptr;
    std::shared_ptr<GdiObject>* slot = nullptr;
    switch (obj->kind) {
    case ObjKind::Pen: slot = &dc->st.pen; break;
    case ObjKind::Brush: slot = &dc->st.brush; break;
    case ObjKind::Font: slot = &dc->st.font; break;
    case ObjKind::Bitmap:
        // Only memory DCs take bitmaps; a DC made for a fixed target would otherwise be redirected
        // away from it.
        if (!dc->memory) return nullptr;
        slot = &dc->st.bitmap;
        // Selecting a bitmap changes where the DC draws: the bitmap becomes its surface and the
        // base clip becomes the bitmap's full size. A clip set by the user stays in force on top
        // of that.
        dc->target.surface = obj->bitmap;
        {
            std::lock_guard g(obj->bitmap->lock());
            dc->target.clip = {0, 0, obj->bitmap->width(), obj->bitmap->height()};
        }
        break;
    }
    // Read before the slot is overwritten, since afterwards the old object is no longer reachable
    // from here.
    void* previous = *slot ? (*slot)->handle : nullptr;
    *slot = obj;
    // A memory DC's first bitmap stands for the 1x1 one GDI gives it.
    return previous ? previous : object;
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
    Locked dc(h);
    if (!dc) return nullptr;
    switch (type) {
    case OBJ_PEN: return dc->st.pen->handle;
    case OBJ_BRUSH: return dc->st.brush->handle;
    case OBJ_FONT: return dc->st.font->handle;
    case OBJ_BITMAP: return dc->st.bitmap ? dc->st.bitmap->handle : nullptr;
    default: return nullptr;
    }
}

// The returned depth doubles as the level to pass to RestoreDC; the first save returns 1, so 0 can
// mean failure.
int SaveDC(HDC h) {
    Locked dc(h);
    if (!dc) return 0;
    dc->saved.push_back(dc->st);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC h, int level) {
    Locked dc(h);
    if (!dc) return FALSE;
    int n = static_cast<int>(dc->saved.size());
    // Negative levels count back from the latest save. With 3 saved states, -1 gives 3 + (-1) + 1
    // = 3, the newest, and -3 gives 1, the oldest; level 0 is refused by the next check.
    int target = level < 0 ? n + level + 1 : level;
    if (target < 1 || target > n) return FALSE;
    dc->st = dc->saved[target - 1];
    // Drops the restored state and those saved after it. Restoring level 1 of 3 empties the stack,
    // so levels 2 and 3 can't be used any more.
    dc->saved.resize(target - 1);
    return TRUE;
}

namespace {

// The Set/Get pairs of one field of the DC's state: the setter stores v and returns the old
// value, or `fail` for a stale handle or a value the setting does not take.
template <class T>
T exchangeState(HDC h, T DcState::*field, T v, bool valid, T fail) {
    // Read and write happen under one DC lock, so the value returned is the one this call really
    // replaced, even with several threads setting the same field.
    Locked dc(h);
    if (!dc || !valid) return fail;
    T old = dc->st.*field;
    dc->st.*field = v;
    return old;
}

template <class T>
T readState(HDC h, T DcState::*field, T fail) {
    Locked dc(h);
    return dc ? dc->st.*field : fail;
}

}  // namespace

// Colours are stored without a check; CLR_INVALID comes back only for a stale handle or if that
// very value was stored before.
COLORREF SetTextColor(HDC h, COLORREF c) { return exchangeState(h, &DcState::textColor, c, true, CLR_INVALID); }
COLORREF GetTextColor(HDC h) { return readState(h, &DcState::textColor, CLR_INVALID); }
COLORREF SetBkColor(HDC h, COLORREF c) { return exchangeState(h, &DcState::bkColor, c, true, CLR_INVALID); }
COLORREF GetBkColor(HDC h) { return readState(h, &DcState::bkColor, CLR_INVALID); }
// Failure is all ones rather than 0, because 0 is the valid alignment TA_LEFT | TA_TOP.
UINT SetTextAlign(HDC h, UINT align) { return exchangeState(h, &DcState::textAlign, align, true, 0xFFFFFFFFu); }
UINT GetTextAlign(HDC h) { return readState(h, &DcState::textAlign, 0xFFFFFFFFu); }
// The accepted modes are nonzero, here and in the other mode setters below, so 0 can stand for
// failure; a refused value leaves the state unchanged.
int SetBkMode(HDC h, int mode) {
    return exchangeState(h, &DcState::bkMode, mode, mode == OPAQUE || mode == TRANSPARENT, 0);
}
int GetBkMode(HDC h) { return readState(h, &DcState::bkMode, 0); }
int SetROP2(HDC h, int rop2) { return exchangeState(h, &DcState::rop2, rop2, rop2 >= R2_BLACK && rop2 <= R2_WHITE, 0); }
int GetROP2(HDC h) { return readState(h, &DcState::rop2, 0); }
int SetArcDirection(HDC h, int direction) {
    return exchangeState(h, &DcState::arcDirection, direction,
                         direction == AD_CLOCKWISE || direction == AD_COUNTERCLOCKWISE, 0);
}
int GetArcDirection(HDC h) { return readState(h, &DcState::arcDirection, 0); }
int SetPolyFillMode(HDC h, int mode) {
    return exchangeState(h, &DcState::polyFillMode, mode, mode == ALTERNATE || mode == WINDING, 0);
}
int GetPolyFillMode(HDC h) { return readState(h, &DcState::polyFillMode, 0); }
// Moves the logical origin for later calls. The user clip is kept in surface coordinates and
// therefore does not move with it.
BOOL SetViewportOrgEx(HDC h, int x, int y, POINT* previous) {
    Locked dc(h);
    if (!dc) return FALSE;
    if (previous) *previous = dc->st.viewport;
    dc->st.viewport = {x, y};
    return TRUE;
}
BOOL GetViewportOrgEx(HDC h, POINT* out) {
    Locked dc(h);
    if (!dc || !out) return FALSE;
    *out = dc->st.viewport;
    return TRUE;
}

int IntersectClipRect(HDC h, int left, int top, int right, int bottom) {
    Locked dc(h);
    if (!dc) return ERROR;
    // Limiting to plus or minus 2^30 keeps the shifted edges inside a LONG and lets widths and
    // heights be subtracted without overflow.
    auto dx = [&](int x) { return static_cast<LONG>(std::clamp<i64>(DevX(*dc, x), -(1L << 30), 1L << 30)); };
    auto dy = [&](int y) { return static_cast<LONG>(std::clamp<i64>(DevY(*dc, y), -(1L << 30), 1L << 30)); };
    RECT r{dx(left), dy(top), dx(right), dy(bottom)};
    RECT c = EffectiveClip(*dc.dc);
    // The clip can only shrink here: with a clip of 0..100, asking for 50..200 leaves 50..100.
    RECT n{std::max(c.left, r.left), std::max(c.top, r.top), std::min(c.right, r.right), std::min(c.bottom, r.bottom)};
    // Without overlap the result is stored as an empty rectangle instead of an inverted one. A
    // clip of 0..100 and a request of 150..200 give left 150 and right 100, and right is raised to
    // 150.
    if (n.right < n.left) n.right = n.left;
    if (n.bottom < n.top) n.bottom = n.top;
    dc->st.userClip = n;
    return IsRectEmpty(&n) ? NULLREGION : SIMPLEREGION;
}

// Supports just the null region, which removes the user clip and brings back the target's own. Any
// other region returns ERROR and leaves the clip as it was.
int SelectClipRgn(HDC h, void* region) {
    Locked dc(h);
    if (!dc || region) return ERROR;
    dc->st.userClip.reset();
    return SIMPLEREGION;
}

int GetClipBox(HDC h, RECT* out) {
    Locked dc(h);
    if (!dc || !out) return ERROR;
    RECT c = EffectiveClip(*dc.dc);
    // Undoes the shift of DevX and DevY, so the box comes back in the logical coordinates that the
    // drawing calls take.
    LONG ox = dc->st.viewport.x + dc->target.origin.x, oy = dc->st.viewport.y + dc->target.origin.y;
    *out = {c.left - ox, c.top - oy, c.right - ox, c.bottom - oy};
    return IsRectEmpty(out) ? NULLREGION : SIMPLEREGION;
}

// Paints nothing but is still logged, so that a reader of the records can follow where later lines
// start.
BOOL MoveToEx(HDC h, int x, int y, POINT* previous) {
    Locked dc(h);
    if (!dc) return FALSE;
    if (previous) *previous = dc->st.position;
    dc->st.position = {x, y};
    DrawRecord r = MakeRecord(*dc.dc, DrawOp::MoveTo);
    r.points = {{x, y}};
    Record(*dc.dc, std::move(r));
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC h, POINT* out) {
    Locked dc(h);
    if (!dc || !out) return FALSE;
    *out = dc->st.position;
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
    Locked dc(h);
    if (!dc) return FALSE;
    POINT from = dc->st.position, to{x, y};
    DrawRecord r = MakeRecord(*dc.dc, DrawOp::LineTo);
    r.points = {from, to};
    Record(*dc.dc, std::move(r));
    // The end pixel is left out, and the next LineTo starts on it. Each joint is thus drawn once,
    // which matters for raster operations such as XOR, where a second pass would undo the first.
    StrokePolyline(*dc.dc, {from, to}, false);
    dc->st.position = to;
    return TRUE;
}

// Neither starts at the current position nor moves it, unlike PolylineTo, so it needs at least two
// points of its own.
BOOL Polyline(HDC h, const POINT* points, int count) {
    Locked dc(h);
    if (!dc || !points || count < 2) return FALSE;
    std::vector<POINT> pts(points, points + count);
    DrawRecord r = MakeRecord(*dc.dc, DrawOp::Polyline);
    r.points = pts;
    Record(*dc.dc, std::move(r));
    StrokePolyline(*dc.dc, pts, false);
    return TRUE;
}

BOOL PolylineTo(HDC h, const POINT* points, int count) {
    Locked dc(h);
    if (!dc || !points || count < 1) return FALSE;
    // The current position becomes the first point, so one given point is enough for a line. The
    // record holds this full list, position included.
    std::vector<POINT> pts{dc->st.position};
    pts.insert(pts.end(), points, points + count);
    DrawRecord r = MakeRecord(*dc.dc, DrawOp::Polyline);
    r.points = pts;
    Record(*dc.dc, std::move(r));
    StrokePolyline(*dc.dc, pts, false);
    dc->st.position = pts.back();
    return TRUE;
}

BOOL Polygon(HDC h, const POINT* points, int count) {
    Locked dc(h);
    if (!dc || !points || count < 2) return FALSE;
    std::vector<POINT> pts(points, points + count);
    DrawRecord r = MakeRecord(*dc.dc, DrawOp::Polygon);
    r.points = pts;
    Record(*dc.dc, std::move(r));
    // The interior is filled first and the outline stroked over it, so the border stays whole. A
    // null brush skips the fill and leaves just the outline.
    if (const COLORREF* brush = BrushColor(*dc.dc)) {
        std::vector<std::pair<double, double>> dev;
        for (const POINT& p : pts)
            dev.emplace_back(static_cast<double>(DevX(*dc, p.x)), static_cast<double>(DevY(*dc, p.y)));
        Paint(*dc.dc, [&](Painter& p) { FillPolygon(p, dev, dc->st.polyFillMode == WINDING, *brush); });
    }
    StrokePolyline(*dc.dc, pts, true);
    return TRUE;
}

BOOL Rectangle(HDC h, int left, int top, int right, int bottom) {
    Locked dc(h);
    if (!dc) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::Rectangle);
    rec.rect = {left, top, right, bottom};
    Record(*dc.dc, std::move(rec));
    Box b = DevBox(*dc, left, top, right, bottom);
    RasterPen pen = PenOf(*dc);
    const COLORREF* brush = BrushColor(*dc.dc);
    // Handled apart because the extent differs. For a box 0..10 this fills columns 0 to 8 and rows
    // 0 to 8, whereas with a pen the figure reaches 9.
    if (pen.style == PS_NULL) {
        // Without a pen GDI fills one pixel less to the right and at the bottom.
        if (brush) Paint(*dc.dc, [&](Painter& p) {
            for (i64 y = std::max<i64>(b.t, p.clip().top); y < std::min<i64>(b.b - 1, p.clip().bottom); ++y)
                p.span(y, b.l, b.r - 1, *brush);
        });
        return TRUE;
    }
    Paint(*dc.dc, [&](Painter& p) {
        // FillByRows asks the callback for the first and last column of a row, both inclusive,
        // hence r - 1. Here the answer is the same for each row.
        FillByRows(p, b.t, b.b,
                   [&](i64, i64& l, i64& r) {
                       l = b.l;
                       r = b.r - 1;
                       return true;
                   },
                   &pen, brush);
    });
    return TRUE;
}

BOOL RoundRect(HDC h, int left, int top, int right, int bottom, int width, int height) {
    Locked dc(h);
    if (!dc) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::RoundRect);
    rec.rect = {left, top, right, bottom};
    rec.points = {{width, height}};
    Record(*dc.dc, std::move(rec));
    Box b = DevBox(*dc, left, top, right, bottom);
    // Width and height are the full axes of the corner ellipses, so each corner takes half of
    // them. They are limited to the box: a width of 50 on a box 30 wide becomes 30, and the two
    // corners meet in the middle.
    double cw = std::min<double>(std::abs(width), static_cast<double>(b.r - b.l));
    double ch = std::min<double>(std::abs(height), static_cast<double>(b.b - b.t));
    RasterPen pen = PenOf(*dc);
    const COLORREF* brush = BrushColor(*dc.dc);
    Paint(*dc.dc, [&](Painter& p) {
        FillByRows(p, b.t, b.b,
                   [&](i64 y, i64& l, i64& r) {
                       l = b.l;
                       r = b.r - 1;
                       // Corners less than two pixels across would not round anything off, so the
                       // row keeps its full width.
                       if (cw < 2 || ch < 2) return true;
                       double top = static_cast<double>(b.t), bot = static_cast<double>(b.b);
                       double yc = static_cast<double>(y) + 0.5;
                       double ct = yc < top + ch / 2 ? top : (yc > bot - ch / 2 ? bot - ch : -1);
                       if (ct < -0.5 && !(yc < top + ch / 2)) return true;
                       i64 el, er, fl, fr;
                       // The left edge of the row comes from the ellipse in the left corner and
                       // the right edge from the one in the right corner; the straight part
                       // between them is covered because a row is one run.
                       if (!EllipseRow(static_cast<double>(b.l), ct, b.l + cw, ct + ch, y, el, er)) return false;
                       if (!EllipseRow(b.r - cw, ct, static_cast<double>(b.r), ct + ch, y, fl, fr)) return false;
                       l = el;
                       r = fr;
                       return true;
                   },
                   &pen, brush);
    });
    return TRUE;
}

BOOL Ellipse(HDC h, int left, int top, int right, int bottom) {
    Locked dc(h);
    if (!dc) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::Ellipse);
    rec.rect = {left, top, right, bottom};
    Record(*dc.dc, std::move(rec));
    Box b = DevBox(*dc, left, top, right, bottom);
    RasterPen pen = PenOf(*dc);
    const COLORREF* brush = BrushColor(*dc.dc);
    Paint(*dc.dc, [&](Painter& p) {
        // The inside test is the row function itself, so fill and outline are derived from the
        // same shape. A row where the ellipse covers no pixel centre returns false.
        FillByRows(p, b.t, b.b,
                   [&](i64 y, i64& l, i64& r) {
                       return EllipseRow(static_cast<double>(b.l), static_cast<double>(b.t), static_cast<double>(b.r),
                                         static_cast<double>(b.b), y, l, r);
                   },
                   &pen, brush);
    });
    return TRUE;
}

namespace {
// The arc of Arc/ArcTo as logical points, from the start radial to the end radial.
std::vector<POINT> ArcOf(const Dc& dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    // The ellipse of the box's pixels, right and bottom exclusive as for Ellipse.
    double l = std::min(left, right), r = std::max(left, right), t = std::min(top, bottom), b = std::max(top, bottom);
    // The -1 puts the centre and radii on pixel positions: a box 0..11 gives centre 5 and radius
    // 5, so the arc touches pixels 0 and 10. Boxes too small for a radius get 0.
    double cx = (l + r - 1) / 2, cy = (t + b - 1) / 2, rx = std::max(0.0, (r - l - 1) / 2), ry = std::max(0.0, (b - t - 1) / 2);
    // Converts the direction of the radial into the ellipse's parameter angle by scaling each axis
    // with the other radius; a plain atan2 would be right only for circles. A zero radius is
    // replaced by 1 so the direction is not lost.
    double a0 = std::atan2(-(ys - cy) * (rx > 0 ? rx : 1), (xs - cx) * (ry > 0 ? ry : 1));
    double a1 = std::atan2(-(ye - cy) * (rx > 0 ? rx : 1), (xe - cx) * (ry > 0 ? ry : 1));
    double sweep = a1 - a0;
    // Forces the sweep into the chosen direction. Equal start and end radials give 0, which
    // becomes a whole turn, so the complete ellipse is drawn.
    if (dc.st.arcDirection == AD_COUNTERCLOCKWISE) {
        while (sweep <= 0) sweep += 2 * M_PI;
    } else {
        while (sweep >= 0) sweep -= 2 * M_PI;
    }
    return ArcPoints(cx, cy, rx, ry, a0, sweep);
}
}  // namespace

BOOL Arc(HDC h, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    Locked dc(h);
    if (!dc) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::Arc);
    rec.rect = {left, top, right, bottom};
    rec.points = {{xs, ys}, {xe, ye}};
    Record(*dc.dc, std::move(rec));
    StrokePolyline(*dc.dc, ArcOf(*dc.dc, left, top, right, bottom, xs, ys, xe, ye), false);
    return TRUE;
}

BOOL ArcTo(HDC h, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    Locked dc(h);
    if (!dc) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::Arc);
    rec.rect = {left, top, right, bottom};
    rec.points = {{xs, ys}, {xe, ye}};
    Record(*dc.dc, std::move(rec));
    // Starting the list at the current position adds the connecting line to the arc's first point.
    // Afterwards the position is the computed end of the arc, not the end radial given by the
    // caller.
    std::vector<POINT> pts{dc->st.position};
    auto arc = ArcOf(*dc.dc, left, top, right, bottom, xs, ys, xe, ye);
    pts.insert(pts.end(), arc.begin(), arc.end());
    StrokePolyline(*dc.dc, pts, false);
    dc->st.position = pts.back();
    return TRUE;
}

BOOL AngleArc(HDC h, int x, int y, DWORD radius, float startDegrees, float sweepDegrees) {
    Locked dc(h);
    // The radius is logged as a LONG, so larger values are refused.
    if (!dc || radius > 0x7FFFFFFF) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::AngleArc);
    rec.points = {{x, y}, {static_cast<LONG>(radius), 0}};
    rec.startAngle = startDegrees;
    rec.sweepAngle = sweepDegrees;
    Record(*dc.dc, std::move(rec));
    std::vector<POINT> pts{dc->st.position};
    // Angles arrive in degrees and are converted here. A negative sweep runs clockwise, and the
    // DC's arc direction plays no part.
    auto arc = ArcPoints(x, y, radius, radius, startDegrees * M_PI / 180, sweepDegrees * M_PI / 180);
    pts.insert(pts.end(), arc.begin(), arc.end());
    StrokePolyline(*dc.dc, pts, false);
    dc->st.position = pts.back();
    return TRUE;
}

BOOL PolyBezier(HDC h, const POINT* points, DWORD count) {
    Locked dc(h);
    // One start point plus three for each curve: 4, 7, 10 and so on are accepted.
    if (!dc || !points || count < 4 || (count - 1) % 3 != 0) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::PolyBezier);
    rec.points.assign(points, points + count);
    Record(*dc.dc, std::move(rec));
    std::vector<POINT> pts{points[0]};
    // The end point of one curve is the start of the next. With 7 points, i = 0 uses points 0 to 3
    // and i = 3 uses points 3 to 6.
    for (DWORD i = 0; i + 3 < count; i += 3) AppendBezier(pts, points[i], points[i + 1], points[i + 2], points[i + 3]);
    StrokePolyline(*dc.dc, pts, false);
    return TRUE;
}

BOOL PolyBezierTo(HDC h, const POINT* points, DWORD count) {
    Locked dc(h);
    if (!dc || !points || count < 3 || count % 3 != 0) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::PolyBezier);
    rec.points = {dc->st.position};
    rec.points.insert(rec.points.end(), points, points + count);
    // Passed as a copy, not moved, because rec.points is read again below as the list with the
    // current position in front.
    Record(*dc.dc, rec);
    std::vector<POINT> pts{dc->st.position};
    for (DWORD i = 0; i + 2 < count; i += 3)
        AppendBezier(pts, rec.points[i], rec.points[i + 1], rec.points[i + 2], rec.points[i + 3]);
    StrokePolyline(*dc.dc, pts, false);
    dc->st.position = points[count - 1];
    return TRUE;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF color) {
    Locked dc(h);
    if (!dc) return CLR_INVALID;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::SetPixel);
    rec.points = {{x, y}};
    rec.color = color;
    Record(*dc.dc, std::move(rec));
    Paint(*dc.dc, [&](Painter& p) {
        // A single pixel is set to the given colour whatever the DC's ROP is.
        p.setRop(R2_COPYPEN);
        p.pixel(DevX(*dc, x), DevY(*dc, y), color);
    });
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC h, int x, int y) {
    Locked dc(h);
    if (!dc || !dc->target.surface) return CLR_INVALID;
    i64 dx = DevX(*dc, x), dy = DevY(*dc, y);
    RECT c = EffectiveClip(*dc.dc);
    // Tested before the coordinates are narrowed to int, so that far-away positions can't wrap
    // into the surface.
    if (dx < c.left || dy < c.top || dx >= c.right || dy >= c.bottom) return CLR_INVALID;
    std::lock_guard g(dc->target.surface->lock());
    return dc->target.surface->pixel(static_cast<int>(dx), static_cast<int>(dy));
}

namespace {
// Shared by FillRect and FrameRect. Both use the brush passed in, not the selected one, and paint
// it over the old pixels regardless of the DC's ROP. A null brush counts as success: it is logged
// and nothing is painted.
int FillOrFrame(HDC h, const RECT* rect, HBRUSH brush, DrawOp op) {
    auto obj = LookupObject(BrushFromClassBackground(brush));
    Locked dc(h);
    if (!dc || !rect || !obj || obj->kind != ObjKind::Brush) return 0;
    DrawRecord rec = MakeRecord(*dc.dc, op);
    rec.rect = *rect;
    // MakeRecord noted the selected brush; this call draws with its own, so the record is
    // corrected.
    rec.brushHandle = static_cast<HBRUSH>(obj->handle);
    rec.brush = {obj->brush.lbStyle == BS_NULL, obj->brush.lbColor};
    Record(*dc.dc, std::move(rec));
    if (obj->brush.lbStyle == BS_NULL) return 1;
    COLORREF c = obj->brush.lbColor;
    i64 l = DevX(*dc, rect->left), t = DevY(*dc, rect->top), r = DevX(*dc, rect->right), b = DevY(*dc, rect->bottom);
    Paint(*dc.dc, [&](Painter& p) {
        p.setRop(R2_COPYPEN);
        for (i64 y = std::max<i64>(t, p.clip().top); y < std::min<i64>(b, p.clip().bottom); ++y) {
            // A fill treats each row as an edge and paints it in full. A frame does so for the top
            // and bottom rows and paints one pixel at either end of the others.
            bool edge = op == DrawOp::FillRect || y == t || y == b - 1;
            if (edge) {
                p.span(y, l, r, c);
            } else {
                p.span(y, l, l + 1, c);
                p.span(y, r - 1, r, c);
            }
        }
    });
    return 1;
}
}  // namespace

int FillRect(HDC h, const RECT* rect, HBRUSH brush) { return FillOrFrame(h, rect, brush, DrawOp::FillRect); }
int FrameRect(HDC h, const RECT* rect, HBRUSH brush) { return FillOrFrame(h, rect, brush, DrawOp::FrameRect); }

BOOL InvertRect(HDC h, const RECT* rect) {
    Locked dc(h);
    if (!dc || !rect) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::InvertRect);
    rec.rect = *rect;
    Record(*dc.dc, std::move(rec));
    i64 l = DevX(*dc, rect->left), t = DevY(*dc, rect->top), r = DevX(*dc, rect->right), b = DevY(*dc, rect->bottom);
    Paint(*dc.dc, [&](Painter& p) {
        // Inverting ignores the colour argument, hence the 0 passed to span. Calling this twice
        // with the same rectangle restores the old pixels.
        p.setRop(R2_NOT);
        for (i64 y = std::max<i64>(t, p.clip().top); y < std::min<i64>(b, p.clip().bottom); ++y) p.span(y, l, r, 0);
    });
    return TRUE;
}

BOOL DrawFocusRect(HDC h, const RECT* rect) {
    Locked dc(h);
    if (!dc || !rect) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::FocusRect);
    rec.rect = *rect;
    Record(*dc.dc, std::move(rec));
    i64 l = DevX(*dc, rect->left), t = DevY(*dc, rect->top), r = DevX(*dc, rect->right), b = DevY(*dc, rect->bottom);
    if (r <= l || b <= t) return TRUE;
    Paint(*dc.dc, [&](Painter& p) {
        p.setRop(R2_NOT);
        const RECT& c = p.clip();
        auto dot = [&](i64 x, i64 y) {
            // Inverts just the pixels whose surface coordinates have an even sum, which gives the
            // dotted look. As with InvertRect, the same call made again erases the rectangle.
            if (((x + y) & 1) == 0) p.pixel(x, y, 0);
        };
        for (i64 x = std::max<i64>(l, c.left); x < std::min<i64>(r, c.right); ++x) {
            dot(x, t);
            // A rectangle one pixel high has the same top and bottom row; inverting it twice would
            // make it vanish. The check for one-pixel width below has the same purpose.
            if (b - 1 > t) dot(x, b - 1);
        }
        // Starts below the top row and stops above the bottom one, because the corners were
        // already inverted by the horizontal edges.
        for (i64 y = std::max<i64>(t + 1, c.top); y < std::min<i64>(b - 1, c.bottom); ++y) {
            dot(l, y);
            if (r - 1 > l) dot(r - 1, y);
        }
    });
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    auto s = src ? Find(src) : nullptr;
    if (src && !s) return FALSE;
    std::shared_ptr<Surface> from;
    i64 sx0 = 0, sy0 = 0;
    if (s) {
        // The source's lock is released before the destination's is taken. Holding both could
        // deadlock two opposite blits, and would lock one mutex twice when source and destination
        // are the same DC.
        std::lock_guard g(s->lock);
        from = s->target.surface;
        sx0 = DevX(*s, xSrc);
        sy0 = DevY(*s, ySrc);
    }
    Locked dc(dst);
    if (!dc || width < 0 || height < 0) return FALSE;
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::BitBlt);
    rec.rect = {x, y, static_cast<LONG>(std::min<i64>(static_cast<i64>(x) + width, 0x7FFFFFFF)),
                static_cast<LONG>(std::min<i64>(static_cast<i64>(y) + height, 0x7FFFFFFF))};
    rec.points = {{xSrc, ySrc}};
    rec.format = rop;
    Record(*dc.dc, std::move(rec));
    if (!dc->target.surface || dc->detached) return TRUE;
    // These four operations depend on the destination or the brush alone, so they work without a
    // source DC.
    bool needsSource = rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT && rop != PATCOPY;
    if (needsSource && !from) return FALSE;
    // Only the part inside the destination's clip is walked, so any size costs at most the
    // surface. The source is copied first, so that a blit within one surface reads old pixels.
    RECT c = EffectiveClip(*dc.dc);
    i64 dx0 = DevX(*dc, x), dy0 = DevY(*dc, y);
    // Limits the walk to the visible part. A 50x50 blit at (90,90) into a 100x100 clip gives l =
    // 90 and r = 100, so 10x10 pixels are copied.
    i64 l = std::max<i64>(dx0, c.left), t = std::max<i64>(dy0, c.top);
    i64 r = std::min<i64>(dx0 + width, c.right), b = std::min<i64>(dy0 + height, c.bottom);
    if (l >= r || t >= b) return TRUE;
    std::vector<std::uint32_t> pixels;
    if (needsSource) {
        std::lock_guard g(from->lock());
        // Starts out as zeros, so positions that fall outside the source surface read as black.
        pixels.assign(static_cast<size_t>((r - l) * (b - t)), 0);
        for (i64 yy = t; yy < b; ++yy)
            for (i64 xx = l; xx < r; ++xx) {
                i64 sx = sx0 + (xx - dx0), sy = sy0 + (yy - dy0);
                if (sx >= 0 && sy >= 0 && sx < from->width() && sy < from->height())
                    pixels[static_cast<size_t>((yy - t) * (r - l) + (xx - l))] = from->row(static_cast<int>(sy))[sx] & 0xFFFFFF;
            }
    }
    const COLORREF* brush = BrushColor(*dc.dc);
    int mode;
    // The source pixel plays the part of the pen in the painter's two-operand modes, so SRCPAINT
    // becomes an OR and SRCAND an AND with the destination. Codes not listed, PATCOPY among them,
    // overwrite.
    switch (rop) {
    case SRCPAINT: mode = R2_MERGEPEN; break;
    case SRCAND: mode = R2_MASKPEN; break;
    case SRCINVERT: mode = R2_XORPEN; break;
    case BLACKNESS: mode = R2_BLACK; break;
    case WHITENESS: mode = R2_WHITE; break;
    case DSTINVERT: mode = R2_NOT; break;
    default: mode = R2_COPYPEN; break;
    }
    Paint(*dc.dc, [&](Painter& p) {
        p.setRop(mode);
        for (i64 yy = t; yy < b; ++yy)
            for (i64 xx = l; xx < r; ++xx) {
                COLORREF sc = rop == PATCOPY ? (brush ? *brush : 0)
                                             : pixels.empty() ? 0
                                                              : FromPixel(pixels[static_cast<size_t>((yy - t) * (r - l) + (xx - l))]);
                p.pixel(xx, yy, sc);
            }
    });
    return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    // Codes that would need a source are refused here, because BitBlt is called without one.
    if (rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT) return FALSE;
    return BitBlt(dc, x, y, width, height, nullptr, 0, 0, rop);
}

// Text
namespace {

void DrawRun(Dc& dc, const FontInstance& f, i64 x, i64 y, const std::string& utf8, bool opaque) {
    // Text whose cell cannot reach the clip is not handed to Cairo, whose fixed-point
    // coordinates would not hold far-away positions.
    RECT c = EffectiveClip(dc);
    // Text may be turned to any angle, so the test uses a distance no point of the cell can
    // exceed: its width plus its height, with a small margin.
    i64 reach = TextWidth(f, utf8) + f.ascent + f.descent + 2;
    if (x + reach < c.left || x - reach > c.right || y + reach < c.top || y - reach > c.bottom) return;
    Paint(dc, [&](Painter& p) {
        p.flush();
        COLORREF bk = dc.st.bkColor;
        DrawTextRun(*dc.target.surface, p.clip(), f, static_cast<double>(x), static_cast<double>(y), utf8,
                    dc.st.textColor, opaque ? &bk : nullptr);
    });
}

// Removes '&' prefixes ("&&" is one '&').
std::string StripPrefix(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "&File" becomes "File" and "A&&B" becomes "A&B"; a lone '&' at the end is dropped.
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

BOOL TextOutA(HDC h, int x, int y, LPCSTR text, int length) {
    Locked dc(h);
    if (!dc || (!text && length != 0)) return FALSE;
    std::string raw = text ? std::string(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)) : "";
    // In this mode the x and y arguments are ignored and the text starts at the current position,
    // which moves on after drawing. The record gets the position really used.
    if (dc->st.textAlign & TA_UPDATECP) {
        x = dc->st.position.x;
        y = dc->st.position.y;
    }
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::TextOut);
    rec.points = {{x, y}};
    // The log keeps the caller's bytes; conversion to UTF-8 is for measuring and drawing.
    rec.text = raw;
    Record(*dc.dc, std::move(rec));
    FontInstance f = ResolveFont(dc->st.font->font);
    std::string utf8 = text::Cp1251ToUtf8(raw);
    int w = TextWidth(f, utf8);
    // Offsets of the cell's top-left corner from the reference point, along the text's own axes.
    double ax = 0, ay = 0;
    // Alignment values share bits, so the field is masked out and compared as a whole; testing a
    // single bit would take TA_CENTER for TA_RIGHT.
    UINT horiz = dc->st.textAlign & TA_CENTER;
    if (horiz == TA_CENTER) ax = -w / 2;
    else if (horiz == TA_RIGHT) ax = -w;
    UINT vert = dc->st.textAlign & TA_BASELINE;
    if (vert == TA_BASELINE) ay = -f.ascent;
    else if (vert == TA_BOTTOM) ay = -(f.ascent + f.descent);
    double a = f.escapement * M_PI / 180.0;
    // Turns the offset by the font's escapement. With width 40, ascent 12 and right-baseline
    // alignment the offset is (-40, -12); at 90 degrees it becomes (-12, 40), so the text starts
    // 40 pixels below the reference point and runs up to it.
    double ox = ax * std::cos(a) + ay * std::sin(a), oy = -ax * std::sin(a) + ay * std::cos(a);
    i64 dx = DevX(*dc, x), dy = DevY(*dc, y);
    DrawRun(*dc.dc, f, dx + std::lround(ox), dy + std::lround(oy), utf8, dc->st.bkMode == OPAQUE);
    // Left-aligned text moves the position to its end and right-aligned text to its start, so runs
    // can be chained either way. Centred text leaves it in place.
    if (dc->st.textAlign & TA_UPDATECP) {
        if (horiz == TA_LEFT) dc->st.position.x = x + w;
        else if (horiz == TA_RIGHT) dc->st.position.x = x - w;
    }
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC h, LPCSTR text, int length, SIZE* out) {
    if (!out || (!text && length != 0)) return FALSE;
    Locked dc(h);
    if (!dc) return FALSE;
    FontInstance f = ResolveFont(dc->st.font->font);
    // Width is measured along the text's own line, so a rotated font gives the same extent as an
    // upright one.
    out->cx = TextWidth(f, Utf8Of(text, length));
    out->cy = f.ascent + f.descent;
    return TRUE;
}

BOOL GetTextMetricsA(HDC h, TEXTMETRICA* out) {
    if (!out) return FALSE;
    Locked dc(h);
    if (!dc) return FALSE;
    FontInstance f = ResolveFont(dc->st.font->font);
    *out = {};
    out->tmAscent = f.ascent;
    out->tmDescent = f.descent;
    out->tmHeight = f.ascent + f.descent;
    // The part of the cell height beyond the em size, not below 0: ascent 13 and descent 3 with an
    // em of 13 give 3.
    out->tmInternalLeading = std::max<LONG>(0, out->tmHeight - static_cast<LONG>(std::lround(f.em)));
    out->tmAveCharWidth = TextWidth(f, "x");
    out->tmMaxCharWidth = TextWidth(f, "W");
    out->tmWeight = dc->st.font->font.lfWeight;
    out->tmItalic = dc->st.font->font.lfItalic;
    out->tmCharSet = dc->st.font->font.lfCharSet;
    return TRUE;
}

int GetTextFaceA(HDC h, int size, LPSTR out) {
    Locked dc(h);
    if (!dc) return 0;
    const char* face = dc->st.font->font.lfFaceName;
    int n = static_cast<int>(std::strlen(face));
    // Without a buffer the result is the size needed, terminator included: 6 for "Arial". With a
    // buffer it is the number of characters copied, terminator excluded, so a buffer of 4 gets
    // "Ari" and returns 3.
    if (!out || size <= 0) return n + 1;
    int copy = std::min(n, size - 1);
    std::memcpy(out, face, copy);
    out[copy] = 0;
    return copy;
}

int DrawTextA(HDC h, LPCSTR text, int length, RECT* rect, UINT format) {
    Locked dc(h);
    if (!dc || !rect || (!text && length != 0)) return 0;
    std::string raw = text ? std::string(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)) : "";
    FontInstance f = ResolveFont(dc->st.font->font);
    int lineH = f.ascent + f.descent;
    std::string shown = (format & DT_NOPREFIX) ? raw : StripPrefix(raw);
    // Lines: at '\n' (unless single line), then by words when asked to.
    std::vector<std::string> lines;
    auto widthOf = [&](const std::string& s) { return TextWidth(f, text::Cp1251ToUtf8(s)); };
    auto pushWrapped = [&](const std::string& line) {
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back(line);
            return;
        }
        LONG maxW = rect->right - rect->left;
        std::string cur;
        size_t i = 0;
        // The <= lets an empty line pass through once and be kept as an empty line, so blank lines
        // take up height.
        while (i <= line.size()) {
            size_t j = line.find(' ', i);
            if (j == std::string::npos) j = line.size();
            std::string word = line.substr(i, j - i);
            std::string trial = cur.empty() ? word : cur + " " + word;
            // Breaks before the word that would not fit. If characters were 10 wide and the limit
            // 70, "one two three" would become "one two" and "three". A word wider than the limit
            // gets a line of its own and is not split.
            if (!cur.empty() && widthOf(trial) > maxW) {
                lines.push_back(cur);
                cur = word;
            } else {
                cur = trial;
            }
            i = j + 1;
        }
        lines.push_back(cur);
    };
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : shown)
            if (c != '\n' && c != '\r') one += c;
        pushWrapped(one);
    } else {
        size_t i = 0;
        while (true) {
            size_t j = shown.find('\n', i);
            std::string line = shown.substr(i, j == std::string::npos ? std::string::npos : j - i);
            // Removes the '\r' of a Windows line end, which would otherwise be measured and drawn
            // as a character.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pushWrapped(line);
            if (j == std::string::npos) break;
            i = j + 1;
        }
    }
    int total = lineH * static_cast<int>(lines.size());
    LONG maxW = 0;
    for (auto& l : lines) maxW = std::max<LONG>(maxW, widthOf(l));
    // Measuring only: the rectangle is fitted to the widest line and the total height, its left
    // and top stay, and nothing is logged or painted.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + maxW;
        rect->bottom = rect->top + total;
        return total;
    }
    DrawRecord rec = MakeRecord(*dc.dc, DrawOp::DrawText);
    rec.rect = *rect;
    rec.text = raw;
    rec.format = format;
    Record(*dc.dc, std::move(rec));
    LONG y = rect->top;
    if (format & DT_SINGLELINE) {
        // Vertical placement applies to single-line text alone. In a rectangle from 0 to 30 with a
        // line height of 16, centring gives y = 7.
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineH) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineH;
    }
    // Paint takes its clip from the DC state, so the text rectangle is applied by narrowing
    // userClip for the duration of the loop. It must be put back before returning, or later calls
    // would stay clipped to this rectangle.
    std::optional<RECT> savedClip = dc->st.userClip;
    if (!(format & DT_NOCLIP)) {
        RECT c = EffectiveClip(*dc.dc);
        RECT r{static_cast<LONG>(DevX(*dc, rect->left)), static_cast<LONG>(DevY(*dc, rect->top)),
               static_cast<LONG>(DevX(*dc, rect->right)), static_cast<LONG>(DevY(*dc, rect->bottom))};
        dc->st.userClip = RECT{std::max(c.left, r.left), std::max(c.top, r.top), std::min(c.right, r.right),
                               std::min(c.bottom, r.bottom)};
    }
    for (auto& l : lines) {
        std::string utf8 = text::Cp1251ToUtf8(l);
        int w = TextWidth(f, utf8);
        LONG x = rect->left;
        // Each line is placed by its own width, so lines of different length are centred or
        // right-aligned one by one.
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        DrawRun(*dc.dc, f, DevX(*dc, x), DevY(*dc, y), utf8, dc->st.bkMode == OPAQUE);
        y += lineH;
    }
    dc->st.userClip = savedClip;
    return total;
}
