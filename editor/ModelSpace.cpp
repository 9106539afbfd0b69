/*
 * Holds the diagram as a chain of levels in creation order, each level owning a list of shapes and
 * a list of wires. Scripts build it through addShape, addWire and setShpParam, where a shape's
 * number is its position counted along that chain from the root, so list order is part of the
 * interface. addShape works on the shown level, which showLevel, the separator id 0 and some
 * parameter writes move. Deletion first gathers everything that goes, then drops the wires
 * touching it, and only then frees levels and shapes, because wires and several document fields
 * hold plain pointers to shapes. initDocument and clearDocument are a pair around the whole life
 * of these objects.
 */
#include "editor/ModelSpace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "editor/Compile.h"
#include "kernel/IQ7_Numcore.h"
#include "platform/text/codepage.h"
#include "shapes/SettingsShapes.h"
#include "shapes/ShaTemplate.h"
#include "shapes/ShapeFactory.h"

namespace {

// The integration methods in the order of the simulation settings' choice list; a code that
// is not here selects DIRK11.
constexpr std::uint8_t kUnknownMethodIndex = 15;

constexpr int kSimSettingCount = 12;
constexpr int kFreqSettingOffset = 20;  // settings 21..30 are the frequency-response ones

// A hover cell that no pixel divides into, so that the next hover test looks again.
constexpr POINT kNoHoverCell{INT_MIN, INT_MIN};

// A script's value as a number. Every numeric type converts by value (a VT_I2 5 is 5, a
// VT_BOOL true is -1); integer types keep their exact value, which integer and choice
// parameters take without a detour through double.
struct Number {
    bool numeric = false;
    // For an integral value both real and whole are filled; for a real one whole stays 0, so
    // readers have to test this flag before using whole.
    bool integral = false;
    double real = 0;
    long long whole = 0;
};

// Unwraps one VARIANT held by reference, then reads either the inline field or the pointer it
// refers to. A null reference and any type not in the switch, an empty value or a string among
// them, return a Number with numeric false, which callers turn into 0.
Number numberOf(const VARIANT& in) {
    const VARIANT* v = &in;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    const bool byRef = (v->vt & VT_BYREF) != 0;
    if (byRef && v->byref == nullptr) return {};
    auto at = [&](auto field, auto* ptr) { return byRef ? *ptr : field; };
    Number n;
    n.numeric = true;
    n.integral = true;
    switch (v->vt & VT_TYPEMASK) {
    case VT_I1: n.whole = byRef ? *reinterpret_cast<const signed char*>(v->byref) : static_cast<signed char>(v->cVal); break;
    case VT_UI1: n.whole = at(v->bVal, v->pbVal); break;
    case VT_I2: n.whole = at(v->iVal, v->piVal); break;
    case VT_UI2: n.whole = byRef ? *static_cast<const USHORT*>(v->byref) : v->uiVal; break;
    case VT_I4: n.whole = at(v->lVal, v->plVal); break;
    case VT_UI4: n.whole = byRef ? *static_cast<const ULONG*>(v->byref) : v->ulVal; break;
    case VT_INT: n.whole = byRef ? *static_cast<const INT*>(v->byref) : v->intVal; break;
    case VT_UINT: n.whole = byRef ? *static_cast<const UINT*>(v->byref) : v->uintVal; break;
    case VT_I8: n.whole = byRef ? *static_cast<const LONGLONG*>(v->byref) : v->llVal; break;
    case VT_UI8: {
        const ULONGLONG u = byRef ? *static_cast<const ULONGLONG*>(v->byref) : v->ullVal;
        // whole is signed, so larger values are capped: the largest unsigned 64-bit value would
        // otherwise arrive as -1, and int32Of would return -1 instead of INT32_MAX.
        n.whole = u > static_cast<ULONGLONG>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
        break;
    }
    case VT_BOOL: n.whole = at(v->boolVal, v->pboolVal) != VARIANT_FALSE ? -1 : 0; break;
    case VT_R4: n.integral = false; n.real = at(v->fltVal, v->pfltVal); break;
    case VT_R8: n.integral = false; n.real = at(v->dblVal, v->pdblVal); break;
    default: return {};
    }
    if (n.integral) n.real = static_cast<double>(n.whole);
    return n;
}

// The value as a 32-bit integer: whole numbers saturate, reals are truncated toward zero and
// saturate, NaN and anything not numeric give 0.
std::int32_t int32Of(const Number& n) {
    if (n.integral) return static_cast<std::int32_t>(std::clamp<long long>(n.whole, INT32_MIN, INT32_MAX));
    if (!n.numeric || std::isnan(n.real)) return 0;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined in C++. So 3e9 gives 2147483647, while -2.7 passes both tests and
    // becomes -2.
    if (n.real <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (n.real >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(n.real);
}

// The number of items of a choice list ("a;b;c": 3).
int choiceCount(const char* format) {
    // An empty list has no items, whereas counting separators alone would report one; with 0,
    // writeParam rejects every index.
    if (format == nullptr || *format == '\0') return 0;
    return 1 + static_cast<int>(std::count(format, format + std::strlen(format), ';'));
}

// Copies a script's text into a shape's buffer in the ANSI code page, cut to 134 characters,
// and writes each line feed as the caption's line-break mark \n while the text is shorter than
// 134 characters.
void storeText(char* buffer, BSTR text) {
    if (buffer == nullptr) return;
    // A null BSTR is a valid empty string in COM, so it stores an empty text.
    const std::u16string_view wide(text != nullptr ? text : u"", text != nullptr ? SysStringLen(text) : 0);
    std::string narrow = text::Utf16ToCp1251(wide);
    constexpr std::size_t kMax = kParamTextSize - 1;
    if (narrow.size() > kMax) narrow.resize(kMax);
    std::memcpy(buffer, narrow.data(), narrow.size());
    buffer[narrow.size()] = '\0';
    std::size_t len = narrow.size();
    // Each replacement lengthens the text by one, hence the len < kMax test: the terminator never
    // moves past the last byte of the buffer. For "a", line feed, "b", len is 3 and i is 1; two
    // bytes, "b" and the terminator, move up one place, the mark fills positions 1 and 2, and len
    // becomes 4. Line feeds reached once the text is full stay as they are.
    for (std::size_t i = 0; i < len && len < kMax; ++i) {
        if (buffer[i] != '\n') continue;
        std::memmove(buffer + i + 2, buffer + i + 1, len - i);  // the tail and its terminator
        buffer[i] = '\\';
        buffer[i + 1] = 'n';
        ++len;
        // Steps over the "n" just written, so the scan goes on with the first character after the
        // mark.
        ++i;
    }
}

// Writes one value into slot k of a parameter block by the row's type.
void writeParam(ParamBlock& block, unsigned k, const VARIANT& value) {
    // The caller has already checked k against the block's count and that values exists. A value
    // that is not numeric writes 0 to number and integer slots, selects item 0 of a choice list
    // and turns a switch off.
    const Number n = numberOf(value);
    const double real = n.numeric ? n.real : 0.0;
    ParamValue& slot = block.values[k];
    // In a raw block each slot is a plain double and the row types are not consulted; setShpParam
    // tests the same flag before it looks at rows.
    if (block.flags & shaflag::RawNumbers) {
        slot.number = real;
        return;
    }
    const CLibParamDesc& row = block.rows[k];
    switch (row.type) {
    case ParamType::Text:
        // Only a direct BSTR is taken; for any other type the stored text stays unchanged.
        if (value.vt == VT_BSTR) storeText(slot.text, value.bstrVal);
        break;
    case ParamType::Choice: {
        const std::int32_t index = int32Of(n);
        if (index < 0 || index >= choiceCount(row.format)) return;  // not an item of the list
        slot.integer = 0;
        slot.index = static_cast<std::uint8_t>(index);
        break;
    }
    case ParamType::Number: slot.number = real; break;
    case ParamType::Switch: {
        // Reals get a dead band around zero: 0.05 is off and 0.5 is on, and NaN is off because
        // both comparisons fail. Integers, and VT_BOOL with them, are on for anything but 0.
        const bool on = n.integral ? n.whole != 0 : (real < -0.1 || real > 0.1);
        slot.integer = 0;
        slot.flag = on ? 1 : 0;
        break;
    }
    case ParamType::Integer: slot.integer = int32Of(n); break;
    }
}

// addShape creates an inner level by this id test, while levelOf and the export look at the
// shape's Container flag. An id added here needs that flag on its shape too, or its level will not
// be found again.
bool isContainerId(std::int32_t id) { return id == 552 || (id >= 2001 && id <= 2066); }

}  // namespace

// The table has 20 entries; a larger index, say 25, falls back to entry 15 instead of reading past
// the end.
std::int32_t intMethodCodeAt(std::uint8_t index) {
    return g_intMethodCodes[index < std::size(g_intMethodCodes) ? index : kUnknownMethodIndex];
}

// Shapes are numbered by position, so adding one to a level that is not the last in the chain
// raises the number of every shape in the later levels by one.
void CSubspace::appendShape(CShaTemplate* shape) {
    if (m_pLastShape != nullptr)
        m_pLastShape->m_pNextShape = shape;
    else
        m_pFirstShape = shape;
    m_pLastShape = shape;
}

void CSubspace::appendWire(CWire* wire) {
    if (m_pLastWire != nullptr)
        m_pLastWire->m_pNext = wire;
    else
        m_pFirstWire = wire;
    m_pLastWire = wire;
}

CModelSpace::CModelSpace(ShapeMaker maker) : m_makeShape(maker != nullptr ? maker : createShape) {
    initDocument();
    m_pKernel = nullptr;
    m_bSimPropSent = false;
    m_bModelBuilt = false;
}

CModelSpace::~CModelSpace() {
    // The document owns one reference on its kernel and gives it back here; clearDocument leaves
    // the kernel alone.
    if (m_pKernel != nullptr) {
        m_pKernel->Release();
        m_pKernel = nullptr;
    }
    clearDocument();
}

// Overwrites the level and settings pointers without freeing what they held, so it belongs in
// construction or after clearDocument.
void CModelSpace::initDocument() {
    m_cellStep = 10;
    m_originX = m_originY = 0;
    m_hControlWindow = nullptr;
    m_pFirstInstrument = m_pLastInstrument = nullptr;
    m_pRootLevel = m_pLastLevel = m_pShownLevel = new CSubspace;
    m_pRedraggedWire = m_pRedraggedWirePrev = nullptr;
    m_feedbackRewire = m_feedbackLineOn = m_feedbackBand = m_feedbackMoving = false;
    m_lastHoverCell = {0, 0};
    // The catalogue's defaults are constants that every new shape copies: nothing to rewrite.
    m_pSimSettings = new CLibSha_GRID(this, 0, 0, findBlockDesc(3000));
    // The parameter pointers look into the settings shapes and live exactly as long as those do;
    // clearDocument resets both together.
    m_pSimParams = &m_pSimSettings->m_params;
    m_pFreqSettings = new CLibSha_FRP(nullptr, 0, 0, findBlockDesc(3002));
    m_pFreqParams = &m_pFreqSettings->m_params;
    m_gridVisible = true;
    m_compoundRows.assign(kCompoundDialogRows, CLibParamDesc{});
    m_compoundValues.assign(kCompoundDialogRows, ParamValue{});
    m_compoundSources.assign(kCompoundDialogRows, nullptr);
    m_hints.assign(kCompoundDialogRows, nullptr);
    m_hintText.assign(kHintTextSize, '\0');
    // The block and the hint cursor point into the vectors' storage. Anything that makes these
    // vectors reallocate has to set the pointers again.
    m_compoundBlock.rows = m_compoundRows.data();
    m_compoundBlock.values = m_compoundValues.data();
    m_hintCursor = m_hintText.data();
    HoverMode = hover::Nothing;
}

// Leaves no root and no shown level, and most other methods dereference one of them, so
// initDocument has to run before the document is used again.
void CModelSpace::clearDocument() {
    for (CSubspace* level = m_pRootLevel; level != nullptr;) {
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr;) {
            CShaTemplate* next = s->m_pNextShape;
            delete s;
            s = next;
        }
        for (CWire* w = level->m_pFirstWire; w != nullptr;) {
            CWire* next = w->m_pNext;
            delete w;
            w = next;
        }
        CSubspace* next = level->m_pNextCreated;
        delete level;
        level = next;
    }
    m_pRootLevel = m_pLastLevel = m_pShownLevel = nullptr;
    m_pHoveredShape = m_pContextShape = m_pDraggedShape = nullptr;
    m_pRedraggedWire = m_pRedraggedWirePrev = nullptr;
    m_pEditedParams = nullptr;
    delete m_pFreqSettings;
    delete m_pSimSettings;
    m_pFreqSettings = nullptr;
    m_pSimSettings = nullptr;
    m_pSimParams = m_pFreqParams = nullptr;
    m_compoundRows.clear();
    m_compoundValues.clear();
    m_compoundSources.clear();
    m_hints.clear();
    m_hintText.clear();
    m_hintCursor = nullptr;
    m_compoundBlock = {};
}

// The hover cell is reset because the same cell can hold a different shape in the new level. A
// null level keeps the current one.
void CModelSpace::showLevel(CSubspace* level) {
    if (level == nullptr) return;
    m_pShownLevel = level;
    m_lastHoverCell = kNoHoverCell;
}

CShaTemplate* CModelSpace::addShape(std::int32_t libId, int column, int row, int a, int b) {
    // The separator moves one step along the creation chain and stays put at its end. If the root
    // holds containers A and B, added in that order, the first separator shows A's level and the
    // second shows B's.
    if (libId == 0) {
        if (m_pShownLevel->m_pNextCreated != nullptr) showLevel(m_pShownLevel->m_pNextCreated);
        return nullptr;
    }
    // These two ids are the settings shapes that initDocument creates for the document itself;
    // they are not placed in a level.
    if (libId == 3000 || libId == 3002) return nullptr;
    CShaTemplate* shape = m_makeShape(this, libId, column, row, a, b);
    if (shape == nullptr) return nullptr;
    CSubspace* level = nullptr;
    // The level is allocated before anything is linked, so a failure here leaves the lists
    // untouched and only the new shape has to be deleted.
    if (isContainerId(libId)) {
        level = new (std::nothrow) CSubspace;
        if (level == nullptr) {
            delete shape;
            return nullptr;
        }
    }
    m_pShownLevel->appendShape(shape);
    if (level != nullptr) {
        level->m_pOwner = shape;
        level->m_pParent = m_pShownLevel;
        // The level goes to the end of the creation chain, not next to its parent. Filling the
        // levels in chain order therefore gives breadth-first numbering, which shape numbers in
        // scripts rely on.
        m_pLastLevel->m_pNextCreated = level;
        m_pLastLevel = level;
    }
    return shape;
}

CWire* CModelSpace::addWire(std::int32_t O, std::int16_t out, std::int16_t in, std::int32_t I, bool fromRoot) {
    // Pins are numbered from 1; pin 0 would read before a custom terminal table.
    if (O < 1 || I < 1 || out < 1 || in < 1) return nullptr;
    // n runs on across levels and the scan stops at the higher number, by which point both ends
    // are known. With 3 shapes in the first level and 4 in the next, O = 5 and I = 4 are the
    // second level's second and first shapes, and the wire is appended to that level. Numbers past
    // the last shape return null.
    const std::int32_t last = std::max(O, I);
    CShaTemplate* source = nullptr;
    CShaTemplate* destination = nullptr;
    std::int32_t n = 0;
    for (CSubspace* level = fromRoot ? m_pRootLevel : m_pShownLevel; level != nullptr; level = level->m_pNextCreated) {
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr && n < last; s = s->m_pNextShape) {
            ++n;
            if (n == O) source = s;
            if (n == I) destination = s;
        }
        if (source == nullptr || destination == nullptr) continue;
        CWire* wire = new (std::nothrow) CWire(this, source, out, in, destination);
        if (wire == nullptr) return nullptr;
        level->appendWire(wire);
        return wire;
    }
    return nullptr;
}

// Counts from 1 in the same order as addWire does with fromRoot, so one number means the same
// shape in both calls.
CShaTemplate* CModelSpace::shapeByNumber(std::int32_t number) const {
    if (number < 1) return nullptr;
    std::int32_t n = 0;
    for (CSubspace* level = m_pRootLevel; level != nullptr; level = level->m_pNextCreated)
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape)
            if (++n == number) return s;
    return nullptr;
}

void CModelSpace::setShpParam(std::int32_t ShpIX, std::int16_t PrmIX, const VARIANT& value) {
    ParamBlock* block = nullptr;
    int k = PrmIX;
    if (ShpIX < 0) return;
    if (ShpIX == 0) {
        if (PrmIX == 0) {
            showLevel(m_pRootLevel);
            return;
        }
        // The integration method arrives as the kernel's code, not as a list index, mirroring the
        // export, which sends the code. It is searched in the table and the position found is
        // stored; an unlisted code stores index 15.
        if (PrmIX == 7) {
            const std::int32_t code = int32Of(numberOf(value));
            const auto* end = std::end(g_intMethodCodes);
            const auto* it = std::find(std::begin(g_intMethodCodes), end, code);
            ParamValue& slot = m_pSimParams->values[6];
            slot.integer = 0;
            slot.index = it != end ? static_cast<std::uint8_t>(it - std::begin(g_intMethodCodes)) : kUnknownMethodIndex;
            return;
        }
        if (PrmIX >= 1 && PrmIX <= kFreqSettingOffset) {
            block = m_pSimParams;
        } else if (PrmIX > kFreqSettingOffset && PrmIX <= kFreqSettingOffset + 10) {
            block = m_pFreqParams;
            // Makes the number relative to the frequency block: PrmIX 24 gives k = 4 and so slot
            // 3, the start frequency that the frequency-response command reads.
            k = PrmIX - kFreqSettingOffset;
        } else {
            return;
        }
    } else {
        CShaTemplate* shape = shapeByNumber(ShpIX);
        if (shape == nullptr) return;
        block = &shape->m_params;
    }
    // This check covers every route above: a settings number inside its range but beyond the
    // block's count is dropped here, before rows or values are indexed.
    if (k < 1 || k > block->count || block->values == nullptr) return;
    const unsigned slot = static_cast<unsigned>(k - 1);
    // Writing a text parameter also switches to the root level, so an addShape that follows adds
    // its shape there.
    if (!(block->flags & shaflag::RawNumbers) && block->rows[slot].type == ParamType::Text) showLevel(m_pRootLevel);
    writeParam(*block, slot, value);
}

// ---- deletion ----

void CModelSpace::unlinkWire(CWire* wire, CWire* predecessor, CSubspace* level) {
    // predecessor has to be the wire directly before this one in the level's list, or null if this
    // is the first; a wrong one would cut other wires out of the list. The wire is freed, so
    // callers read its next link beforehand.
    if (wire == nullptr || level == nullptr) return;
    if (predecessor != nullptr)
        predecessor->m_pNext = wire->m_pNext;
    else
        level->m_pFirstWire = wire->m_pNext;
    if (level->m_pLastWire == wire) level->m_pLastWire = predecessor;
    if (m_pRedraggedWire == wire) m_pRedraggedWire = m_pRedraggedWirePrev = nullptr;
    // With wires A, B, C and C being redragged, deleting B makes A the remembered predecessor,
    // matching the list as relinked above.
    if (m_pRedraggedWirePrev == wire) m_pRedraggedWirePrev = predecessor;
    delete wire;
}

CSubspace* CModelSpace::levelOf(const CShaTemplate* shape) const {
    if (shape == nullptr || !(shape->m_params.flags & shaflag::Container)) return nullptr;
    // The search starts after the root, which no shape owns. It walks the chain, so code that
    // needs many lookups builds an owner map instead.
    for (CSubspace* level = m_pRootLevel->m_pNextCreated; level != nullptr; level = level->m_pNextCreated)
        if (level->m_pOwner == shape) return level;
    return nullptr;
}

namespace {

// What one deletion frees: the shapes and levels, gathered before anything is freed so that
// every wire touching them, in any level, goes in one pass over the wires.
struct Doomed {
    std::unordered_set<const CShaTemplate*> shapes;
    std::unordered_set<const CSubspace*> levels;
};

void gather(const std::unordered_map<const CShaTemplate*, CSubspace*>& owned, CSubspace* level, Doomed& d) {
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. If the
    // level holds a container whose own level holds another, all three levels and their shapes end
    // up in the sets.
    std::vector<CSubspace*> pending{level};
    while (!pending.empty()) {
        CSubspace* l = pending.back();
        pending.pop_back();
        d.levels.insert(l);
        for (CShaTemplate* s = l->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            d.shapes.insert(s);
            if (auto it = owned.find(s); it != owned.end()) pending.push_back(it->second);
        }
    }
}

}  // namespace

// Has to run before the shape is freed; m_pEditedParams points inside the shape itself. Compound
// sources are set to null rather than erased, which keeps the vector's size and the positions of
// the other entries.
void CModelSpace::forgetShape(const CShaTemplate* shape) {
    if (m_pHoveredShape == shape) m_pHoveredShape = nullptr;
    if (m_pContextShape == shape) m_pContextShape = nullptr;
    if (m_pDraggedShape == shape) m_pDraggedShape = nullptr;
    if (m_pEditedParams == &shape->m_params) m_pEditedParams = nullptr;
    for (CShaTemplate*& source : m_compoundSources)
        if (source == shape) source = nullptr;
}

void CModelSpace::destroyShape(CShaTemplate* shape) {
    forgetShape(shape);
    delete shape;
}

void CModelSpace::freeLevelContents(CSubspace* level) {
    // Wires go before shapes so that none is left with a freed end. The wire removed is the list's
    // first each time, which is why a null predecessor is right.
    for (CWire* w = level->m_pFirstWire; w != nullptr;) {
        CWire* next = w->m_pNext;
        unlinkWire(w, nullptr, level);
        w = next;
    }
    while (CShaTemplate* s = level->m_pFirstShape) {
        // The shape is taken off the list before it is destroyed, so the level's list never
        // contains a freed shape. Levels owned by its containers are not followed here;
        // deleteLevels frees them from its set.
        level->m_pFirstShape = s->m_pNextShape;
        if (level->m_pFirstShape == nullptr) level->m_pLastShape = nullptr;
        destroyShape(s);
    }
}

// Frees the wires that start or end at one of `shapes`, in every level but those in `skip`
// (freed whole anyway), or in `only` when it is given.
static void dropWiresTouching(CModelSpace& doc, const std::unordered_set<const CShaTemplate*>& shapes,
                              const std::unordered_set<const CSubspace*>& skip, CSubspace* only = nullptr) {
    for (CSubspace* level = doc.m_pRootLevel; level != nullptr; level = level->m_pNextCreated) {
        if (skip.count(level) != 0 || (only != nullptr && level != only)) continue;
        // prev is the last wire kept and does not advance over a removed one: if w1 stays and w2
        // and w3 go, both are unlinked with w1 as predecessor.
        CWire* prev = nullptr;
        for (CWire* w = level->m_pFirstWire; w != nullptr;) {
            CWire* next = w->m_pNext;
            if (shapes.count(w->m_pSource) != 0 || shapes.count(w->m_pDestination) != 0)
                doc.unlinkWire(w, prev, level);
            else
                prev = w;
            w = next;
        }
    }
}

// The set has to include every level nested in its members, as gather provides, or a surviving
// level would keep pointers to a freed owner and parent. The root must not be in it, since nothing
// here relinks m_pRootLevel.
void CModelSpace::deleteLevels(const std::unordered_set<const CSubspace*>& levels) {
    CSubspace* prev = nullptr;
    for (CSubspace* level = m_pRootLevel; level != nullptr;) {
        CSubspace* next = level->m_pNextCreated;
        if (levels.count(level) != 0) {
            if (prev != nullptr) prev->m_pNextCreated = next;
            freeLevelContents(level);
            if (m_pShownLevel == level) m_pShownLevel = nullptr;
            delete level;
        } else {
            prev = level;
        }
        level = next;
    }
    // prev is now the last surviving level, the one to which addShape will link the next
    // container's level.
    m_pLastLevel = prev;
    if (m_pShownLevel == nullptr) m_pShownLevel = m_pRootLevel;
    m_lastHoverCell = kNoHoverCell;
}

// Frees the shape only if it belongs to the shown level; otherwise it stays in its own level and
// the caller's pointer remains valid.
void CModelSpace::deleteShape(CShaTemplate* shape) {
    if (shape == nullptr) return;
    CSubspace* shown = m_pShownLevel;
    CShaTemplate* before = nullptr;
    CShaTemplate* s = shown->m_pFirstShape;
    while (s != nullptr && s != shape) {
        before = s;
        s = s->m_pNextShape;
    }
    if (s == nullptr) {
        // Not of the shown level: only the shown level's wires that touch it go.
        dropWiresTouching(*this, {shape}, {}, shown);
        return;
    }
    Doomed doomed;
    doomed.shapes.insert(shape);
    if (CSubspace* inside = levelOf(shape)) {
        std::unordered_map<const CShaTemplate*, CSubspace*> owned;
        for (CSubspace* l = m_pRootLevel->m_pNextCreated; l != nullptr; l = l->m_pNextCreated) owned[l->m_pOwner] = l;
        gather(owned, inside, doomed);
    }
    // Runs while all doomed shapes still exist. Levels about to be freed are skipped, because
    // freeLevelContents removes their wires anyway.
    dropWiresTouching(*this, doomed.shapes, doomed.levels);
    if (before != nullptr)
        before->m_pNextShape = shape->m_pNextShape;
    else
        shown->m_pFirstShape = shape->m_pNextShape;
    if (shown->m_pLastShape == shape) shown->m_pLastShape = before;
    // Inner levels go before the container, so their owner pointer stays valid while their
    // contents are destroyed.
    if (!doomed.levels.empty()) deleteLevels(doomed.levels);
    destroyShape(shape);
    m_lastHoverCell = kNoHoverCell;
}

void CModelSpace::deleteSubspace(CSubspace* level) {
    if (level == nullptr || level == m_pRootLevel) return;
    bool inChain = false;
    // Only compares addresses, so a pointer that is not in the chain is ignored without being
    // dereferenced.
    for (CSubspace* l = m_pRootLevel; l != nullptr && !inChain; l = l->m_pNextCreated) inChain = l == level;
    if (!inChain) return;
    std::unordered_map<const CShaTemplate*, CSubspace*> owned;
    for (CSubspace* l = m_pRootLevel->m_pNextCreated; l != nullptr; l = l->m_pNextCreated) owned[l->m_pOwner] = l;
    // The owning container is not among the doomed shapes: it stays in its level with its wires,
    // and levelOf returns null for it from then on.
    Doomed doomed;
    gather(owned, level, doomed);
    dropWiresTouching(*this, doomed.shapes, doomed.levels);
    deleteLevels(doomed.levels);
}
