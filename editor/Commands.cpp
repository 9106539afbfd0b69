// The context menu's editing commands: the palette of blocks, the compound templates, delete,
// flip and rotate, adding and removing terminals, and the frequency-response plots. Every
// command places at the cell of the current point (where the menu was opened) and leaves the
// shown level as it found it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "editor/ModelSpace.h"
#include "editor/Q7_Blockpad.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/text/codepage.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/ShaTemplate.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

struct PaletteEntry {
    UINT command;
    std::int32_t libId;
};

// The palette: command id to library id. The ids of the range not listed here create nothing.
constexpr PaletteEntry kPalette[] = {
    {32796, 951},  {32797, 956},  {32798, 957},  {32799, 950},  {32800, 955},  {32801, 952},  {32802, 958},
    {32803, 151},  {32804, 798},  {32805, 898},  {32806, 101},  {32807, 100},  {32808, 102},  {32809, 103},
    {32810, 104},  {32811, 106},  {32812, 105},  {32813, 110},  {32814, 111},  {32815, 112},  {32816, 113},
    {32817, 114},  {32818, 115},  {32819, 116},  {32820, 118},  {32821, 119},  {32822, 120},  {32823, 121},
    {32824, 122},  {32825, 127},  {32826, 128},  {32827, 129},  {32828, 130},  {32829, 131},  {32830, 132},
    {32831, 136},  {32832, 135},  {32833, 137},  {32834, 134},  {32835, 133},  {32836, 138},  {32837, 139},
    {32838, 140},  {32839, 700},  {32840, 150},  {32841, 701},  {32842, 702},  {32843, 703},  {32844, 704},
    {32845, 705},  {32846, 707},  {32847, 706},  {32848, 708},  {32849, 712},  {32850, 711},  {32851, 710},
    {32852, 709},  {32853, 803},  {32854, 556},  {32855, 555},  {32856, 807},  {32857, 804},  {32858, 551},
    {32859, 552},  {32860, 553},  {32861, 554},  {32862, 550},  {32863, 199},  {32864, 899},  {32865, 557},
    {32866, 558},  {32867, 559},  {32868, 714},  {32875, 805},  {32876, 806},  {32877, 750},  {32878, 1000},
    {32879, 1008}, {32880, 1007}, {32881, 1001}, {32882, 1002}, {32883, 1003}, {32884, 1004}, {32885, 1005},
    {32887, 1021}, {32888, 1011}, {32889, 1012}, {32890, 1014}, {32891, 1022}, {32892, 1023}, {32893, 1024},
    {32894, 1025}, {32895, 1026}, {32896, 1027}, {32897, 1028}, {32898, 1031}, {32899, 1032}, {32900, 1033},
    {32901, 1034}, {32902, 9991033}, {32903, 9991034}, {32904, 1051}, {32905, 1041},
};

// builder is handed to buildCompoundTemplate and rootId replaces the template's first library id.
// Command 32962, for example, builds the template of 32960 with 2035 as its root block.
struct CompoundEntry {
    UINT command;
    std::int32_t builder;  // the template built
    std::int32_t rootId;   // written into the record's entry 0; 0 keeps the template's own
};

// The commands whose template is not their own number, or whose root the command chooses: the
// MOS device models share two templates and differ in the root block.
constexpr CompoundEntry kCompoundExceptions[] = {
    {32960, 32960, 2033},
    {32961, 32961, 2034},
    {32962, 32960, 2035},
    {32963, 32961, 2036},
};
// Commands of the range without a menu item: they build nothing.
constexpr UINT kNoTemplate[] = {32939, 32940, 32946, 32948, 32949};

constexpr std::int32_t kCompoundId = 552, kInputBlockId = 553, kOutputBlockId = 554, kLabelId = 550, kPlotId = 3001;
constexpr const char* kCompoundLabel = "Субмодель ...";
constexpr int kBodePlotRowGap = 25;
// The request travels as a short, but onTerminalCommand compares only its low byte with
// kRemoveTerminal, so 255 counts as adding and 0 as removing.
constexpr short kAddTerminal = 255;
constexpr short kRemoveTerminal = 0;

// A shape without a caption matches nothing. The comparison is exact, including upper and lower
// case.
bool captionIs(const CShaTemplate* shape, const char* caption) {
    return shape->m_params.caption != nullptr && std::strcmp(shape->m_params.caption, caption) == 0;
}

// strncpy leaves the end open when the text fills the limit, so the last byte is set to zero by
// hand. Longer texts are cut, and a slot without a buffer is left alone. The buffer must hold
// kParamTextSize bytes.
void copyText(ParamValue& slot, const char* text) {
    if (slot.text == nullptr) return;
    std::strncpy(slot.text, text, kParamTextSize - 1);
    slot.text[kParamTextSize - 1] = '\0';
}

// Writes a template's value into parameter `prmIndex` (from 1) by the parameter's type.
void writeValue(CShaTemplate& shape, int prmIndex, const CmpValue& value) {
    ParamBlock& p = shape.m_params;
    // Template parameters count from 1 and values from 0. A number outside 1 to count is ignored,
    // so a table entry that doesn't fit the shape writes nothing.
    if (prmIndex < 1 || prmIndex > p.count || p.values == nullptr) return;
    ParamValue& slot = p.values[prmIndex - 1];
    // Shapes with raw numbers are handled before the type switch, because their values are plain
    // numbers whatever the rows say.
    if (p.flags & shaflag::RawNumbers) {
        slot.number = value.number;
        return;
    }
    switch (p.rows[prmIndex - 1].type) {
    case ParamType::Text:
        if (value.text != nullptr) copyText(slot, value.text);
        break;
    case ParamType::Choice:
        slot.integer = 0;
        // The index is a single byte, so only the low eight bits are kept: 3 stays 3, 256 would
        // become 0.
        slot.index = static_cast<std::uint8_t>(value.integer & 0xFF);
        break;
    case ParamType::Number: slot.number = value.number; break;
    case ParamType::Switch:
        slot.integer = 0;
        slot.flag = value.integer != 0 ? 1 : 0;
        break;
    case ParamType::Integer: slot.integer = value.integer; break;
    }
}

// Shape k (from 0) counted from the first shape of `level` along the creation chain.
CShaTemplate* nthShapeFrom(CSubspace* level, std::int32_t k) {
    // k is tested before it is lowered and runs on from one level to the next. With three shapes
    // in the first level and k = 4, k is 1 on entering the next level, whose second shape is
    // returned. A k beyond the last shape gives null.
    for (; level != nullptr; level = level->m_pNextCreated)
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape)
            if (k-- == 0) return s;
    return nullptr;
}

// The cell under the document's current point, where the menu was opened.
POINT menuCell(const CModelSpace& doc) {
    // Integer division drops the fraction towards zero: with a step of 8 and an origin of 16, x =
    // 45 gives (45 - 16) / 8 = cell 3. The step must not be zero.
    const int step = doc.m_cellStep;
    return {(doc.m_currentPoint.x - doc.m_originX) / step, (doc.m_currentPoint.y - doc.m_originY) / step};
}

}  // namespace

// ---- palette and templates ----

void CModelSpace::onPaletteCommand(UINT id) {
    const auto* entry = std::find_if(std::begin(kPalette), std::end(kPalette),
                                     [id](const PaletteEntry& e) { return e.command == id; });
    if (entry == std::end(kPalette)) return;
    const POINT cell = menuCell(*this);
    CShaTemplate* shape = addShape(entry->libId, cell.x, cell.y, kPlacementNotGiven, kSizeNotGiven);
    // Only a new compound goes on from here. It gets an input block, an output block and a label
    // inside; every other block is finished once placed.
    if (shape == nullptr || entry->libId != kCompoundId) return;
    CSubspace* inside = levelOf(shape);
    if (inside == nullptr) return;
    CSubspace* home = m_pShownLevel;
    // addShape takes no level, so the inside is made the shown level while its three shapes are
    // added, and home is shown again afterwards.
    showLevel(inside);
    addShape(kInputBlockId, 2, 9, kPlacementNotGiven, kSizeNotGiven);
    addShape(kOutputBlockId, 50, 9, kPlacementNotGiven, kSizeNotGiven);
    if (CShaTemplate* label = addShape(kLabelId, 1, 1, kPlacementNotGiven, kSizeNotGiven))
        if (label->m_params.count > 0 && label->m_params.rows[0].type == ParamType::Text)
            copyText(label->m_params.values[0], text::Utf8ToCp1251(kCompoundLabel).c_str());
    showLevel(home);
}

void CModelSpace::onCompoundCommand(UINT id) {
    if (id < cmd::FirstPaletteCompound || id > cmd::LastPaletteCompound) return;
    if (std::find(std::begin(kNoTemplate), std::end(kNoTemplate), id) != std::end(kNoTemplate)) return;
    // By default the command id is also the template number and the root stays as the template has
    // it. The exceptions table overrides both.
    CompoundEntry entry{id, static_cast<std::int32_t>(id), 0};
    for (const CompoundEntry& e : kCompoundExceptions)
        if (e.command == id) entry = e;
    CmpTemplatePtr built = buildCompoundTemplate(entry.builder);
    if (built == nullptr || built->nShapes < 1 || built->pLibId == nullptr) return;
    // The tables are constants shared by every record of the template: a chosen root goes into
    // a copy of the id table that this insertion owns.
    CCmpTemplate record = *built;
    // Declared outside the branch because record.pLibId may point into it until insertTemplate
    // returns.
    std::vector<std::int32_t> ids;
    if (entry.rootId != 0) {
        ids.assign(record.pLibId, record.pLibId + record.nShapes);
        ids[0] = entry.rootId;
        record.pLibId = ids.data();
    }
    const POINT cell = menuCell(*this);
    insertTemplate(record, cell.x, cell.y, record.pPlacement != nullptr ? record.pPlacement[0] : 0, 0);
}

// Entry 0 of the tables is the root, placed in the shown level; entries from 2 on are placed
// inside it, and entry 1 is passed over. Shapes must exist before wires can join them and before
// nthShapeFrom can find them as parameter targets, hence the order of the three stages.
void CModelSpace::insertTemplate(const CCmpTemplate& t, int column, int row, int placement, int size) {
    if (t.nShapes < 1 || t.pLibId == nullptr) return;
    CSubspace* home = m_pShownLevel;
    CShaTemplate* root = addShape(t.pLibId[0], column, row, placement, size);
    CSubspace* inside = levelOf(root);
    if (inside == nullptr) {
        showLevel(home);
        return;
    }
    showLevel(inside);
    if (t.pXPos != nullptr && t.pYPos != nullptr)
        for (std::int32_t i = 2; i < t.nShapes; ++i)
            addShape(t.pLibId[i], t.pXPos[i], t.pYPos[i], t.pPlacement != nullptr ? t.pPlacement[i] : 0, 0);
    showLevel(inside);
    // The four tables describe each wire together, so no wires are added if one of them is absent.
    if (t.pOShpIX != nullptr && t.pOutIX != nullptr && t.pInpIX != nullptr && t.pIShaIX != nullptr)
        for (std::int32_t w = 0; w < t.nWires; ++w) addWire(t.pOShpIX[w], t.pOutIX[w], t.pInpIX[w], t.pIShaIX[w], false);
    if (t.pTarget != nullptr && t.pValue != nullptr) {
        for (std::int32_t k = 0; k < t.nParams; ++k) {
            // Ordinal 1 is the root and 2 the first shape inside, so ordinal 5 asks nthShapeFrom
            // for k = 3, the fourth shape. Zero and negative ordinals have no target and are
            // skipped.
            const std::int32_t ordinal = t.pTarget[k].ordinal;
            CShaTemplate* target = ordinal == 1 ? root : ordinal > 1 ? nthShapeFrom(inside, ordinal - 2) : nullptr;
            if (target != nullptr) writeValue(*target, t.pTarget[k].prmIndex, t.pValue[k]);
        }
    }
    showLevel(home);
}

// ---- shape commands ----

void CModelSpace::onShapeCommand(UINT id) {
    CShaTemplate* shape = m_pContextShape;
    if (shape == nullptr) return;
    std::vector<CShaTemplate*> targets;
    // A command on a selected shape applies to the whole selection of the shown level; on an
    // unselected one it applies to that shape alone and ignores the selection. The targets are
    // collected first because deleting while walking the chain would break the walk.
    if (shape->m_selected) {
        for (CShaTemplate* s = m_pShownLevel->m_pFirstShape; s != nullptr; s = s->m_pNextShape)
            if (s->m_selected) targets.push_back(s);
    } else {
        targets.push_back(shape);
    }
    for (CShaTemplate* s : targets) {
        switch (id) {
        // deleteShape takes the shape's wires in every level and a container's inside with it.
        case cmd::ShapeDelete: deleteShape(s); break;
        case cmd::ShapeFlip: s->m_flip = !s->m_flip; break;
        // Orientation moves in steps of two modulo 8, so 6 goes back to 0, and an even value stays
        // even and an odd one odd.
        case cmd::ShapeRotate: s->m_orientation = static_cast<std::uint8_t>((s->m_orientation + 2) % 8); break;
        default: return;
        }
    }
}

// ---- terminals ----

void CModelSpace::removeTerminalWires(CSubspace* level, bool inputSide, const CShaTemplate* shape, int pin) {
    if (level == nullptr) return;
    CWire* prev = nullptr;
    for (CWire* w = level->m_pFirstWire; w != nullptr;) {
        // The successor is read before unlinkWire can take the wire away. prev moves on only past
        // wires that stay, so it remains the predecessor that unlinkWire needs.
        CWire* next = w->m_pNext;
        const bool ours = (inputSide ? w->m_pDestination : w->m_pSource) == shape;
        std::int16_t& number = inputSide ? w->m_input : w->m_output;
        if (ours && number == pin) {
            unlinkWire(w, prev, level);
        } else {
            // Wires on higher pins move down to close the gap: removing pin 2 unlinks its wires
            // and turns pin 3 into pin 2, while pin 1 is unchanged.
            if (ours && number > pin) --number;
            prev = w;
        }
        w = next;
    }
}

void CModelSpace::onTerminalCommand(short request) {
    CShaTemplate* shape = m_pHoveredShape;
    if (shape == nullptr || (HoverMode != hover::OutputPin && HoverMode != hover::InputPin)) return;
    const bool inputSide = HoverMode == hover::InputPin;
    const int pin = m_pin;
    if (pin < 1 || pin > (inputSide ? shape->m_inputs : shape->m_outputs)) return;  // gone since the hover
    const bool removing = (request & 0xFF) == kRemoveTerminal;
    CSubspace* shown = m_pShownLevel;
    // changeTerminals receives the address of count, and the same variable is then tested and
    // passed on to the matching shape, so the order of those calls matters.
    short count = request;

    if (captionIs(shape, "Compound")) {
        CSubspace* inside = levelOf(shape);
        if (inside == nullptr) return;
        // A compound's inputs appear inside as outputs of its sTerminal, and its outputs as inputs
        // of its dTerminal. That is why the side is inverted for the inner block.
        const char* blockCaption = inputSide ? "sTerminal" : "dTerminal";
        CShaTemplate* block = inside->m_pFirstShape;
        while (block != nullptr && !captionIs(block, blockCaption)) block = block->m_pNextShape;
        if (block == nullptr) return;
        if (removing) removeTerminalWires(shown, inputSide, shape, pin);
        shape->changeTerminals(inputSide, &count);
        // With no terminals left on this side the inner block goes altogether, and deleteShape
        // removes its wires, so they need no separate renumbering.
        if (count == 0) {
            showLevel(inside);
            deleteShape(block);
            showLevel(shown);
            return;
        }
        if (removing) removeTerminalWires(inside, !inputSide, block, pin);
        block->changeTerminals(!inputSide, &count);
        return;
    }

    if (captionIs(shape, "sTerminal") || captionIs(shape, "dTerminal")) {
        // The same change seen from inside: the compound that owns this level must follow, and its
        // wires lie in the parent level. In a level without an owner only the terminal block
        // changes.
        CShaTemplate* owner = shown->m_pOwner;
        if (removing) {
            removeTerminalWires(shown, inputSide, shape, pin);
            if (owner != nullptr) removeTerminalWires(shown->m_pParent, !inputSide, owner, pin);
        }
        shape->changeTerminals(inputSide, &count);
        if (owner != nullptr) owner->changeTerminals(!inputSide, &count);
        return;
    }

    // Wires are removed and renumbered before the terminal count changes, while pin still refers
    // to the old numbering.
    if (removing) removeTerminalWires(shown, inputSide, shape, pin);
    shape->changeTerminals(inputSide, &count);
}

// ---- frequency-response plots ----

std::int32_t CModelSpace::createFrequencyPlots(bool bode) {
    const POINT cell = menuCell(*this);
    CShaTemplate* first = addShape(kPlotId, cell.x, cell.y, kPlacementNotGiven, kSizeNotGiven);
    if (bode) addShape(kPlotId, cell.x, cell.y + kBodePlotRowGap, kPlacementNotGiven, kSizeNotGiven);
    // The cast gives null both for a failed addShape and for another kind of shape, and the result
    // is then 0. For a Bode pair only the first plot's id is returned.
    const auto* plot = dynamic_cast<const CLibSha_805*>(first);
    return plot != nullptr ? plot->m_serverId : 0;
}

// ---- the control's command handlers ----

void CQ7_Blockpad::OnPaletteBlock(UINT id) {
    // Clearing the flag makes the next Start or ByStep rebuild the kernel model, and makes Resume
    // show its notice. It is cleared even if the command then changes nothing.
    m_pDocument->m_bModelBuilt = false;
    m_pDocument->onPaletteCommand(id);
    FireViewChange();
}

void CQ7_Blockpad::OnPaletteCompound(UINT id) {
    m_pDocument->m_bModelBuilt = false;
    m_pDocument->onCompoundCommand(id);
    FireViewChange();
}

void CQ7_Blockpad::OnShapeDelete() {
    m_pDocument->m_bModelBuilt = false;
    m_pDocument->onShapeCommand(cmd::ShapeDelete);
    FireViewChange();
}

// m_bModelBuilt stays as it is, since flip and orientation are not among the blocks, wires and
// parameters that buildKernelModel sends.
void CQ7_Blockpad::OnShapeFlipRotate(UINT id) {
    m_pDocument->onShapeCommand(id);
    FireViewChange();
}

void CQ7_Blockpad::OnAddTerminal() {
    m_pDocument->m_bModelBuilt = false;
    m_pDocument->onTerminalCommand(kAddTerminal);
    FireViewChange();
}

void CQ7_Blockpad::OnRemoveTerminal() {
    // Removing a terminal can drop wires and shift pin numbers that were already sent to the
    // kernel, so the built model no longer matches the drawing.
    m_pDocument->m_bModelBuilt = false;
    m_pDocument->onTerminalCommand(kRemoveTerminal);
    FireViewChange();
}
