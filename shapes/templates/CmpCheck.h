// The checker of compound template records: it lays a record out as the editor's insertion
// would (levels, shape numbers, override ordinals) and reports the first invariant it breaks,
// so that no record leans on the insertion's guards. constexpr, so that every generated record
// is also checked when the library compiles (CmpTemplateMap.cpp).
//
//   fault          what breaks
//   Counts         a negative count, a missing table, more shapes or levels than a template holds
//   Placeholder    entry 1 is not all zero
//   Root           entry 0 is no container (Compound 552, device-model root 2001..2066), or
//                  the record's root id is no container with entry 0's pins and counts
//   UnknownKind    an inner entry's id has no catalogue row
//   Marker         a marker with no container left whose level it could open
//   EmptyLevel     a level that holds no shape
//   CountByte      a placement word's input or output count outside the kind's limits
//   WireShape      a wire end outside the created shapes
//   WireLevel      the two ends of a wire in different levels
//   WirePin        an output or input number the shape does not have
//   InputTwice     two wires into one input
//   OrdinalOrder   an override ordinal lower than the one before it
//   OrdinalRange   an override ordinal outside the root and the created shapes
//   PrmIndex       prmIndex outside 1..the shape's parameter count (a Summator's: its inputs)
//   Reserved       a reserved field not 0
//   Text           a text value missing or longer than 134 characters
//   Choice         a choice index past the row's items
//
// and, for the palette's link templates (checkLinkTemplate), against their rows:
//   Caption        the root is no Compound or its caption is not the row's
//   Label          the description label at (1, 1), or a further label, is missing
//   Terminals      a compound whose sTerminal/dTerminal do not match its input/output counts
//   DialogType     a dlgConst whose type text is not "Double"
//   Dialog         the dlgConst rows gathered as the compound dialog does differ from the rows
//
// and, for the device models (checkDeviceTemplate), against theirs:
//   Root           the root id or the root's placement word is not the row's, or the root
//                  takes an override
//   Pins           the rTmnlRef pins of the root's level differ from the row's terminals and labels
//   Label, Terminals, DialogType, Dialog   as for the link templates
//
// Electrical terminals count as pins: a shape's custom terminals come first among its inputs
// (an rTmnlRef's, a node's or a ground's as its output 1), ahead of the catalogue's counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "shapes/Catalogue.h"
#include "shapes/templates/CmpRows.h"
#include "shapes/templates/CmpTemplate.h"

enum class CmpFault : std::int32_t {
    None, Counts, Placeholder, Root, UnknownKind, Marker, EmptyLevel, CountByte, WireShape,
    WireLevel, WirePin, InputTwice, OrdinalOrder, OrdinalRange, PrmIndex, Reserved, Text, Choice,
    Caption, Label, Terminals, DialogType, Dialog, Pins,
};

// The first fault and where: the entry, wire or override (from 0) it was found at, -1 when it
// belongs to the record as a whole.
struct CmpCheck {
    CmpFault fault = CmpFault::None;
    std::int32_t at = -1;
    constexpr bool ok() const { return fault == CmpFault::None; }
};

const char* cmpFaultName(CmpFault fault);

namespace cmp_check {

constexpr int kMaxShapes = 320;
constexpr int kMaxLevels = 24;
constexpr std::int32_t kSummator = 101, kCompound = 552, kSTerminal = 553, kDTerminal = 554,
                       kLabel = 550, kDlgConst = 714, kTmnlRef = 559;

constexpr bool isContainer(std::int32_t id) { return id == kCompound || (id >= 2001 && id <= 2066); }

constexpr bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (; *a != '\0' && *a == *b; ++a, ++b) {}
    return *a == *b;
}

constexpr std::size_t textLength(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// The electrical terminals of a kind: custom inputs, numbered ahead of its signal inputs, and
// custom outputs (a pin reference, a node, a ground).
struct CustomPins {
    int inputs = 0, outputs = 0;
};

constexpr CustomPins customPins(std::int32_t id) {
    if (id >= 2001 && id <= 2066) id -= 1000;  // device-model roots draw their element's terminals
    if (id == 9991033 || id == 9991034) id -= 9990000;
    switch (id) {
    case 559: case 1000: case 1007: return {0, 1};  // rTmnlRef, Node, GND
    case 1008: return {2, 1};  // Node-: its two terminals are output 1 and input 2
    case 1011: return {1, 0};
    case 1001: case 1002: case 1003: case 1004: case 1005: case 1012: case 1021: case 1022:
    case 1023: case 1024: case 1025: case 1041: return {2, 0};
    case 1014: return {4, 0};
    case 1026: case 1027: case 1028: case 1031: case 1032: case 1033: case 1034: case 1035:
    case 1036: case 1051: case 1062: case 1064: return {3, 0};
    case 1061: case 1065: return {5, 0};
    case 1063: return {6, 0};
    case 1066: return {7, 0};
    default: return {};
    }
}

// A count byte of a placement word: 0 keeps the default, 255 means none; false when the count
// lies outside the kind's limits (the shape would ignore it).
constexpr bool countOf(int byte, int dflt, int lo, int hi, int& count) {
    if (byte == 0) { count = dflt; return true; }
    count = byte == 255 ? 0 : byte;
    return count >= lo && count <= hi;
}

struct Shape {
    const CLibBlockDesc* desc = nullptr;
    std::int32_t entry = 0, level = 0, inputs = 0, outputs = 0, params = 0;
    std::int32_t signalInputs = 0;  // inputs without the custom terminals
};

// A record laid out the way the insertion creates it. Shape 0 is the root (ordinal 1); shape k
// is created shape number k (ordinal k + 1). Level 0 is the root's.
struct Layout {
    std::array<Shape, kMaxShapes + 1> shapes{};
    std::int32_t count = 0;  // created shapes, root not counted
    std::array<std::int32_t, kMaxLevels> owner{};  // the shape whose level it is
    std::array<std::int32_t, kMaxLevels> filled{};
    std::int32_t levels = 0;
};

constexpr CmpCheck fault(CmpFault f, std::int32_t at = -1) { return {f, at}; }

constexpr CmpCheck shapeOf(std::int32_t id, std::int32_t placementWord, Shape& s) {
    s.desc = findBlockDesc(id);
    if (s.desc == nullptr) return fault(CmpFault::UnknownKind);
    const CLibBlockDesc& d = *s.desc;
    if (!countOf((placementWord >> 8) & 0xFF, d.inputs, d.minInputs, d.maxInputs, s.inputs) ||
        !countOf((placementWord >> 16) & 0xFF, d.outputs, d.minOutputs, d.maxOutputs, s.outputs))
        return fault(CmpFault::CountByte);
    s.params = id == kSummator ? s.inputs : d.paramCount;
    s.signalInputs = s.inputs;
    s.inputs += customPins(id).inputs;
    s.outputs += customPins(id).outputs;
    return {};
}

constexpr CmpCheck layOut(const CCmpTemplate& t, Layout& l) {
    if (t.nShapes < 2 || t.nWires < 0 || t.nParams < 0 || t.nShapes > kMaxShapes + 2 ||
        !t.pLibId || !t.pXPos || !t.pYPos || !t.pPlacement ||
        (t.nWires > 0 && (!t.pOShpIX || !t.pOutIX || !t.pInpIX || !t.pIShaIX)) ||
        (t.nParams > 0 && (!t.pTarget || !t.pValue)))
        return fault(CmpFault::Counts);
    if (t.pLibId[1] != 0 || t.pXPos[1] != 0 || t.pYPos[1] != 0 || t.pPlacement[1] != 0)
        return fault(CmpFault::Placeholder, 1);
    if (!isContainer(t.pLibId[0]) || !isContainer(rootIdOf(t))) return fault(CmpFault::Root, 0);
    if (CmpCheck c = shapeOf(t.pLibId[0], t.pPlacement[0], l.shapes[0]); !c.ok()) return {c.fault, 0};
    if (rootIdOf(t) != t.pLibId[0]) {
        // The tables were laid out for entry 0's kind: the record's root must fit them.
        Shape own;
        if (CmpCheck c = shapeOf(rootIdOf(t), t.pPlacement[0], own); !c.ok()) return {c.fault, 0};
        if (own.inputs != l.shapes[0].inputs || own.outputs != l.shapes[0].outputs ||
            own.signalInputs != l.shapes[0].signalInputs)
            return fault(CmpFault::Root, 0);
        l.shapes[0] = own;
    }
    l.owner[0] = 0;
    l.levels = 1;
    std::int32_t current = 0;
    for (std::int32_t e = 2; e < t.nShapes; ++e) {
        if (t.pLibId[e] == 0) {
            if (current + 1 >= l.levels) return fault(CmpFault::Marker, e);
            ++current;
            continue;
        }
        Shape& s = l.shapes[++l.count];
        if (CmpCheck c = shapeOf(t.pLibId[e], t.pPlacement[e], s); !c.ok()) return {c.fault, e};
        s.entry = e;
        s.level = current;
        ++l.filled[current];
        if (isContainer(t.pLibId[e])) {
            if (l.levels == kMaxLevels) return fault(CmpFault::Counts, e);
            l.owner[l.levels++] = l.count;
        }
    }
    for (std::int32_t k = 0; k < l.levels; ++k)
        if (l.filled[k] == 0) return fault(CmpFault::EmptyLevel, l.shapes[l.owner[k]].entry);
    return {};
}

constexpr CmpCheck checkWires(const CCmpTemplate& t, const Layout& l) {
    for (std::int32_t w = 0; w < t.nWires; ++w) {
        const std::int32_t a = t.pOShpIX[w], b = t.pIShaIX[w];
        if (a < 1 || a > l.count || b < 1 || b > l.count) return fault(CmpFault::WireShape, w);
        if (l.shapes[a].level != l.shapes[b].level) return fault(CmpFault::WireLevel, w);
        if (t.pOutIX[w] < 1 || t.pOutIX[w] > l.shapes[a].outputs ||
            t.pInpIX[w] < 1 || t.pInpIX[w] > l.shapes[b].inputs)
            return fault(CmpFault::WirePin, w);
        for (std::int32_t v = 0; v < w; ++v)
            if (t.pIShaIX[v] == b && t.pInpIX[v] == t.pInpIX[w]) return fault(CmpFault::InputTwice, w);
    }
    return {};
}

constexpr std::int32_t choiceItems(const char* format) {
    std::int32_t n = 1;
    for (; *format != '\0'; ++format) n += *format == ';';
    return n;
}

constexpr CmpCheck checkOverrides(const CCmpTemplate& t, const Layout& l) {
    std::int32_t last = 1;
    for (std::int32_t p = 0; p < t.nParams; ++p) {
        const CmpParamTarget& target = t.pTarget[p];
        if (target.reserved != 0) return fault(CmpFault::Reserved, p);
        if (target.ordinal < last) return fault(CmpFault::OrdinalOrder, p);
        last = target.ordinal;
        if (target.ordinal < 1 || target.ordinal > l.count + 1) return fault(CmpFault::OrdinalRange, p);
        const Shape& s = l.shapes[target.ordinal - 1];
        if (target.prmIndex < 1 || target.prmIndex > s.params) return fault(CmpFault::PrmIndex, p);
        if (s.desc->libId == kSummator) continue;  // raw doubles
        const CLibParamDesc& row = s.desc->params[target.prmIndex - 1];
        const CmpValue& v = t.pValue[p];
        if (row.type == ParamType::Text &&
            (v.text == nullptr || textLength(v.text) > kParamTextSize - 1))
            return fault(CmpFault::Text, p);
        if (row.type == ParamType::Choice &&
            (v.integer < 0 || v.integer >= choiceItems(row.format)))
            return fault(CmpFault::Choice, p);
    }
    return {};
}

// The value of parameter prm (1-based) of shape k after the overrides: the last override of it,
// else the catalogue default.
constexpr const CmpValue* overrideOf(const CCmpTemplate& t, std::int32_t k, std::int32_t prm) {
    const CmpValue* found = nullptr;
    for (std::int32_t p = 0; p < t.nParams; ++p)
        if (t.pTarget[p].ordinal == k + 1 && t.pTarget[p].prmIndex == prm) found = &t.pValue[p];
    return found;
}

constexpr const char* textOf(const CCmpTemplate& t, const Layout& l, std::int32_t k, std::int32_t prm) {
    const CmpValue* v = overrideOf(t, k, prm);
    return v != nullptr ? v->text : l.shapes[k].desc->params[prm - 1].defaultValue->text;
}

constexpr double numberOf(const CCmpTemplate& t, const Layout& l, std::int32_t k, std::int32_t prm) {
    const CmpValue* v = overrideOf(t, k, prm);
    return v != nullptr ? v->number : l.shapes[k].desc->params[prm - 1].defaultValue->number;
}

// One row of the compound dialog: a dlgConst's value, name and hint.
struct DialogRow {
    double value = 0;
    const char* name = nullptr;
    const char* hint = nullptr;
};

struct Dialog {
    std::array<DialogRow, kMaxShapes> rows{};
    std::int32_t count = 0;
};

// The compound dialog's walk: the level's shapes in list order, a container walked at its place.
constexpr void gather(const CCmpTemplate& t, const Layout& l, std::int32_t level, Dialog& d) {
    for (std::int32_t k = 1; k <= l.count; ++k) {
        if (l.shapes[k].level != level) continue;
        const std::int32_t id = l.shapes[k].desc->libId;
        if (id == kDlgConst) {
            d.rows[d.count++] = {numberOf(t, l, k, 1), textOf(t, l, k, 2), textOf(t, l, k, 3)};
        } else if (isContainer(id)) {
            for (std::int32_t n = 1; n < l.levels; ++n)
                if (l.owner[n] == k) gather(t, l, n, d);
        }
    }
}

constexpr bool sameRow(const DialogRow& a, const CmpDialogRow& b) {
    return a.value == b.value && sameText(a.name, b.name) && sameText(a.hint, b.hint);
}

// Every level of a container has one sTerminal with as many outputs as the container has signal
// inputs and one dTerminal with as many inputs as it has outputs (none where the count is 0).
constexpr bool terminalsMatch(const Layout& l, std::int32_t level) {
    const Shape& c = l.shapes[l.owner[level]];
    int sTerms = 0, dTerms = 0;
    for (std::int32_t k = 1; k <= l.count; ++k) {
        const Shape& s = l.shapes[k];
        if (s.level != level) continue;
        if (s.desc->libId == kSTerminal && (++sTerms > 1 || s.outputs != c.signalInputs)) return false;
        if (s.desc->libId == kDTerminal && (++dTerms > 1 || s.inputs != c.outputs)) return false;
    }
    return (sTerms == 1) == (c.signalInputs > 0) && (dTerms == 1) == (c.outputs > 0);
}

}  // namespace cmp_check

namespace cmp_check {

// The record laid out into l, with every invariant of its own checked.
constexpr CmpCheck layOutChecked(const CCmpTemplate& t, Layout& l) {
    if (CmpCheck c = layOut(t, l); !c.ok()) return c;
    if (CmpCheck c = checkWires(t, l); !c.ok()) return c;
    return checkOverrides(t, l);
}

}  // namespace cmp_check

// Every invariant of the record.
constexpr CmpCheck checkTemplate(const CCmpTemplate& t) {
    cmp_check::Layout l;
    return cmp_check::layOutChecked(t, l);
}

namespace cmp_check {

// What link templates and device models share: the description label at (1, 1) of the root's
// level and the further labels anywhere, every container's terminals, the dlgConst type texts,
// and the dialog rows of `command` (each as many times as listed, in any order: the walk
// decides the order).
constexpr CmpCheck checkContents(const CCmpTemplate& t, const Layout& l, std::int32_t command,
                                 std::span<const char* const> labels,
                                 std::span<const CmpDialogRow> dialog) {
    for (std::size_t n = 0; n < labels.size(); ++n) {
        bool found = false;
        for (std::int32_t k = 1; k <= l.count && !found; ++k) {
            const Shape& s = l.shapes[k];
            found = s.desc->libId == kLabel && sameText(textOf(t, l, k, 1), labels[n]) &&
                    (n > 0 || (s.level == 0 && t.pXPos[s.entry] == 1 && t.pYPos[s.entry] == 1));
        }
        if (!found) return fault(CmpFault::Label);
    }
    for (std::int32_t level = 0; level < l.levels; ++level)
        if (!terminalsMatch(l, level)) return fault(CmpFault::Terminals, l.shapes[l.owner[level]].entry);
    for (std::int32_t k = 1; k <= l.count; ++k)
        if (l.shapes[k].desc->libId == kDlgConst && !sameText(textOf(t, l, k, 4), "Double"))
            return fault(CmpFault::DialogType, l.shapes[k].entry);
    Dialog d;
    gather(t, l, 0, d);
    std::int32_t expected = 0;
    std::array<bool, kMaxShapes> used{};
    for (const CmpDialogRow& r : dialog) {
        if (r.command != command) continue;
        ++expected;
        bool matched = false;
        for (std::int32_t i = 0; i < d.count && !matched; ++i)
            if (!used[i] && sameRow(d.rows[i], r)) used[i] = matched = true;
        if (!matched) return fault(CmpFault::Dialog);
    }
    if (expected != d.count) return fault(CmpFault::Dialog);
    return {};
}

}  // namespace cmp_check

// The record's invariants, then a link template's row: its caption and labels, its compounds'
// terminals, and its dialog parameters (each of `dialog` whose command is the row's, as many
// times as listed, in any order: the walk decides the order).
constexpr CmpCheck checkLinkTemplate(const CCmpTemplate& t, const CmpLinkRow& row,
                                     std::span<const CmpDialogRow> dialog) {
    using namespace cmp_check;
    Layout l;
    if (CmpCheck c = layOutChecked(t, l); !c.ok()) return c;
    if (t.pLibId[0] != kCompound || !sameText(textOf(t, l, 0, 1), row.caption))
        return fault(CmpFault::Caption, 0);
    return checkContents(t, l, row.command, std::span(row.labels, row.nLabels), dialog);
}

// The record's invariants, then a device model's row: its root (id, placement word, no
// override), its pins, labels, terminals and dialog parameters.
constexpr CmpCheck checkDeviceTemplate(const CCmpTemplate& t, const CmpDeviceRow& row,
                                       std::span<const CmpDialogRow> dialog) {
    using namespace cmp_check;
    Layout l;
    if (CmpCheck c = layOutChecked(t, l); !c.ok()) return c;
    if (rootIdOf(t) != row.rootLibId || t.pPlacement[0] != row.placement ||
        (t.nParams > 0 && t.pTarget[0].ordinal == 1))
        return fault(CmpFault::Root, 0);
    std::int32_t pins = 0;
    std::array<bool, 7> used{};
    for (std::int32_t k = 1; k <= l.count; ++k) {
        if (l.shapes[k].desc->libId != kTmnlRef || l.shapes[k].level != 0) continue;
        const CmpValue* terminal = overrideOf(t, k, 1);
        const std::int32_t number = terminal != nullptr ? terminal->integer : 1;
        bool found = false;
        for (std::int32_t p = 0; p < row.nPins && !found; ++p)
            if (!used[p] && row.pins[p].terminal == number && sameText(textOf(t, l, k, 2), row.pins[p].label))
                used[p] = found = true;
        if (!found || number > customPins(rootIdOf(t)).inputs) return fault(CmpFault::Pins, l.shapes[k].entry);
        ++pins;
    }
    if (pins != row.nPins) return fault(CmpFault::Pins);
    return checkContents(t, l, row.command, std::span(row.labels, row.nLabels), dialog);
}
