#include "instrument_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/com/registry.h"
#include "viz/ISV_Meter.h"

// The control window: keeps what is posted to it and paints the sheet's shapes, as the editor
// control would.
struct InstrumentSheet::ControlState {
    std::vector<Note> notes;
    InstrumentSheet* sheet = nullptr;
};
using Control = InstrumentSheet::ControlState;

namespace {

LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive while CreateWindowExA is still running, because the
    // constructor stores the pointer only afterwards; those messages fall through to
    // DefWindowProc.
    auto* self = reinterpret_cast<Control*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (msg == WM_USER && self) {
        self->notes.push_back({wParam, lParam});
        return 0;
    }
    if (msg == WM_PAINT && self && self->sheet) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        ATL_DRAWINFO di{sizeof di, dc, &rc};
        // di lives on this stack frame, so the previous pointer goes back before returning;
        // otherwise the next drawAll would draw through a dead structure.
        ATL_DRAWINFO* before = self->sheet->doc.m_pDrawInfo;
        self->sheet->doc.m_pDrawInfo = &di;
        for (auto& shape : self->sheet->shapes) shape->draw();
        self->sheet->doc.m_pDrawInfo = before;
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

bool registerControlClass() {
    // The static initialiser runs once per process, since registering the same class name a second
    // time would fail.
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ControlProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "InstrumentTestControl";
        return RegisterClassExA(&wc) != 0;
    }();
    return registered;
}

}  // namespace

InstrumentSheet::InstrumentSheet(int width, int height, bool withControl) {
    // Set even without a control window, so shapes can be drawn on a sheet that has none.
    doc.m_pDrawInfo = &info;
    if (!withControl) return;
    registerControlClass();
    control = CreateWindowExA(0, "InstrumentTestControl", "", WS_POPUP | WS_VISIBLE, kControlX, kControlY, width,
                              height, nullptr, nullptr, nullptr, nullptr);
    state_ = new Control;
    // The state is complete before the window can reach it through GWLP_USERDATA.
    state_->sheet = this;
    SetWindowLongPtr(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_));
    doc.m_hControlWindow = control;
}

InstrumentSheet::~InstrumentSheet() {
    // Shapes go first, while the document and control window still exist. The state is deleted
    // only after DestroyWindow, because the window procedure may still use it during destruction.
    shapes.clear();
    if (control != nullptr) DestroyWindow(control);
    delete state_;
    PumpMessages();
    DeleteDC(dc);
}

void InstrumentSheet::destroy(CShaTemplate* shape) {
    auto it = std::find_if(shapes.begin(), shapes.end(), [&](const auto& p) { return p.get() == shape; });
    if (it != shapes.end()) shapes.erase(it);
}

std::vector<Note> InstrumentSheet::takeNotes() {
    PumpMessages();
    PumpMessages();
    if (state_ == nullptr) return {};
    // Leaves an empty list behind, so each call returns only the notes since the last one.
    return std::exchange(state_->notes, {});
}

std::vector<DrawRecord> InstrumentSheet::drawAll() {
    // Drops earlier records so the result holds this pass alone.
    ClearDCRecords(dc);
    for (auto& shape : shapes) shape->draw();
    return GetDCRecords(dc);
}

RECT InstrumentSheet::placeOf(HWND window) const {
    RECT r{};
    GetWindowRect(window, &r);
    // Both corners go from screen to client coordinates: a window 60 pixels right of the control's
    // client origin yields left 60. Without a control the values stay in screen coordinates.
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, control, corners, 2);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// ---------------------------------------------------------------------------------------------

class FakeMeter final : public CComControl<FakeMeter>, public ISV_Meter {
public:
    FakeMeter(LONG id, bool answers) : id_(id), answers_(answers) {}
    ~FakeMeter() override = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is reachable through both bases; always going through ISV_Meter gives the one
        // identity pointer COM requires.
        if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(static_cast<ISV_Meter*>(this));
        else if (riid == IID_IWindowedControl) *ppv = static_cast<IWindowedControl*>(this);
        else if (answers_ && (riid == IID_ISV_Meter || riid == IID_IDispatch)) *ppv = static_cast<ISV_Meter*>(this);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // Never deletes, because FakeServers owns the object. One Release beyond the AddRefs takes
        // the count to -1 and sets the flag for good, while the caller sees 0.
        if (--refs_ < 0) tooOften_ = true;
        return static_cast<ULONG>(std::max(refs_, 0L));
    }

    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT get_Q7ID(LONG* v) override { *v = id_; return S_OK; }
    // Only logged: get_Q7ID keeps returning the id given at construction.
    HRESULT put_Q7ID(LONG v) override { log("Q7ID " + std::to_string(v)); return S_OK; }
    HRESULT SetScale(SHORT m, SHORT e, SHORT n, LONG shift, SHORT px) override {
        log("SetScale " + std::to_string(m) + " " + std::to_string(e) + " " + std::to_string(n) + " " +
            std::to_string(shift) + " " + std::to_string(px));
        return S_OK;
    }
    HRESULT get_value(double* v) override { *v = value_; return S_OK; }
    HRESULT put_value(double v) override {
        char text[64];
        // %g drops trailing zeros, so 3.0 is logged as "value 3" and 2.5 as "value 2.5".
        std::snprintf(text, sizeof text, "value %g", v);
        log(text);
        value_ = v;
        return S_OK;
    }
    HRESULT get_SliderMode(VARIANT_BOOL* v) override { *v = mode_; return S_OK; }
    HRESULT put_SliderMode(VARIANT_BOOL v) override {
        // VARIANT_TRUE is -1, so switching the mode on logs "SliderMode -1".
        log("SliderMode " + std::to_string(static_cast<int>(v)));
        mode_ = v;
        return S_OK;
    }

    std::vector<std::string> calls;
    long refs() const { return refs_; }
    bool tooOften() const { return tooOften_; }

private:
    void log(std::string s) { calls.push_back(std::move(s)); }
    LONG id_;
    bool answers_;
    long refs_ = 0;
    bool tooOften_ = false;
    double value_ = 0;
    VARIANT_BOOL mode_ = VARIANT_FALSE;
};

namespace {

ControlFactory failing(HRESULT hr) {
    return [hr](REFIID, void** ppv) {
        *ppv = nullptr;
        return hr;
    };
}

}  // namespace

FakeServers::FakeServers(Mode meters, Mode oscilloscopes) {
    auto make = [this](Mode mode) -> ControlFactory {
        if (mode == Mode::NotRegistered) return failing(REGDB_E_CLASSNOTREG);
        const bool answers = mode == Mode::Records;
        return [this, answers](REFIID riid, void** ppv) {
            // Ids from 41, so that they are not mistaken for the library's own (1, 2, ...).
            meters_.push_back(std::make_unique<FakeMeter>(static_cast<LONG>(41 + meters_.size()), answers));
            // A refused interface still leaves the new object in the list, so count() includes it.
            return meters_.back()->QueryInterface(riid, ppv);
        };
    };
    RegisterControlFactory(CLSID_SV_Meter, make(meters));
    // The oscilloscope is never faked: it is missing, or it is a meter that refuses ISV_Oscillograf.
    RegisterControlFactory(CLSID_SV_Oscillograf, oscilloscopes == Mode::NotRegistered ? failing(REGDB_E_CLASSNOTREG)
                                                                                      : make(Mode::RefusesInterface));
}

FakeServers::~FakeServers() {
    // The registered factories captured this, so they are replaced before meters_ is destroyed.
    RegisterControlFactory(CLSID_SV_Meter, nullptr);
    RegisterControlFactory(CLSID_SV_Oscillograf, nullptr);
}

std::size_t FakeServers::count() const { return meters_.size(); }
const std::vector<std::string>& FakeServers::calls(std::size_t k) const { return meters_.at(k)->calls; }
void FakeServers::clearCalls() {
    // Empties the logs only; the objects, their indexes and reference counts stay.
    for (auto& m : meters_) m->calls.clear();
}
long FakeServers::references(std::size_t k) const { return meters_.at(k)->refs(); }
bool FakeServers::releasedTooOften(std::size_t k) const { return meters_.at(k)->tooOften(); }
