// What the export tests share: a sink that records the control's export events, a control in
// a host window that replays them, and the seeded random diagrams of the round-trip tests.
#pragma once

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "modules/Tolmaro3/menus.h"
#include "pad_fixture.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/text/codepage.h"
#include "shapes/ShaTemplate.h"

namespace exporttest {

// One received event, its arguments kept (texts copied).
struct Event {
    DISPID id;
    std::vector<CComVariant> args;
};

inline std::string show(const VARIANT& v) {
    char buf[64];
    switch (v.vt) {
    case VT_I4: std::snprintf(buf, sizeof buf, "I4:%ld", static_cast<long>(v.lVal)); return buf;
    case VT_I2: std::snprintf(buf, sizeof buf, "I2:%d", v.iVal); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8:%.17g", v.dblVal); return buf;
    case VT_BSTR:
        return "BSTR:" + text::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)));
    default: std::snprintf(buf, sizeof buf, "vt%d", v.vt); return buf;
    }
}

inline std::string show(const Event& e) {
    static const char* names[] = {"?", "cmd", "shape", "wire", "param"};
    std::string s = names[e.id >= 1 && e.id <= 4 ? e.id : 0];
    s += "(";
    for (std::size_t i = 0; i < e.args.size(); ++i) s += (i ? "," : "") + show(e.args[i]);
    return s + ")";
}

// A sink on the control's _IQ7_BlockpadEvents that records every event; `onEvent`, when set,
// runs after the recording and gives the handler's result.
struct Recorder {
    explicit Recorder(IUnknown* control) : source(control) {
        sink = FunctionDispatch::create();
        sink->AddRef();
        sink->alsoAnswers(DIID__IQ7_BlockpadEvents);
        for (DISPID id = 1; id <= 4; ++id)
            sink->add(id, "e" + std::to_string(id), [this, id](WORD, std::vector<VARIANT>& args, VARIANT*) {
                Event e{id, {}};
                for (VARIANT& a : args) e.args.emplace_back(a);
                events.push_back(std::move(e));
                return onEvent ? onEvent(events.back()) : S_OK;
            });
        EXPECT_EQ(AtlAdvise(source, static_cast<IDispatch*>(sink), DIID__IQ7_BlockpadEvents, &cookie), S_OK);
    }
    ~Recorder() {
        if (cookie != 0) AtlUnadvise(source, DIID__IQ7_BlockpadEvents, cookie);
        sink->Release();
    }
    void unadvise() {
        AtlUnadvise(source, DIID__IQ7_BlockpadEvents, cookie);
        cookie = 0;
    }
    std::vector<std::string> stream() const {
        std::vector<std::string> out;
        for (const Event& e : events) out.push_back(show(e));
        return out;
    }
    IUnknown* source;
    FunctionDispatch* sink = nullptr;
    DWORD cookie = 0;
    std::vector<Event> events;
    std::function<HRESULT(const Event&)> onEvent;
};

// A control in a host window; the test's registration decides whether it finds a kernel.
struct Ctl {
    Ctl() {
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        host = makeHost();
        RECT rc{0, 0, 400, 300};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~Ctl() {
        pad()->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    IQ7_Blockpad* pad() const { return static_cast<IQ7_Blockpad*>(control); }
    IUnknown* unknown() const { return static_cast<IQ7_Blockpad*>(control); }
    CModelSpace& doc() { return *control->document(); }
    void command(UINT id) { SendMessage(window, WM_COMMAND, id, 0); }
    std::vector<std::string> exportStream() {
        Recorder r(unknown());
        command(cmd::ComExport);
        return r.stream();
    }
    // Replays a received stream through the control's automation interface.
    void replay(const std::vector<Event>& events) {
        for (const Event& e : events) {
            if (e.id == DISPID_BlockpadEvents_onCommand) continue;
            const DISPID method = e.id == DISPID_BlockpadEvents_onSinkShape ? DISPID_Blockpad_addShape
                                  : e.id == DISPID_BlockpadEvents_onSinkWire ? DISPID_Blockpad_addWire
                                                                             : DISPID_Blockpad_setShpParam;
            std::vector<VARIANT> args(e.args.begin(), e.args.end());
            ASSERT_EQ(DispInvoke(pad(), method, DISPATCH_METHOD, args, nullptr), S_OK);
        }
    }
    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};

inline std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

inline VARIANT vI4(LONG v) { VARIANT r; VariantInit(&r); r.vt = VT_I4; r.lVal = v; return r; }
inline VARIANT vR8(double v) { VARIANT r; VariantInit(&r); r.vt = VT_R8; r.dblVal = v; return r; }
// A text value from UTF-8; the caller clears it.
inline VARIANT vText(const char* utf8) { VARIANT r; VariantInit(&r); r.vt = VT_BSTR; r.bstrVal = SysAllocStringUtf8(utf8); return r; }

// A random diagram built through the automation interface as a script would, levels entered
// by separators in creation order (not breadth first).
inline void buildRandom(Ctl& c, std::mt19937& rng) {
    IQ7_Blockpad* pad = c.pad();
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const LONG kinds[] = {700, 100, 101, 128, 951, 552, 552, 2001, 805, 806, 550, 714, 129, 1000, 9991033};
    const int shapes = 6 + pick(30);
    for (int i = 0; i < shapes; ++i) {
        if (pick(5) == 0) pad->addShape(0, 0, 0, kAddShapeWord1Default, kAddShapeWord2Default);
        if (pick(7) == 0) pad->setShpParam(0, 0, vI4(0));  // back to the root
        const LONG id = kinds[pick(static_cast<int>(std::size(kinds)))];
        const LONG turn = 2 * pick(4) + pick(2);  // orientation code and flip
        LONG a = turn;
        if (id == 101) a |= (2 + pick(4)) << 8;   // Summator with extra inputs
        LONG b = kAddShapeWord2Default;
        if (id == 805 || id == 806) b = ((8 + pick(20)) << 8) | (14 + pick(30));
        pad->addShape(id, pick(40), pick(40), a, b);
    }
    // Wires inside each level, between its own shapes (numbers as the document counts them).
    std::vector<std::vector<int>> numbers;
    int n = 0;
    for (CSubspace* l : levelsOf(c.doc())) {
        numbers.emplace_back();
        for (CShaTemplate* s = l->m_pFirstShape; s != nullptr; s = s->m_pNextShape) numbers.back().push_back(++n);
    }
    for (const auto& level : numbers)
        for (std::size_t k = 0; k + 1 < level.size(); ++k)
            if (pick(2) == 0) pad->addWire(level[k], 1, static_cast<SHORT>(1 + pick(2)), level[k + 1 + pick(static_cast<int>(level.size() - k - 1))]);
    // Parameters, texts with Cyrillic letters and line feeds among them.
    static const char* texts[] = {"Ток\nнагрузки", "x1", "субМодель\nвторая\nтретья", "Ω"};
    for (int s = 1; s <= n; ++s) {
        CShaTemplate* shape = c.doc().shapeByNumber(s);
        for (int k = 1; k <= shape->m_params.count; ++k) {
            if (pick(2) == 0) continue;
            if (!(shape->m_params.flags & shaflag::RawNumbers) && shape->m_params.rows[k - 1].type == ParamType::Text) {
                VARIANT v = vText(texts[pick(4)]);
                pad->setShpParam(s, static_cast<SHORT>(k), v);
                VariantClear(&v);
            } else if (pick(2) == 0) {
                pad->setShpParam(s, static_cast<SHORT>(k), vI4(pick(3)));
            } else {
                pad->setShpParam(s, static_cast<SHORT>(k), vR8((pick(2001) - 1000) / 8.0));
            }
        }
    }
    pad->setShpParam(0, 7, vI4(std::vector<LONG>{1, 9, 23, 41, 46}[pick(5)]));
    pad->setShpParam(0, 24, vR8(0.25 * (1 + pick(8))));
}

}  // namespace exporttest
