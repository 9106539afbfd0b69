/*
 * Joins a diagram document, a context menu and a calculation kernel into one windowed COM control.
 * Interface calls and window messages change the CModelSpace, and FireViewChange then gets it
 * repainted through OnDraw; menu choices return to the window as WM_COMMAND and go through
 * OnCommand. The kernel is optional: FinalConstruct creates it and puts an event sink on it, and
 * its RunIn events set m_simMenuState, from which the next context menu enables its Simulation
 * items. The sink reaches the control through a KernelSinkLink, which FinalRelease cuts before the
 * kernel, the window and the document go, in that order.
 */
#include "editor/Q7_Blockpad.h"

#include "editor/Compile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/IQ7_Numcore.h"
#include "modules/Tolmaro3/menus.h"
#include "modules/Tolmaro3/resources.h"
#include "platform/com/intfmap.h"
#include "platform/com/module.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "shapes/ShaTemplate.h"

namespace {

constexpr const char* kKernelProgId = "Tolmaro2.Q7_Numcore.1.0";
constexpr int kScrollMax = 49;
// The scroll position that stands for an origin of 0. Starting at 2 and not at 0 leaves two cells
// to scroll back beyond the origin.
constexpr int kScrollStart = 2;
constexpr int kLineStep = 1;
constexpr int kPageStep = 10;

// The hosting windows' own messages that they pass on as WM_USER.
constexpr WPARAM kChildMoved = WM_WINDOWPOSCHANGING;
constexpr WPARAM kChildFrameHover = WM_NCMOUSEMOVE;
constexpr WPARAM kChildHover = WM_MOUSEMOVE;
constexpr WPARAM kChildMenu = WM_RBUTTONUP;

// The Russian texts here are UTF-8 and must pass through Utf8ToCp1251 before infoBox, which hands
// its bytes to MessageBoxA as they are.
constexpr const char* kNoKernelText =
    "На компьютере не найдено математическое ядро Q7.Numcore.\nСпроситие у Яндекса, где можно загрузить последнюю версию.";
constexpr const char* kModelInfoText =
    "Статистика* модели:\n\n%i - количество математических блоков\n%i - из них с эффектом памяти\n"
    "%i - количество интеграторов\n%i - количество регистров задержки\n     и звеньев чистого запаздывания\n"
    "%i - количество неизвестных\n%i - количество датчиков баланса\n%i - размерность Якобиана\n"
    "%i - количество каскадов функций\n%i - желаемое кол-во вычисл. ядер\n--\n* - данные действительны после симуляции";
constexpr const char* kModelInfoCaption = "Q7.Blockpad (Q7.Numcore v%i)";
constexpr const char* kBlockpadCaption = "Q7.Blockpad";
constexpr const char* kAboutText =
    "Q7.Blockpad - графический редактор блок-схем для математического ядра Q7.Numcore.\n"
    "Tolmaro Q7_Blockpad Control, версия 1.0";
constexpr std::size_t kModelInfoTextMax = 499;
// Characters without the terminator. The caption's fixed part takes 26, so a version of up to ten
// digits just fits into 36; a longer one is cut by snprintf.
constexpr std::size_t kModelInfoCaptionMax = 36;

int infoBox(HWND owner, const std::string& textCp1251, const std::string& captionCp1251) {
    return MessageBoxA(owner, textCp1251.c_str(), captionCp1251.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace

// What the control's sink on the kernel's _IQ7_NumcoreEvents knows of the control: shared by
// the sink and the calls it posts, so that an event already on its way when the control goes
// (detached: control null) does nothing.
struct KernelSinkLink {
    // Guards control and thread. It is held while OnRunIn runs, so OnRunIn must not do anything
    // that comes back to deliver or detachSink: the mutex is not recursive.
    std::mutex lock;
    CQ7_Blockpad* control;
    std::thread::id thread;

    // RunIn, on the control's thread: at once when it arrives there, else posted to it.
    static void deliver(const std::shared_ptr<KernelSinkLink>& link, LONG stage) {
        std::thread::id thread;
        {
            std::lock_guard g(link->lock);
            if (link->control == nullptr) return;
            thread = link->thread;
            // On the control's own thread the new state is in place before the kernel's call
            // returns. Elsewhere the thread id is copied out and the lock dropped before posting.
            if (thread == std::this_thread::get_id()) {
                link->control->OnRunIn(stage);
                return;
            }
        }
        // A control thread without a queue any more has nobody left to tell.
        PostThreadCall(thread, [link, stage] {
            // The control may have gone between posting and running, so it is looked up again
            // under the lock. The captured shared_ptr keeps the link itself alive until then, even
            // after the control has been deleted.
            std::lock_guard g(link->lock);
            if (link->control != nullptr) link->control->OnRunIn(stage);
        });
    }
};

namespace {

// The sink: RunIn forwarded, SV_Add and ModelIn answered and ignored.
FunctionDispatch* makeKernelSink(const std::shared_ptr<KernelSinkLink>& link) {
    FunctionDispatch* sink = FunctionDispatch::create();
    // The kernel asks its sink for the event interface by this id when it is advised; plain
    // IDispatch alone would not answer that.
    sink->alsoAnswers(DIID__IQ7_NumcoreEvents);
    sink->add(DISPID_RunIn, "RunIn", [link](WORD, std::vector<VARIANT>& args, VARIANT*) {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        VARIANT stage;
        VariantInit(&stage);
        // Converts rather than reads lVal directly, so a stage passed as another numeric type
        // works too. The result is a plain VT_I4 that owns nothing, hence no VariantClear.
        if (FAILED(VariantChangeType(&stage, &args[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        KernelSinkLink::deliver(link, stage.lVal);
        return S_OK;
    });
    auto ignore = [](WORD, std::vector<VARIANT>&, VARIANT*) { return S_OK; };
    sink->add(DISPID_SV_Add, "SV_Add", ignore);
    sink->add(DISPID_ModelIn, "ModelIn", ignore);
    return sink;
}

}  // namespace

// ---- life ---------------------------------------------------------------------------------

CQ7_Blockpad::CQ7_Blockpad(ComModule* module)
    : module_(module),
      events_(static_cast<IQ7_Blockpad*>(this), this, DIID__IQ7_BlockpadEvents),
      controlThread_(std::this_thread::get_id()) {
    // Keeps the module loaded for as long as the control exists; the destructor gives the lock
    // back.
    if (module_) module_->lock();
    m_bWindowOnly = true;
    m_windowStyle |= WS_VSCROLL | WS_HSCROLL;
}

CQ7_Blockpad::~CQ7_Blockpad() {
    if (module_) module_->unlock();
}

HRESULT CQ7_Blockpad::CreateInstance(ComModule* module, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* c = new (std::nothrow) CQ7_Blockpad(module);
    if (c == nullptr) return E_OUTOFMEMORY;
    // A temporary reference for the time of construction. On success QueryInterface adds the
    // caller's own and the Release below leaves the count at 1; on failure that Release takes it
    // to 0, which runs FinalRelease and deletes the control.
    c->AddRef();
    HRESULT hr = c->FinalConstruct();
    if (SUCCEEDED(hr)) hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
}

// Succeeds without a kernel as well: the editor then works with m_simMenuState at 0, and the
// commands that need the kernel test the document's pointer for null.
HRESULT CQ7_Blockpad::FinalConstruct() {
    m_hContextMenu = LoadMenu(Tolmaro3Instance(), MAKEINTRESOURCE(IDR_BLOCKPAD_MENU));
    m_hArrow = LoadCursor(nullptr, IDC_ARROW);
    m_hHand = LoadCursor(nullptr, IDC_HAND);
    m_hUpArrow = LoadCursor(nullptr, IDC_UPARROW);
    m_hCurrentCursor = m_hUpArrow;

    m_pDocument = new CModelSpace;
    m_simMenuState = 0;

    CLSID clsid;
    IQ7_Numcore* kernel = nullptr;
    if (SUCCEEDED(CLSIDFromProgID(kKernelProgId, &clsid)) &&
        SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQ7_Numcore, reinterpret_cast<void**>(&kernel))) &&
        kernel != nullptr) {
        m_pDocument->m_pKernel = kernel;
        // The link is filled in completely before AtlAdvise, because events may arrive from the
        // moment the kernel knows the sink.
        m_sinkLink = std::make_shared<KernelSinkLink>();
        m_sinkLink->control = this;
        m_sinkLink->thread = controlThread_;
        m_pSink = makeKernelSink(m_sinkLink);
        // The control's own reference to the sink, given back in FinalRelease apart from whatever
        // the kernel holds.
        m_pSink->AddRef();
        DWORD cookie = 0;
        // If advising fails, the cookie keeps kNoSinkCookie and FinalRelease skips AtlUnadvise.
        // The kernel stays usable, but no RunIn will then change the menu state set below.
        if (SUCCEEDED(AtlAdvise(kernel, static_cast<IDispatch*>(m_pSink), DIID__IQ7_NumcoreEvents, &cookie)))
            m_dwKernelSinkCookie = cookie;
        kernel->put_Version(kBlockpadClientVersion);
        m_simMenuState = simmenu::Start | simmenu::ByStep;
    }
    return S_OK;
}

// Runs once, when the last reference goes and before the destructor. Each pointer is set to null
// after its release, so code called later in the teardown finds nothing stale.
void CQ7_Blockpad::FinalRelease() {
    if (m_pDocument != nullptr && m_pDocument->m_pKernel != nullptr) {
        IQ7_Numcore* kernel = m_pDocument->m_pKernel;
        // The Break bit is set while a simulation is running or suspended, so the kernel is told
        // to stop before its sink and its reference are taken away.
        if (m_simMenuState.load() & simmenu::Break) kernel->Break();
        // Before AtlUnadvise, so that an event fired up to the moment of disconnection finds no
        // control.
        detachSink();
        if (m_dwKernelSinkCookie != kNoSinkCookie) AtlUnadvise(kernel, DIID__IQ7_NumcoreEvents, m_dwKernelSinkCookie);
        m_dwKernelSinkCookie = kNoSinkCookie;
        kernel->Release();
        m_pDocument->m_pKernel = nullptr;
    }
    detachSink();
    if (m_pSink != nullptr) m_pSink->Release();
    m_pSink = nullptr;
    // The window goes before the document it paints. Released away from the window's thread,
    // the window forgets the control at once and closes itself on its own thread.
    if (m_hWnd != nullptr) {
        // DestroyWindow works only on the thread that created the window; from another thread a
        // message has to be posted instead.
        if (GetWindowThread(m_hWnd) == std::this_thread::get_id()) {
            DestroyWindow(m_hWnd);
        } else {
            SetWindowLongPtr(m_hWnd, GWLP_USERDATA, 0);
            PostMessage(m_hWnd, WM_CLOSE, 0, 0);
        }
        m_hWnd = nullptr;
    }
    delete m_pDocument;
    m_pDocument = nullptr;
    if (m_hContextMenu != nullptr) DestroyMenu(m_hContextMenu);
    m_hContextMenu = nullptr;
    events_.unadviseAll();
}

void CQ7_Blockpad::detachSink() {
    if (m_sinkLink == nullptr) return;
    // Waits for a delivery in progress to finish. Once this returns, neither the sink nor a call
    // it has posted can touch the control.
    std::lock_guard g(m_sinkLink->lock);
    m_sinkLink->control = nullptr;
}

ULONG CQ7_Blockpad::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CQ7_Blockpad::Release() {
    // The count is kept in a local because the object, refs_ included, no longer exists after
    // delete this.
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        FinalRelease();
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT CQ7_Blockpad::QueryInterface(REFIID riid, void** ppv) {
    // IUnknown and IDispatch both go through the IQ7_Blockpad base. Several bases derive from
    // IUnknown, and COM requires one and the same IUnknown pointer for an object on every query.
    static constexpr InterfaceEntry map[] = {
        InterfaceEntryOf<CQ7_Blockpad, IQ7_Blockpad>(IID_IUnknown),
        InterfaceEntryOf<CQ7_Blockpad, IQ7_Blockpad>(IID_IDispatch),
        InterfaceEntryOf<CQ7_Blockpad, IQ7_Blockpad>(IID_IQ7_Blockpad),
        InterfaceEntryOf<CQ7_Blockpad, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryOf<CQ7_Blockpad, IObjectSafety>(IID_IObjectSafety),
        InterfaceEntryOf<CQ7_Blockpad, IWindowedControl>(IID_IWindowedControl),
    };
    return QueryInterfaceFromMap(this, map, riid, ppv);
}

HRESULT CQ7_Blockpad::EnumConnectionPoints(IEnumConnectionPoints**) { return E_NOTIMPL; }

HRESULT CQ7_Blockpad::FindConnectionPoint(REFIID iid, IConnectionPoint** cp) { return events_.findFor(iid, cp); }

// The table for calls by name or DISPID, built on first use and shared by all controls. The last
// two arguments of addShape are optional: a script passing three gets the two defaults filled in.
const disp::Table& CQ7_Blockpad::dispatchTable() {
    static const disp::Table t{
        disp::method<&IQ7_Blockpad::addShape>(DISPID_Blockpad_addShape, "addShape",
                                              {disp::optI4(kAddShapeWord1Default), disp::optI4(kAddShapeWord2Default)}),
        disp::method<&IQ7_Blockpad::addWire>(DISPID_Blockpad_addWire, "addWire"),
        disp::method<&IQ7_Blockpad::setShpParam>(DISPID_Blockpad_setShpParam, "setShpParam"),
    };
    return t;
}

// ---- IQ7_Blockpad -------------------------------------------------------------------------

HRESULT CQ7_Blockpad::addShape(LONG LIBID, LONG xPos, LONG yPos, LONG a, LONG b) {
    if (m_pDocument == nullptr) return S_OK;
    // A cell whose pixel would not fit 32 bits could never be drawn nor hit: refused, with room
    // left for the origin and the shape's own extent.
    const long long step = m_pDocument->m_cellStep;
    // Multiplied in 64 bits, since the 32-bit product could wrap around and pass the test. With a
    // step of 10, xPos 200000000 gives 2000000000, above the limit of 1073741823, and the shape is
    // not added.
    const long long px = step * xPos, py = step * yPos;
    if (px < INT32_MIN / 2 || px > INT32_MAX / 2 || py < INT32_MIN / 2 || py > INT32_MAX / 2) return S_OK;
    m_pDocument->addShape(LIBID, xPos, yPos, a, b);
    FireViewChange();
    return S_OK;
}

HRESULT CQ7_Blockpad::addWire(LONG OShpIX, SHORT OutIX, SHORT InpIX, LONG IShaIX) {
    if (m_pDocument == nullptr) return S_OK;
    m_pDocument->addWire(OShpIX, OutIX, InpIX, IShaIX, true);
    FireViewChange();
    return S_OK;
}

HRESULT CQ7_Blockpad::setShpParam(LONG ShpIX, SHORT PrmIX, VARIANT prmValue) {
    if (m_pDocument == nullptr) return S_OK;
    m_pDocument->setShpParam(ShpIX, PrmIX, prmValue);
    FireViewChange();
    return S_OK;
}

// ---- window -------------------------------------------------------------------------------

HRESULT CQ7_Blockpad::OnDraw(ATL_DRAWINFO& di) {
    if (m_pDocument != nullptr) m_pDocument->paint(&di);
    return S_OK;
}

// TRUE means handled, with result as the window's answer; 0 stands unless a case sets another. The
// point is unpacked for every message but has a meaning only for the mouse ones.
BOOL CQ7_Blockpad::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
    result = 0;
    if (m_pDocument == nullptr) return FALSE;
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_CREATE: result = OnCreate(); return TRUE;
    case WM_SETCURSOR:
        SetCursor(m_hCurrentCursor);
        // A result of 1 ends the cursor processing; otherwise the default handling could put the
        // class cursor back over m_hCurrentCursor.
        result = 1;
        return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL:
        OnScroll(msg == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(static_cast<std::uintptr_t>(wParam)),
                 static_cast<short>(HIWORD(static_cast<std::uintptr_t>(wParam))));
        return TRUE;
    case WM_MOUSEMOVE: OnMouseMove(wParam, point); return TRUE;
    case WM_LBUTTONDOWN: OnLButtonDown(point); return TRUE;
    case WM_LBUTTONUP: OnLButtonUp(point); return TRUE;
    case WM_RBUTTONDOWN: return OnRButtonDown(wParam, point) ? TRUE : FALSE;
    case WM_RBUTTONUP: return OnRButtonUp(wParam, point) ? TRUE : FALSE;
    // The menu was already opened on WM_RBUTTONUP; taking this message keeps it from being passed
    // on to the parent window.
    case WM_CONTEXTMENU: return TRUE;
    case WM_USER: OnChildNotify(wParam, lParam); return TRUE;
    case WM_COMMAND: OnCommand(LOWORD(static_cast<std::uintptr_t>(wParam))); return TRUE;
    default: return FALSE;
    }
}

LRESULT CQ7_Blockpad::OnCreate() {
    // From here on RunIn is delivered to the thread that owns the window, even if the control was
    // constructed on another.
    controlThread_ = std::this_thread::get_id();
    if (m_sinkLink != nullptr) {
        std::lock_guard g(m_sinkLink->lock);
        m_sinkLink->thread = controlThread_;
    }
    m_pDocument->m_hControlWindow = m_hWnd;
    for (int bar : {SB_VERT, SB_HORZ}) {
        SetScrollRange(m_hWnd, bar, 0, kScrollMax, FALSE);
        SetScrollPos(m_hWnd, bar, kScrollStart, FALSE);
    }
    m_vScrollPos = m_hScrollPos = kScrollStart;
    m_pDocument->createHostWindows(m_hWnd);
    return 0;
}

// Works out the new position, keeps it within 0 to 49 and moves the origin the opposite way: at
// position 12 it is -(12 - 2) = -10 cells, at position 0 it is +2 cells. A page down from 45 gives
// 55 and stops at 49.
void CQ7_Blockpad::OnScroll(int bar, int code, int thumb) {
    int& position = bar == SB_VERT ? m_vScrollPos : m_hScrollPos;
    int next = position;
    switch (code) {
    case SB_LINEUP: next -= kLineStep; break;
    case SB_LINEDOWN: next += kLineStep; break;
    case SB_PAGEUP: next -= kPageStep; break;
    case SB_PAGEDOWN: next += kPageStep; break;
    case SB_THUMBPOSITION: next = thumb; break;
    default: return;  // the thumb being dragged included: the view moves when it is let go
    }
    next = std::clamp(next, 0, kScrollMax);
    // At the end of the range nothing changes, so no repaint is asked for.
    if (next == position) return;
    position = next;
    (bar == SB_VERT ? m_pDocument->m_originY : m_pDocument->m_originX) = -(next - kScrollStart) * m_pDocument->m_cellStep;
    SetScrollPos(m_hWnd, bar, next, TRUE);
    FireViewChange();
}

// Opens one of three popups, chosen by what trackHover finds under the pointer: empty space, a
// shape's body or, by default, a pin. The menu is loaded once and reused, so its items are enabled
// or greyed anew before it opens.
bool CQ7_Blockpad::OnRButtonUp(WPARAM flags, POINT point) {
    // A key or another mouse button is still held: left to the default handling.
    if (flags != 0) return false;
    CModelSpace& doc = *m_pDocument;
    doc.m_currentPoint = point;
    m_hCurrentCursor = m_hArrow;
    const std::int16_t mode = doc.trackHover(point, false);
    if (m_hContextMenu == nullptr) return true;
    if ((mode == hover::OutputPin || mode == hover::InputPin) && doc.m_pHoveredShape != nullptr) {
        // Two bits per side: 0x08 add and 0x04 remove for outputs, 0x02 add and 0x01 remove for
        // inputs. With 0x09 an output pin offers only adding, an input pin only removing.
        const std::uint8_t bits = doc.m_pHoveredShape->getTerminalMenuState();
        const bool output = mode == hover::OutputPin;
        const bool add = bits & (output ? 0x08 : 0x02), remove = bits & (output ? 0x04 : 0x01);
        EnableMenuItem(m_hContextMenu, cmd::AddTerminal, add ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(m_hContextMenu, cmd::RemoveTerminal, remove ? MF_ENABLED : MF_GRAYED);
    }
    POINT screen = point;
    ClientToScreen(m_hWnd, &screen);
    int popup = kTerminalPopup;
    if (mode == hover::Nothing) {
        if (doc.m_pKernel != nullptr) {
            const std::uint8_t state = m_simMenuState.load();
            // In the order of the simmenu bits, so that index and bit number agree. State 0x18, a
            // running simulation, enables just SimSuspend and SimBreak.
            const UINT items[] = {cmd::SimStart, cmd::SimByStep, cmd::SimResume, cmd::SimSuspend, cmd::SimBreak};
            for (int bit = 0; bit < 5; ++bit)
                EnableMenuItem(m_hContextMenu, items[bit], (state >> bit) & 1 ? MF_ENABLED : MF_GRAYED);
        }
        popup = kSpacePopup;
    } else if (mode == hover::Body) {
        const ParamBlock& p = doc.m_pHoveredShape->m_params;
        // A container gets the item even with no parameters of its own.
        const bool params = p.count > 0 || (p.flags & shaflag::Container);
        EnableMenuItem(m_hContextMenu, cmd::ShapeParams, params ? MF_ENABLED : MF_GRAYED);
        EnableMenuItem(m_hContextMenu, cmd::ShapeRotate, (p.flags & shaflag::Electrical) ? MF_ENABLED : MF_GRAYED);
        popup = kShapePopup;
    }
    // Without TPM_RETURNCMD the choice arrives as WM_COMMAND at m_hWnd and so reaches OnCommand.
    TrackPopupMenu(GetSubMenu(m_hContextMenu, popup), TPM_LEFTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
    return true;
}

void CQ7_Blockpad::OnChildNotify(WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
    case kChildMoved: FireViewChange(); break;
    case kChildFrameHover: m_hCurrentCursor = m_hHand; break;
    case kChildHover: m_hCurrentCursor = m_hArrow; break;
    case kChildMenu: {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The hosting window reports screen coordinates, while WM_RBUTTONUP carries client ones.
        // Posted with no flags, the message passes the test at the top of OnRButtonUp and is
        // treated like a click on the control itself.
        ScreenToClient(m_hWnd, &p);
        PostMessage(m_hWnd, WM_RBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        break;
    }
    default: break;
    }
}

// Replaces the whole set of bits, so nothing is left over from the stage before. Suspended gives
// 0x17, everything but Suspend; an unknown stage leaves the state as it is.
void CQ7_Blockpad::OnRunIn(LONG stage) {
    switch (stage) {
    case nc_ModelAbsent: m_simMenuState = 0; break;
    case nc_InContinuousMode:
    case nc_InStep: m_simMenuState = simmenu::Suspend | simmenu::Break; break;
    case nc_Suspended: m_simMenuState = simmenu::Start | simmenu::ByStep | simmenu::Resume | simmenu::Break; break;
    case nc_SimEnded: m_simMenuState = simmenu::Start | simmenu::ByStep; break;
    default: break;
    }
}

void CQ7_Blockpad::OnCommand(UINT id) {
    IQ7_Numcore* kernel = m_pDocument->m_pKernel;
    switch (id) {
    case cmd::About: OnAbout(); break;
    case cmd::ModelInfo: OnModelInfo(); break;
    case cmd::Grid: OnGrid(); break;
    case cmd::ShapeParams: OnShapeParams(); break;
    case cmd::SimSettings: OnSimSettings(); break;
    // Case ranges are a GCC and Clang extension. The palette ranges must not overlap each other or
    // any single id here, or the switch does not compile.
    case cmd::FirstPaletteBlock ... cmd::LastPaletteBlock: OnPaletteBlock(id); break;
    case cmd::FirstPaletteCompound ... cmd::LastPaletteCompound: OnPaletteCompound(id); break;
    case cmd::ShapeDelete: OnShapeDelete(); break;
    case cmd::ShapeFlip: case cmd::ShapeRotate: OnShapeFlipRotate(id); break;
    case cmd::AddTerminal: OnAddTerminal(); break;
    case cmd::RemoveTerminal: OnRemoveTerminal(); break;
    case cmd::SimStart:
    case cmd::SimByStep:
    case cmd::SimResume: runSimulationCommand(*m_pDocument, id, m_simMenuState.load(), m_hWnd); break;
    case cmd::ComExport: OnComExport(); break;
    case cmd::FrequencyResponse: case cmd::FrequencyResponse2: OnFrequencyResponse(); break;
    case cmd::SimSuspend:
        if (kernel != nullptr) kernel->Suspend();
        break;
    case cmd::SimBreak: m_pDocument->breakSimulation(); break;
    default: break;  // the editing, compiling and dialog commands are not handled here
    }
}

void CQ7_Blockpad::OnGrid() {
    m_pDocument->m_gridVisible = !m_pDocument->m_gridVisible;
    FireViewChange();
}

void CQ7_Blockpad::OnModelInfo() {
    IQ7_Numcore* kernel = m_pDocument->m_pKernel;
    if (kernel == nullptr) {
        infoBox(m_hWnd, text::Utf8ToCp1251(kNoKernelText), kBlockpadCaption);
        return;
    }
    LONG version = 0;
    // The version has to be read before the next line: after kVersionStatisticsMode is written,
    // the same property yields the statistics, one value per read.
    kernel->get_Version(&version);
    kernel->put_Version(kVersionStatisticsMode);
    LONG s[9] = {};
    // The order of reading is the order of the nine numbers in kModelInfoText. A value the kernel
    // does not fill in shows as 0.
    for (LONG& v : s) kernel->get_Version(&v);
    char text[kModelInfoTextMax + 1];
    const std::string format = text::Utf8ToCp1251(kModelInfoText);
    std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(s[0]), static_cast<int>(s[1]),
                  static_cast<int>(s[2]), static_cast<int>(s[3]), static_cast<int>(s[4]), static_cast<int>(s[5]),
                  static_cast<int>(s[6]), static_cast<int>(s[7]), static_cast<int>(s[8]));
    char caption[kModelInfoCaptionMax + 1];
    std::snprintf(caption, sizeof caption, kModelInfoCaption, static_cast<int>(version));
    infoBox(m_hWnd, text, caption);
}

void CQ7_Blockpad::OnAbout() { infoBox(m_hWnd, text::Utf8ToCp1251(kAboutText), kBlockpadCaption); }
