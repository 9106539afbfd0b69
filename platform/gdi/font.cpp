/*
 * Turns a LOGFONTA into a FontInstance, then measures and draws UTF-8 runs with it through Cairo.
 * ResolveFont maps the face to a Liberation family, lets fontconfig substitute it, and derives em
 * size, ascent and descent from a probe of that family. TextWidth and DrawTextRun take the
 * resulting instance and apply it through the same SelectFont, so both work with the same font
 * settings. The scratch context and the two lookup caches are shared between threads under
 * FontLock, which is not recursive: code holding it must not call ResolveFont, TextWidth or
 * DrawTextRun.
 */
#include "platform/gdi/font.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <map>
#include <mutex>
#include <strings.h>

namespace gdi {
namespace {

// Cairo and fontconfig are called under this lock for measuring: a small scratch surface
// shared by all threads, and the cache of resolved families.
std::mutex& FontLock() {
    static std::mutex m;
    return m;
}

// Cairo and fontconfig keep font caches for the process; they are handed back at exit so
// that a leak checker sees only real leaks. Called with FontLock held, after the tests and
// hosts have stopped drawing.
cairo_surface_t* g_scratchSurface = nullptr;
cairo_t* g_scratch = nullptr;
// Takes FontLock itself, so calling it with the lock held would deadlock. The context and surface
// go first because Cairo's static data may be reset only once no Cairo object is in use, and
// fontconfig closes last because Cairo's font caches refer to its patterns.
void ReleaseFontCaches() {
    std::lock_guard g(FontLock());
    if (g_scratch) cairo_destroy(g_scratch);
    if (g_scratchSurface) cairo_surface_destroy(g_scratchSurface);
    g_scratch = nullptr;
    g_scratchSurface = nullptr;
    cairo_debug_reset_static_data();
    FcFini();
}

// Caller holds FontLock. The context keeps the font of its previous user, so SelectFont must run
// before each measurement. Nothing is painted on it, hence 4x4 pixels are enough.
cairo_t* Scratch() {
    if (!g_scratch) {
        g_scratchSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
        g_scratch = cairo_create(g_scratchSurface);
        std::atexit(ReleaseFontCaches);
    }
    return g_scratch;
}

// Caller holds FontLock, which guards the cache. If any fontconfig step fails, the requested name
// itself is returned and cached.
std::string FontconfigFamily(const std::string& family) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(family);
    if (it != cache.end()) return it->second;
    std::string result = family;
    if (FcInit()) {
        FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
        if (pat) {
            // FcFontMatch expects a pattern that has been through both substitutions,
            // configuration first and defaults second.
            FcConfigSubstitute(nullptr, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult res;
            FcPattern* match = FcFontMatch(nullptr, pat, &res);
            if (match) {
                FcChar8* name = nullptr;
                // The string belongs to the match pattern, so it is copied into result before the
                // pattern is destroyed.
                if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                    result = reinterpret_cast<const char*>(name);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pat);
        }
    }
    cache.emplace(family, result);
    return result;
}

void SelectFont(cairo_t* cr, const FontInstance& f) {
    cairo_select_font_face(cr, f.family.c_str(), f.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, f.em);
    cairo_font_options_t* o = cairo_font_options_create();
    // With hinting off, metrics scale linearly with the em size, which lets ResolveFont apply
    // ratios taken at 1000 pixels to any height.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

}  // namespace

std::string MappedFamily(const char* face, BYTE pitchAndFamily) {
    static const struct {
        const char* face;
        const char* family;
    } table[] = {
        {"Arial", "Liberation Sans"},          {"Helvetica", "Liberation Sans"},
        {"MS Sans Serif", "Liberation Sans"},  {"MS Shell Dlg", "Liberation Sans"},
        {"Tahoma", "Liberation Sans"},         {"Verdana", "Liberation Sans"},
        {"System", "Liberation Sans"},         {"Times New Roman", "Liberation Serif"},
        {"Times", "Liberation Serif"},         {"Courier New", "Liberation Mono"},
        {"Courier", "Liberation Mono"},        {"Fixedsys", "Liberation Mono"},
        {"Terminal", "Liberation Mono"},
    };
    if (face && *face)
        for (const auto& row : table)
            if (strcasecmp(face, row.face) == 0) return row.family;
    // The high four bits hold the family and the low two the pitch. Roman is tested first, so 0x11
    // (roman, fixed pitch) gives the serif face, while 0x01 gives the mono one.
    if ((pitchAndFamily & 0xF0) == FF_ROMAN) return "Liberation Serif";
    if ((pitchAndFamily & 0xF0) == FF_MODERN || (pitchAndFamily & 3) == FIXED_PITCH) return "Liberation Mono";
    return "Liberation Sans";
}

FontInstance ResolveFont(const LOGFONTA& lf) {
    FontInstance f;
    std::lock_guard g(FontLock());
    // Each distinct font is measured once.
    static std::map<std::string, FontInstance> resolved;
    // The key must include every LOGFONTA field read below, or two different fonts would share one
    // entry. The length is bounded because a face name may fill its array without a terminator.
    std::string key = std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)) + "|" +
                      std::to_string(lf.lfHeight) + "|" + std::to_string(lf.lfWeight) + "|" +
                      std::to_string(lf.lfEscapement) + "|" + std::to_string(lf.lfItalic) +
                      std::to_string(lf.lfUnderline) + "|" + std::to_string(lf.lfPitchAndFamily);
    if (auto it = resolved.find(key); it != resolved.end()) return it->second;
    f.family = FontconfigFamily(MappedFamily(lf.lfFaceName, lf.lfPitchAndFamily));
    f.bold = lf.lfWeight >= FW_SEMIBOLD;
    f.italic = lf.lfItalic != 0;
    f.underline = lf.lfUnderline != 0;
    f.escapement = lf.lfEscapement / 10.0;
    // Em-relative ascent and descent of the family, measured once at a large size.
    cairo_t* cr = Scratch();
    FontInstance probe = f;
    probe.em = 1000;
    SelectFont(cr, probe);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    double asc = fe.ascent / 1000.0, desc = fe.descent / 1000.0;
    if (asc + desc <= 0) asc = 0.9, desc = 0.2;
    // A positive height is the cell height, a negative one the em height; 0 means the
    // default cell of 16 pixels. Heights are held within what a screen could show.
    long h = std::clamp<long>(lf.lfHeight, -2000, 2000);
    if (h == 0) h = 16;
    // With asc 0.9 and desc 0.2, height 16 gives em 16 / 1.1 = 14.55, ascent 13 and descent 3;
    // height -16 gives em 16, ascent 14 and descent 3, a cell of 17.
    if (h > 0) {
        f.em = h / (asc + desc);
        f.ascent = static_cast<int>(std::lround(h * asc / (asc + desc)));
        // Taken as the remainder, not rounded separately, so that ascent and descent add up to
        // exactly h.
        f.descent = static_cast<int>(h - f.ascent);
    } else {
        f.em = static_cast<double>(-h);
        f.ascent = static_cast<int>(std::lround(f.em * asc));
        f.descent = static_cast<int>(std::lround(f.em * desc));
    }
    // Past this bound fonts still resolve, but are measured again on each call.
    if (resolved.size() < 4096) resolved.emplace(key, f);
    return f;
}

int TextWidth(const FontInstance& f, const std::string& utf8) {
    if (utf8.empty()) return 0;
    std::lock_guard g(FontLock());
    cairo_t* cr = Scratch();
    SelectFont(cr, f);
    cairo_text_extents_t te;
    cairo_text_extents(cr, utf8.c_str(), &te);
    // The advance, unlike the ink extent, counts leading and trailing spaces. Rounding happens
    // once for the whole run, so widths of pieces may not add up to the width of the whole.
    return static_cast<int>(std::lround(te.x_advance));
}

void DrawTextRun(Surface& s, const RECT& clip, const FontInstance& f, double x, double y, const std::string& utf8,
                 COLORREF color, const COLORREF* bk) {
    int width = TextWidth(f, utf8);
    cairo_surface_flush(s.cairo());
    cairo_t* cr = cairo_create(s.cairo());
    // The clip is set before the translation and rotation, so it stays an upright rectangle in
    // device pixels.
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    // Positive Cairo angles turn clockwise on a surface whose y grows downwards, hence the minus:
    // an lfEscapement of 900 becomes 90 degrees and the text runs upwards.
    cairo_rotate(cr, -f.escapement * M_PI / 180.0);
    if (bk) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, GetRValue(*bk) / 255.0, GetGValue(*bk) / 255.0, GetBValue(*bk) / 255.0);
        cairo_rectangle(cr, 0, 0, width, f.ascent + f.descent);
        cairo_fill(cr);
    }
    {
        std::lock_guard g(FontLock());
        SelectFont(cr, f);
    }
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
    // Cairo places glyphs by their baseline, which lies ascent pixels below the cell's top at y =
    // 0.
    cairo_move_to(cr, 0, f.ascent);
    cairo_show_text(cr, utf8.c_str());
    if (f.underline) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // Thickness grows with the font but stays at least one pixel: em 14 gives 1, em 28 gives
        // 2.
        cairo_rectangle(cr, 0, f.ascent + 1, width, std::max(1.0, f.em / 14));
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_mark_dirty(s.cairo());
}

}  // namespace gdi
