// The export of the diagram to the control's event sinks and the frequency-response command.
//
// The export is the control's only way of saving: a host listens to _IQ7_BlockpadEvents and
// restores the diagram by calling addShape, addWire and setShpParam with what it received, in
// the order received. Levels go breadth first, which is the order in which the replay creates
// them; every level after the root is opened by a separator (LIBID 0), an empty one too, since
// the replay's separator moves exactly one level on along its creation chain: leaving the
// separator of an empty level out would put the next level's shapes into the empty one.
//
// The numbers in the stream address the document from its root, so a replay rebuilds the
// diagram in an empty control; into a document that already has shapes it appends the shapes
// to the shown level and the wires and parameters land by the document's own numbering.
//
// Threads: the control's thread; the events go synchronously to every sink connected at the
// moment of each event (a sink that fails or unadvises does not stop the others).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/ModelSpace.h"
#include "editor/ParamDialog.h"
#include "editor/Q7_Blockpad.h"
#include "kernel/IQ7_Numcore.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/ShaTemplate.h"

namespace {

constexpr int kMethodSetting = 7;
constexpr SHORT kFreqSettingOffset = 20;

constexpr const char* kStartFrequencyText =
    "Начальная частота используется\nдля определения первой декады.\nУкажите число большее нуля.";
constexpr const char* kFreqCaption = "Blockpad";

// The Analyze words that frame a command, and the frequency-response command's code.
constexpr LONG kAnalyzeStart = 898989898;
constexpr LONG kAnalyzeExecute = 989898989;
constexpr LONG kFrequencyResponseCommand = 2;
constexpr LONG kUnusedWord = 1;

// The frequency-response settings by position (0-based) in their block.
enum FreqSetting : unsigned { TypeFR, ScaleK, ScaleFreq, IFreq, AmntDecade, PtsPerDec, Simo1, Simo2, UptoDB, FreqSettingCount };
constexpr std::uint8_t kBode = 0;
constexpr std::uint8_t kNyquistFedosov = 2;

constexpr auto i4 = VariantI4;
constexpr auto i2 = VariantI2;
constexpr auto r8 = VariantR8;

// Slot k of a block as the value setShpParam takes back; a text as a new BSTR (the caller
// frees it) with its line-break marks as they are stored.
VARIANT valueOf(const ParamBlock& block, unsigned k) {
    const ParamValue& slot = block.values[k];
    if (block.flags & shaflag::RawNumbers) return r8(slot.number);
    switch (block.rows[k].type) {
    case ParamType::Text: {
        const std::u16string wide = text::Cp1251ToUtf16(slot.text != nullptr ? slot.text : "");
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
        return r;
    }
    case ParamType::Choice: return i4(slot.index);
    case ParamType::Number: return r8(slot.number);
    case ParamType::Switch: return i4(slot.flag != 0 ? 1 : 0);
    case ParamType::Integer: return i4(slot.integer);
    }
    return i4(0);
}

// A real as a 32-bit word: truncated toward zero and saturated; NaN gives 0.
LONG truncatedWord(double x) {
    if (std::isnan(x)) return 0;
    if (x <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (x >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<LONG>(x);
}

// The plot shape's server id, 0 for anything else.
std::int32_t plotId(const CShaTemplate* shape) {
    const auto* plot = dynamic_cast<const CLibSha_805*>(shape);
    return plot != nullptr ? plot->m_serverId : 0;
}

}  // namespace

void CModelSpace::orderSubspacesForExport() {
    // Each container's level found once, so that the order costs one pass over the tree.
    std::unordered_map<const CShaTemplate*, CSubspace*> owned;
    for (CSubspace* level = m_pRootLevel->m_pNextCreated; level != nullptr; level = level->m_pNextCreated)
        if (level->m_pOwner != nullptr) owned.emplace(level->m_pOwner, level);
    CSubspace* tail = m_pRootLevel;
    tail->m_pNextExported = nullptr;
    for (CSubspace* level = m_pRootLevel; level != nullptr; level = level->m_pNextExported) {
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            if (!(s->m_params.flags & shaflag::Container)) continue;
            const auto it = owned.find(s);
            if (it == owned.end()) continue;
            tail->m_pNextExported = it->second;
            tail = it->second;
            tail->m_pNextExported = nullptr;
        }
    }
}

void CQ7_Blockpad::OnComExport() {
    CModelSpace& doc = *m_pDocument;
    auto fire = [this](DISPID id, std::vector<VARIANT> args) { events_.fire(id, args); };
    auto fireParam = [this](LONG shape, SHORT index, VARIANT value) {
        events_.fire(DISPID_BlockpadEvents_onSinkShpParam, {i4(shape), i2(index), value});
        VariantClear(&value);
    };

    fire(DISPID_BlockpadEvents_onCommand, {i4(kExportBegins), i4(0), i4(0)});
    doc.orderSubspacesForExport();

    LONG number = 0;
    for (CSubspace* level = doc.m_pRootLevel; level != nullptr; level = level->m_pNextExported) {
        if (level != doc.m_pRootLevel) fire(DISPID_BlockpadEvents_onSinkShape, {i4(0), i4(0), i4(0), i4(0), i4(0)});
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            int id = 0, column = 0, row = 0, a = 0, b = 0;
            s->getPlacement(id, column, row, a, b);
            s->m_blockNumber = ++number;
            fire(DISPID_BlockpadEvents_onSinkShape, {i4(id), i4(column), i4(row), i4(a), i4(b)});
        }
    }

    for (CSubspace* level = doc.m_pRootLevel; level != nullptr; level = level->m_pNextExported)
        for (const CWire* w = level->m_pFirstWire; w != nullptr; w = w->m_pNext)
            fire(DISPID_BlockpadEvents_onSinkWire, {i4(w->m_pSource->m_blockNumber), i2(w->m_output), i2(w->m_input),
                                                    i4(w->m_pDestination->m_blockNumber)});

    if (const ParamBlock* sim = doc.m_pSimParams; sim != nullptr && sim->values != nullptr)
        for (unsigned k = 0; k < sim->count; ++k) {
            const SHORT index = static_cast<SHORT>(k + 1);
            if (index == kMethodSetting)
                fireParam(0, index, i4(intMethodCodeAt(sim->values[k].index)));
            else
                fireParam(0, index, valueOf(*sim, k));
        }
    if (const ParamBlock* freq = doc.m_pFreqParams; freq != nullptr && freq->values != nullptr)
        for (unsigned k = 0; k < freq->count; ++k)
            fireParam(0, static_cast<SHORT>(kFreqSettingOffset + k + 1), valueOf(*freq, k));

    for (CSubspace* level = doc.m_pRootLevel; level != nullptr; level = level->m_pNextExported)
        for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            const ParamBlock& p = s->m_params;
            if (p.values == nullptr) continue;
            for (unsigned k = 0; k < p.count; ++k) fireParam(s->m_blockNumber, static_cast<SHORT>(k + 1), valueOf(p, k));
        }

    fire(DISPID_BlockpadEvents_onCommand, {i4(kExportEnds), i4(0), i4(number)});
}

void CQ7_Blockpad::OnFrequencyResponse() {
    CModelSpace& doc = *m_pDocument;
    IQ7_Numcore* kernel = doc.m_pKernel;
    // Without a kernel there is nothing to sweep: say so the way Model Info does, place nothing.
    if (kernel == nullptr) {
        OnModelInfo();
        return;
    }
    ParamBlock* settings = doc.m_pFreqParams;
    if (settings == nullptr || settings->values == nullptr || settings->count < FreqSettingCount) return;
    if (CParamDialogTemplate().run(nullptr, m_hWnd, settings) != 1) return;

    const ParamValue* v = settings->values;
    const double iFreq = v[IFreq].number;
    if (!(iFreq > 0)) {
        MessageBoxA(m_hWnd, text::Utf8ToCp1251(kStartFrequencyText).c_str(), kFreqCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }

    const std::uint8_t type = v[TypeFR].index;
    CShaTemplate* before = doc.m_pShownLevel->m_pLastShape;
    const std::int32_t first = doc.createFrequencyPlots(type == kBode);
    // The second plot's own id: the one right after the first only while both could join
    // the registry of oscilloscopes.
    LONG second = static_cast<LONG>(std::min<long long>(static_cast<long long>(first) + 1, INT32_MAX));
    if (type == kBode) {
        const CShaTemplate* plot = before != nullptr ? before->m_pNextShape : doc.m_pShownLevel->m_pFirstShape;
        second = plot != nullptr ? plotId(plot->m_pNextShape) : 0;
    }
    FireViewChange();

    const LONG flags = (v[ScaleFreq].index != 0 ? 1 : 0) | (v[ScaleK].index != 0 ? 2 : 0) |
                       (type != kBode ? 4 : 0) | (type == kNyquistFedosov ? 8 : 0);
    const LONG words[] = {
        kAnalyzeStart,
        kFrequencyResponseCommand,
        truncatedWord(std::floor(std::log10(iFreq) + 0.5)),
        truncatedWord(v[PtsPerDec].number),
        v[AmntDecade].integer,
        flags,
        truncatedWord(v[UptoDB].number),
        kUnusedWord,
        static_cast<LONG>(v[Simo1].index) * 16 + v[Simo2].index,
        first,
        second,
        kAnalyzeExecute,
    };
    for (LONG word : words) kernel->put_Analyze(word);
}
