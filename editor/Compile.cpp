#include "editor/Compile.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "kernel/IQ7_Numcore.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "shapes/Catalogue.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/ShaTemplate.h"

const std::int32_t g_intMethodCodes[20] = {ERK11,    ERK22a,   ERK22b,   ERK32a,   ERK33a,   ERK33b,   ERK44a,
                                           ERK44b,   ERK65a,   EDIRK23a, EDIRK32a, EDIRK43a, EDIRK43b, EDIRK64a,
                                           DIRK12,   DIRK11,   DIRK22a,  DIRK33a,  DIRK43a,  DIRK23a};

const char* const kResumeChangedText =
    "Либо модель, либо свойства симуляции изменены вами.\nИзменения вступят в силу при перезапуске симуляции.";
const char* const kResumeChangedCaption = "Blockpad";

namespace {

// The kinds the compiler looks through, by library id.
constexpr std::int32_t kOscilloscope = 805;
constexpr std::int32_t kMeter = 806;
constexpr std::int32_t kSlider = 750;
constexpr std::int32_t kSourceTerminal = 553;  // "sTerminal": a compound's input seen from inside
constexpr std::int32_t kDrainTerminal = 554;   // "dTerminal": a compound's outputs seen from inside
constexpr std::int32_t kUserVarWriter = 555;
constexpr std::int32_t kUserVarReader = 556;
constexpr std::int32_t kNodeRefWriter = 557;
constexpr std::int32_t kNodeRefReader = 558;
constexpr std::int32_t kTerminalRef = 559;     // "rTmnlRef": a pin of the enclosing device model
constexpr std::int32_t kNodeMinus = 1008;      // "Node-": its output is the pin after the one it names

// Names of variables and node references compare over the text buffer's length.
constexpr std::size_t kNameCompareMax = 135;

// Settings holder values, by their 1-based number.
enum Setting : unsigned {
    TimeStep = 1, TimeStart, TimeEnd, AutoRestart, RetainState, Transient, IntMethod, ImplSolverChoice,
    ErrTolerance, MaxIterCount, RadHz, RandomSeed
};

// Visibility choices of variables and node references.
constexpr int kGlobal = 0;
constexpr int kHierarchical = 1;
constexpr int kLocal = 2;

bool isBlock(const CShaTemplate* s) { return (s->m_params.flags & shaflag::KernelBlock) != 0; }
std::int32_t kindOf(const CShaTemplate* s) { return s->m_pDesc->libId; }

// The server id an instrument shape read from its hosted server, 0 while none reported one.
std::int32_t serverIdOf(const CShaTemplate* s) {
    if (auto* o = dynamic_cast<const CLibSha_805*>(s)) return o->m_serverId;
    if (auto* m = dynamic_cast<const CLibSha_806*>(s)) return m->m_serverId;
    if (auto* k = dynamic_cast<const CLibSha_750*>(s)) return k->m_serverId;
    return 0;
}

// The parameter after which an instrument sends its server id, and the id's own number.
bool serverIdSlot(std::int32_t kind, unsigned& after, short& slot) {
    switch (kind) {
    case kOscilloscope: after = 3; slot = 4; return true;
    case kMeter: after = 5; slot = 6; return true;
    case kSlider: after = 6; slot = 7; return true;
    default: return false;
    }
}

// Text parameter 1 of a reference (its name), or null.
const char* referenceName(const CShaTemplate* s) {
    const ParamBlock& p = s->m_params;
    if (p.count < 1 || p.rows == nullptr || p.rows[0].type != ParamType::Text) return nullptr;
    return p.values[0].text;
}

// Choice parameter 2 of a reference (its visibility index), or -1.
int referenceVisibility(const CShaTemplate* s) {
    const ParamBlock& p = s->m_params;
    if (p.count < 2 || p.rows == nullptr || p.rows[1].type != ParamType::Choice) return -1;
    return p.values[1].index;
}

bool sameName(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strncmp(a, b, kNameCompareMax) == 0;
}

// A parameter value as the kernel takes it; false for texts, which are not sent.
bool kernelValue(const CShaTemplate* s, unsigned k, double& value) {
    const ParamBlock& p = s->m_params;
    const ParamValue& v = p.values[k];
    if (p.flags & shaflag::RawNumbers) {
        value = v.number;
        return true;
    }
    const CLibParamDesc* row = paramRow(*s->m_pDesc, k);
    if (row == nullptr) return false;
    switch (row->type) {
    case ParamType::Text: return false;
    case ParamType::Choice: value = v.index + 1.0; return true;
    case ParamType::Number: value = v.number; return true;
    case ParamType::Switch: value = v.flag != 0 ? 1.0 : 0.0; return true;
    case ParamType::Integer: value = v.integer; return true;
    }
    return false;
}

}  // namespace

std::int16_t saturatedShort(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::trunc(value));
}

void CModelSpace::sendSimProp() {
    if (m_pKernel == nullptr || m_pSimParams == nullptr || m_pSimParams->count < RandomSeed) return;
    const ParamValue* v = m_pSimParams->values;
    auto at = [v](Setting n) -> const ParamValue& { return v[n - 1]; };
    const unsigned method = at(IntMethod).index;
    const std::int32_t code = method < std::size(g_intMethodCodes) ? g_intMethodCodes[method] : 0;
    const BYTE mode = static_cast<BYTE>((at(AutoRestart).flag != 0 ? 1 : 0) + (at(RetainState).flag != 0 ? 2 : 0) +
                                        (at(Transient).flag != 0 ? 4 : 0));
    // The implicit solver is always Newton, whatever the settings' choice says.
    m_pKernel->setSimProp(at(TimeStart).number, at(TimeEnd).number, at(TimeStep).number,
                          static_cast<Metod_1s_Enum>(code), mode, at(RadHz).index != 0 ? VARIANT_TRUE : VARIANT_FALSE,
                          saturatedShort(at(RandomSeed).number), Newton, saturatedShort(at(MaxIterCount).number),
                          at(ErrTolerance).number);
    m_bSimPropSent = true;
}

void CModelSpace::buildKernelModel() {
    if (m_pKernel == nullptr) return;
    // Blocks: the kernel numbers them 1, 2, 3 ... in call order, and so does the shape's slot.
    std::int32_t count = 0;
    for (CSubspace* l = m_pRootLevel; l != nullptr; l = l->m_pNextCreated)
        for (CShaTemplate* s = l->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            if (!isBlock(s)) continue;
            int id = 0;
            short inputs = 0, outputs = 0, parameters = 0;
            s->getBlockSpec(id, inputs, outputs, parameters);
            m_pKernel->createBlock(static_cast<LibBlocksEnum>(id), inputs, outputs, parameters);
            s->m_blockNumber = ++count;
        }
    // Wires that end at a block; their signal comes from a block directly or through the
    // drawing's pass-through shapes. Wires into those shapes are reached from the other side.
    for (CSubspace* l = m_pRootLevel; l != nullptr; l = l->m_pNextCreated)
        for (CWire* w = l->m_pFirstWire; w != nullptr; w = w->m_pNext) {
            CShaTemplate* to = w->m_pDestination;
            if (!isBlock(to)) continue;
            CShaTemplate* from = w->m_pSource;
            std::int32_t output = w->m_output;
            if (!isBlock(from)) {
                CSubspace* level = l;
                resolveSource(from, output, level);
                if (from == nullptr) continue;
            }
            m_pKernel->createWire(from->m_blockNumber, static_cast<SHORT>(output), w->m_input, to->m_blockNumber);
        }
    // Parameters, texts left out; an instrument's server id goes in after its last own one.
    for (CSubspace* l = m_pRootLevel; l != nullptr; l = l->m_pNextCreated)
        for (CShaTemplate* s = l->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            if (!isBlock(s)) continue;
            unsigned after = 0;
            short slot = 0;
            const bool instrument = (s->m_params.flags & shaflag::Instrument) && serverIdSlot(kindOf(s), after, slot);
            for (unsigned k = 0; k < s->m_params.count; ++k) {
                double value = 0;
                if (!kernelValue(s, k, value)) continue;
                m_pKernel->setBlkParam(s->m_blockNumber, static_cast<SHORT>(k + 1), value);
                if (instrument && k + 1 == after)
                    m_pKernel->setBlkParam(s->m_blockNumber, slot, static_cast<double>(serverIdOf(s)));
            }
        }
    m_bModelBuilt = true;
}

bool CModelSpace::followWire(CShaTemplate*& shape, std::int32_t& pin, const CSubspace* level) const {
    if (level == nullptr) return false;
    for (const CWire* w = level->m_pFirstWire; w != nullptr; w = w->m_pNext)
        if (w->m_pDestination == shape && w->m_input == pin) {
            shape = w->m_pSource;
            pin = w->m_output;
            return true;
        }
    return false;
}

bool CModelSpace::findWriterByName(CShaTemplate*& shape, std::int32_t& pin, CSubspace*& level, int visibility,
                                   const char* name, std::int32_t writerId) const {
    // The first wire of `in` into input 1 of a matching writer.
    auto search = [&](CSubspace* in) {
        for (const CWire* w = in->m_pFirstWire; w != nullptr; w = w->m_pNext) {
            const CShaTemplate* d = w->m_pDestination;
            if (w->m_input != 1 || kindOf(d) != writerId || referenceVisibility(d) != visibility ||
                !sameName(referenceName(d), name))
                continue;
            shape = w->m_pSource;
            pin = w->m_output;
            level = in;
            return true;
        }
        return false;
    };
    switch (visibility) {
    case kLocal: return level != nullptr && search(level);
    case kHierarchical:
        for (CSubspace* l = level; l != nullptr; l = l->m_pParent)
            if (search(l)) return true;
        return false;
    case kGlobal:
        for (CSubspace* l = m_pRootLevel; l != nullptr; l = l->m_pNextCreated)
            if (search(l)) return true;
        return false;
    default: return false;  // only a script can set such an index
    }
}

void CModelSpace::resolveSource(CShaTemplate*& shape, std::int32_t& pin, CSubspace*& level) const {
    // Pass-through shapes wired into each other never reach a block: a walk that comes back to
    // a shape, pin and level it has passed ends without a source.
    std::vector<std::tuple<const CShaTemplate*, std::int32_t, const CSubspace*>> passed;
    auto noSource = [&] { shape = nullptr; };
    while (shape != nullptr && !isBlock(shape)) {
        const auto here = std::make_tuple(static_cast<const CShaTemplate*>(shape), pin, static_cast<const CSubspace*>(level));
        for (const auto& p : passed)
            if (p == here) return noSource();
        passed.push_back(here);

        const std::int32_t kind = kindOf(shape);
        if (shape->m_params.flags & shaflag::Container) {
            // Out of a compound: its drain terminal's input of the same number, inside.
            CSubspace* inside = levelOf(shape);
            if (inside == nullptr) return noSource();
            CShaTemplate* drain = nullptr;
            for (CShaTemplate* s = inside->m_pFirstShape; s != nullptr && drain == nullptr; s = s->m_pNextShape)
                if (kindOf(s) == kDrainTerminal) drain = s;
            if (drain == nullptr) return noSource();
            level = inside;
            shape = drain;
        } else if (kind == kSourceTerminal || kind == kTerminalRef) {
            // Into the enclosing level: the owner's input. A terminal the palette put into the
            // root level has no owner and so no source.
            if (level == nullptr || level->m_pOwner == nullptr) return noSource();
            if (kind == kSourceTerminal) {
                pin += level->m_pOwner->getCustomPinCount();
            } else {
                const ParamBlock& p = shape->m_params;
                if (p.count < 1 || p.rows == nullptr || p.rows[0].type != ParamType::Integer) return noSource();
                pin = p.values[0].integer;
            }
            shape = level->m_pOwner;
            level = level->m_pParent;
        } else if (kind == kUserVarReader || kind == kNodeRefReader) {
            const std::int32_t writer = kind == kUserVarReader ? kUserVarWriter : kNodeRefWriter;
            if (!findWriterByName(shape, pin, level, referenceVisibility(shape), referenceName(shape), writer))
                return noSource();
            continue;
        } else if (kind == kNodeMinus) {
            ++pin;
        }
        if (!followWire(shape, pin, level)) return noSource();
    }
}

void CModelSpace::breakSimulation() {
    if (m_pKernel != nullptr) m_pKernel->Break();
}

void runSimulationCommand(CModelSpace& document, unsigned id, std::uint8_t menuState, HWND owner) {
    IQ7_Numcore* kernel = document.m_pKernel;
    if (kernel == nullptr) return;
    // The state after RunIn(5): the kernel is suspended and would refuse new settings.
    constexpr std::uint8_t kSuspendedState = simmenu::Start | simmenu::ByStep | simmenu::Resume | simmenu::Break;
    switch (id) {
    case cmd::SimStart:
    case cmd::SimByStep:
        // A changed drawing, or settings the suspended kernel would refuse, mean everything
        // again; settings alone are sent alone; nothing changed, nothing is sent.
        if (!document.m_bModelBuilt || (!document.m_bSimPropSent && menuState == kSuspendedState)) {
            kernel->ReInitKernel();
            document.sendSimProp();
            document.buildKernelModel();
        } else if (!document.m_bSimPropSent) {
            document.sendSimProp();
        }
        if (id == cmd::SimStart)
            kernel->ReStart();
        else
            kernel->ByStep();
        break;
    case cmd::SimResume:
        // Resume never recompiles: the changes wait for the next Start, as the box says.
        if (!document.m_bModelBuilt || !document.m_bSimPropSent)
            MessageBoxA(owner, text::Utf8ToCp1251(kResumeChangedText).c_str(),
                        text::Utf8ToCp1251(kResumeChangedCaption).c_str(), MB_OK | MB_ICONINFORMATION);
        kernel->Resume();
        break;
    default: break;
    }
}
