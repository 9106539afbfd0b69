// Dialogs from in-memory templates: creation, the dialog window's default handling, the
// modal loop, IsDialogMessage and the headless presenter's session.
#include "platform/win/dialog.h"

#include "platform/text/codepage.h"
#include "platform/win/globalmem.h"
#include "platform/win/input.h"
#include "platform/win/internal.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Runs modal dialogs built from an in-memory template and lets either a user or a presenter answer
// them. DialogBoxIndirectParamA parses the template, keeps the state on its own stack, registers
// it by window, creates the controls and shows the dialog. Then it hands a DialogSession to the
// presenter or runs the modal loop. Messages pass through IsDialogMessageA for the keyboard, then
// DefDlgProcA, which asks the dialog procedure before the default handling. EndDialog only marks
// the state as ended; the window is destroyed when control is back in DialogBoxIndirectParamA. The
// session drives the dialog by posted characters, simulated keys and clicks.
constexpr const char* kDialogClass = "#32770";
// The largest dialog client area and control, in pixels either way: what a template asks
// beyond it is out of range (each window keeps a surface of its size).
constexpr int kMaxPixels = 4096;

// One control as the template described it. The style and the units are the template's and do not
// follow later changes, and the window may be gone before the dialog is, so users of hwnd test
// IsWindow first.
struct DialogItem {
    HWND hwnd;
    int id;
    std::string className;
    DWORD style;
    RECT units;
};

// What a running dialog keeps; it lives in DialogBoxIndirectParamA's frame.
struct DialogData {
    HWND hwnd = nullptr;
    DLGPROC proc = nullptr;
    std::atomic<bool> ended{false};  // set by EndDialog; read by the loop
    INT_PTR result = 0;
    HFONT font = nullptr;  // owned; null without DS_SETFONT
    // Average character width and height of the dialog's font in pixels, the scale for all its
    // template units. They must be set before the first ToPixelsX or ToPixelsY.
    int baseX = 0, baseY = 0;
    // Zero means no default button, so a button with the id 0 cannot be one.
    int defId = 0;
    std::vector<DialogItem> items;  // template order
};

// The running dialogs of the process by window. The lock only guards the map; a dialog's data
// is touched by its own thread.
struct Dialogs {
    std::mutex lock;
    std::map<HWND, DialogData*> byWindow;
    std::shared_ptr<DialogPresenter> presenter;
};
// Allocated once and not freed, so the map and its lock stay usable even while static objects are
// being destroyed at process exit.
Dialogs& dialogs() {
    static Dialogs* d = new Dialogs;
    return *d;
}

// Null for a window that is no running dialog, and also while CreateWindowExA is still making one,
// because the entry is added only afterwards. The pointer outlives the lock: it stays good until
// DialogBoxIndirectParamA erases the entry.
DialogData* DataOf(HWND hwnd) {
    std::lock_guard g(dialogs().lock);
    auto it = dialogs().byWindow.find(hwnd);
    return it == dialogs().byWindow.end() ? nullptr : it->second;
}

// a * b / c rounded, halves away from zero, as the platform's MulDiv.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    // The product is widened first, so it cannot overflow an int. Adding half the divisor to the
    // magnitudes does the rounding: 3 * 6 / 4 gives (18 + 2) / 4 = 5, and -3 * 6 / 4 gives -5.
    long long n = static_cast<long long>(a) * b;
    bool negative = (n < 0) != (c < 0);
    long long an = n < 0 ? -n : n, ac = c < 0 ? -static_cast<long long>(c) : c;
    long long q = (an + ac / 2) / ac;
    return static_cast<int>(negative ? -q : q);
}

// Base units of a font: x the rounded average width of the 52 Latin letters, y its height.
void BaseUnitsOf(HFONT font, int& x, int& y) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE sz{0, 0};
    GetTextExtentPoint32A(dc, kLetters, 52, &sz);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    DeleteDC(dc);
    // Dividing by 26 gives twice the average width of 52 letters, and the + 1 before halving
    // rounds it. A text 338 pixels wide gives 13, then 14 / 2 = 7, for an average of 6.5.
    x = (sz.cx / 26 + 1) / 2;
    y = tm.tmHeight;
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With baseX 6, 50 units are 300 / 4 = 75 pixels.
int ToPixelsX(const DialogData& d, int units) { return MulDiv(units, d.baseX, 4); }
int ToPixelsY(const DialogData& d, int units) { return MulDiv(units, d.baseY, 8); }

// The dialog's direct child that is or holds `hwnd`, else null.
HWND ControlOf(HWND dialog, HWND hwnd) {
    // Climbs from a nested window to the child just below the dialog, so the edit part of a combo
    // box yields the combo box. The dialog itself and windows outside it yield null.
    for (HWND h = hwnd; h; h = GetParent(h)) {
        HWND parent = GetParent(h);
        if (parent == dialog) return h;
    }
    return nullptr;
}

bool IsTabStop(HWND h) {
    // The control's own WS_VISIBLE bit is read instead of asking IsWindowVisible, because the
    // first tab stop is sought while the dialog window is still hidden.
    DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
    // A static never takes the focus, whatever its style says.
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED) &&
           !(SendMessage(h, WM_GETDLGCODE, 0, 0) & DLGC_STATIC);
}

// Focus as the dialog manager gives it: an edit's text comes selected.
void FocusControl(HWND control) {
    SetFocus(control);
    if (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessage(control, EM_SETSEL, 0, -1);
}

// Gives the procedure its usual cancel command first, so that it can tidy up and choose its own
// result. Only if the dialog is still running afterwards is it ended with IDCANCEL.
void Cancel(HWND dialog) {
    if (!IsWindow(dialog)) return;
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    if (DialogData* d = DataOf(dialog); d && !d->ended) EndDialog(dialog, IDCANCEL);
}

LRESULT DialogDefault(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // May be null, since messages sent during the window's creation arrive before the dialog is
    // registered.
    DialogData* d = DataOf(hwnd);
    switch (msg) {
    case WM_CLOSE:
        // Closing is only a request here: the dialog goes on unless its procedure answers IDCANCEL
        // with EndDialog.
        SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case DM_GETDEFID: return d && d->defId ? MAKELPARAM(d->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (d) d->defId = static_cast<int>(wParam);
        return TRUE;
    case WM_SETFOCUS:
        if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE)) FocusControl(first);
        return 0;
    case WM_COMMAND:
    case WM_INITDIALOG: return 0;
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

ATOM RegisterDialogClass() {
    // Registered on the first call and remembered, a failure (0) included. The extra window bytes
    // hold the dialog slots, among them DWLP_MSGRESULT and DWLP_DLGPROC, which DefDlgProcA reads.
    static ATOM atom = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefDlgProcA;
        wc.cbWndExtra = 3 * sizeof(LONG_PTR);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_3DFACE + 1));
        wc.lpszClassName = kDialogClass;
        return RegisterClassExA(&wc);
    }();
    return atom;
}

// The window, its children and WM_INITDIALOG; false when the dialog window cannot be made.
bool CreateDialogWindow(DialogData& d, const DialogTemplateInfo& t, const BYTE* bytes, HINSTANCE instance, HWND owner,
                        LPARAM param) {
    if (t.style & DS_SETFONT) {
        std::string face = text::Utf16ToCp1251(t.face);
        // A negative height asks for the character height without internal leading. At 96 dots per
        // inch, 8 points become 768 / 72, rounded to 11, so -11 is passed.
        d.font = CreateFontA(-MulDiv(t.pointSize, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             face.c_str());
    }
    BaseUnitsOf(d.font, d.baseX, d.baseY);
    if (ToPixelsX(d, t.cx) > kMaxPixels || ToPixelsY(d, t.cy) > kMaxPixels) return false;
    std::string title = t.title.kind == DialogTemplateName::String ? text::Utf16ToCp1251(t.title.text) : "";
    // Shown only after the controls exist and WM_INITDIALOG has run, so WS_VISIBLE is dropped.
    // WS_CHILD would need a parent, and a disabled modal dialog could not be answered.
    DWORD style = t.style & ~(WS_VISIBLE | WS_CHILD | WS_DISABLED);
    // Made with a nominal size first, so that the frame's share can be measured.
    HWND hwnd = CreateWindowExA(t.exStyle, kDialogClass, title.c_str(), style, 0, 0, 200, 200, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return false;
    d.hwnd = hwnd;
    {
        std::lock_guard g(dialogs().lock);
        // Must come before the controls and WM_INITDIALOG: the tab order, MapDialogRect,
        // DM_GETDEFID and EndDialog all find the dialog through this map.
        dialogs().byWindow[hwnd] = &d;
    }
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    // The template gives the client size, so the frame is added. If the 200 pixel wide window has
    // a client width of 194, the dialog becomes 6 pixels wider than its template width.
    int width = ToPixelsX(d, t.cx) + (wr.right - wr.left) - cr.right;
    int height = ToPixelsY(d, t.cy) + (wr.bottom - wr.top) - cr.bottom;
    int left, top;
    if (t.style & DS_CENTERMOUSE) {
        POINT c;
        GetCursorPos(&c);
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        // Centred on the pointer but kept on the screen. On a screen 800 wide with the pointer at
        // 750, a dialog 300 wide would start at 600 and is moved to 500. The outer max wins for a
        // dialog larger than the screen, so its top left corner stays in view.
        left = std::max(0, std::min(c.x - width / 2, sw - width));
        top = std::max(0, std::min(c.y - height / 2, sh - height));
    } else {
        POINT o{0, 0};
        if (owner) ClientToScreen(owner, &o);
        left = o.x + ToPixelsX(d, t.x);
        top = o.y + ToPixelsY(d, t.y);
    }
    SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Set only now, so the procedure does not see the messages of creating and sizing the window;
    // until here they get the default handling.
    SetWindowLongPtr(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(d.proc));

    for (const DialogTemplateItem& item : t.items) {
        if (item.skipped) continue;
        std::string text = item.title.kind == DialogTemplateName::String ? text::Utf16ToCp1251(item.title.text) : "";
        // Points into the caller's template instead of a copy, so the template must stay in place
        // while the controls are being created.
        void* data = item.creationData.empty() ? nullptr : const_cast<BYTE*>(bytes + item.creationOffset);
        // The corners are mapped, as MapDialogRect maps them.
        RECT units{item.x, item.y, item.x + item.cx, item.y + item.cy};
        // Mapping edges instead of sizes lets controls that touch in units touch in pixels. With
        // baseX 7, x 3 and cx 3 give the edges 5 and 11, a width of 6, where 3 units mapped alone
        // give 5.
        RECT px{ToPixelsX(d, units.left), ToPixelsY(d, units.top), ToPixelsX(d, units.right), ToPixelsY(d, units.bottom)};
        if (px.right - px.left > kMaxPixels || px.bottom - px.top > kMaxPixels) continue;
        HWND c = CreateWindowExA(item.exStyle, item.className.c_str(), text.c_str(), item.style | WS_CHILD, px.left,
                                 px.top, px.right - px.left, px.bottom - px.top, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), instance, data);
        // A control that cannot be made is left out and the dialog still comes up. It gets no
        // entry in items, so it has no place in the tab order or in the session's view.
        if (!c) continue;
        if (d.font) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(d.font), FALSE);
        d.items.push_back({c, item.id, item.className, item.style, units});
        // The first default push button in template order wins; later ones do not replace it.
        if (!d.defId && item.className == "Button" && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) d.defId = item.id;
    }
    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    // A nonzero answer asks for the default focus, while zero means the procedure has placed the
    // focus itself. The procedure may also have ended the dialog or destroyed the control by then,
    // hence the further tests.
    if (SendMessage(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && !d.ended && first && IsWindow(first))
        FocusControl(first);
    return true;
}

}  // namespace

// A nonzero answer from the dialog procedure means it handled the message, and zero passes it to
// DialogDefault. The window is tested in between because the procedure may have destroyed it.
LRESULT DefDlgProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, DWLP_DLGPROC));
    if (proc) {
        INT_PTR r = proc(hwnd, msg, wParam, lParam);
        if (r) {
            // These answer with the procedure's value itself, the rest through DWLP_MSGRESULT.
            if (msg == WM_INITDIALOG || msg == WM_GETDLGCODE) return r;
            return GetWindowLongPtr(hwnd, DWLP_MSGRESULT);
        }
        if (!IsWindow(hwnd)) return 0;
    }
    return DialogDefault(hwnd, msg, wParam, lParam);
}

// Returns the value given to EndDialog, IDCANCEL if the dialog went away without one, or -1 if the
// template is unusable, a class cannot be registered or the window cannot be made.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    SIZE_T size = GlobalBlockExtent(tmpl);
    DialogTemplateInfo t;
    if (!size || !ParseDialogTemplate(tmpl, size, &t)) return -1;
    if (!RegisterDialogControls() || !RegisterDialogClass()) return -1;
    if (owner && !IsWindow(owner)) owner = nullptr;
    DialogData d;
    d.proc = proc;
    // Taken before the owner is disabled and the dialog takes the focus, so that it can be
    // restored at the end.
    HWND focusBefore = GetFocus();
    // An owner that was already disabled, for instance by another dialog, is left disabled
    // afterwards.
    bool reenable = owner && IsWindowEnabled(owner);
    if (reenable) EnableWindow(owner, FALSE);
    bool made = CreateDialogWindow(d, t, reinterpret_cast<const BYTE*>(tmpl), instance, owner, param);
    if (made && !d.ended && IsWindow(d.hwnd)) {
        win::DisplaySetOwner(d.hwnd, owner);
        ShowWindow(d.hwnd, SW_SHOW);
        std::shared_ptr<DialogPresenter> presenter;
        {
            std::lock_guard g(dialogs().lock);
            // The copy keeps the presenter alive if it is replaced while it runs, and lets it run
            // without the lock, which DataOf takes again for nearly every message.
            presenter = dialogs().presenter;
        }
        if (presenter && *presenter) {
            DialogSession session(d.hwnd);
            (*presenter)(session);
        } else if (win::DisplayOn()) {
            // On screen the user answers: the modal loop runs until the dialog ends.
            DialogSession session(d.hwnd);
            session.runModalLoop();
        }
        // Reached when the presenter returns without an answer, when the loop stops early, or at
        // once when there is neither a presenter nor a display.
        if (!d.ended) Cancel(d.hwnd);
    }
    INT_PTR result = made ? (d.ended ? d.result : IDCANCEL) : -1;
    // The owner is enabled before the dialog is destroyed, the order Windows asks for so that
    // activation can return to it, and before the focus is given back.
    if (reenable) EnableWindow(owner, TRUE);
    if (d.hwnd && IsWindow(d.hwnd)) DestroyWindow(d.hwnd);
    {
        std::lock_guard g(dialogs().lock);
        // Erased after DestroyWindow, so the messages of destruction still find the data, and
        // before this function returns, since d is on its stack.
        dialogs().byWindow.erase(d.hwnd);
    }
    if (d.font) DeleteObject(d.font);
    // The focus goes back where it was, as the owner's activation would bring it.
    if (focusBefore && IsWindow(focusBefore) && made) SetFocus(focusBefore);
    return result;
}

// The first call decides the result; later ones return FALSE and change nothing. The window still
// exists on return, so the procedure may go on using its controls.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogData* d = DataOf(dialog);
    if (!d || d->ended) return FALSE;
    d->result = result;
    d->ended = true;
    PostMessage(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND h = GetDlgItem(dialog, id);
    return h ? SetWindowTextA(h, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int size) {
    // Emptied first, so a missing control leaves the caller with an empty string and not with old
    // contents.
    if (out && size > 0) out[0] = 0;
    HWND h = GetDlgItem(dialog, id);
    return h ? static_cast<UINT>(GetWindowTextA(h, out, size)) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(dialog, id);
    // Zero also stands for a missing control and cannot be told from a control's own answer of 0.
    return h ? SendMessage(h, msg, wParam, lParam) : 0;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
    DialogData* d = DataOf(dialog);
    if (!d || !rect) return FALSE;
    rect->left = ToPixelsX(*d, rect->left);
    rect->right = ToPixelsX(*d, rect->right);
    rect->top = ToPixelsY(*d, rect->top);
    rect->bottom = ToPixelsY(*d, rect->bottom);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    static const LONG units = [] {
        int x, y;
        BaseUnitsOf(nullptr, x, y);
        // Always measured with the system font, so it does not fit a dialog with a font of its
        // own; MapDialogRect uses that dialog's units. The width is in the low word, the height in
        // the high word.
        return static_cast<LONG>(MAKELPARAM(x, y));
    }();
    return units;
}

// Walks the tab stops in template order and wraps at both ends. With stops at places 1, 3 and 4,
// going on from place 2 gives 3, going back gives 1, and going on from 4 gives 1. Without a
// starting control it gives the first or the last stop, and null if there are none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    DialogData* d = DataOf(dialog);
    if (!d) return nullptr;
    std::vector<HWND> stops;
    for (const auto& item : d->items)
        if (IsWindow(item.hwnd) && IsTabStop(item.hwnd)) stops.push_back(item.hwnd);
    if (stops.empty()) return nullptr;
    HWND from = control ? ControlOf(dialog, control) : nullptr;
    // From a control that is no tab stop: its place in template order decides.
    auto order = [&](HWND h) {
        for (size_t i = 0; i < d->items.size(); ++i)
            if (d->items[i].hwnd == h) return static_cast<long>(i);
        return -1L;
    };
    long at = from ? order(from) : -1;
    if (at < 0) return previous ? stops.back() : stops.front();
    if (previous) {
        for (auto it = stops.rbegin(); it != stops.rend(); ++it)
            if (order(*it) < at) return *it;
        return stops.back();
    }
    for (HWND h : stops)
        if (order(h) > at) return h;
    return stops.front();
}

// TRUE means the message was the dialog's and has been dealt with, dispatching included, so the
// caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
    if (!msg || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        HWND control = ControlOf(dialog, msg->hwnd);
        // Both the window with the key and the control around it are asked and their answers
        // joined, so either the edit part or its combo box can claim a key.
        LRESULT code = SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (control && control != msg->hwnd)
            code |= SendMessage(control, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
        switch (msg->wParam) {
        case VK_TAB:
            if (wantsAll || (code & DLGC_WANTTAB)) break;
            if (HWND next = GetNextDlgTabItem(dialog, control, GetKeyState(VK_SHIFT) < 0)) FocusControl(next);
            return TRUE;
        case VK_RETURN: {
            if (wantsAll) break;
            int id;
            // A push button with the focus takes Enter itself. Otherwise the default button's id
            // is used, or IDOK if the dialog has none.
            if (control && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                id = GetDlgCtrlID(control);
            } else {
                LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
                id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
            }
            HWND button = GetDlgItem(dialog, id);
            // A disabled button swallows the key. An id without a control still sends its command,
            // so a dialog without such a button can be answered by Enter.
            if (!button || IsWindowEnabled(button))
                SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_ESCAPE:
            if (wantsAll) break;
            SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return TRUE;
        default: break;
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

DialogPresenter SetDialogPresenter(DialogPresenter presenter) {
    // An empty presenter is stored as null, which brings back the on-screen loop or the immediate
    // cancel. The former one is returned so that the caller can put it back.
    auto next = presenter ? std::make_shared<DialogPresenter>(std::move(presenter)) : nullptr;
    std::lock_guard g(dialogs().lock);
    std::shared_ptr<DialogPresenter> old = std::move(dialogs().presenter);
    dialogs().presenter = std::move(next);
    return old ? *old : DialogPresenter{};
}

// ---------------------------------------------------------------------------------------
// The presenter's session

bool DialogSession::alive() const {
    DialogData* d = DataOf(dialog_);
    return d && !d->ended && IsWindow(dialog_);
}

bool DialogSession::ended() const { return !alive(); }

std::string DialogSession::caption() const {
    char buf[512];
    GetWindowTextA(dialog_, buf, sizeof buf);
    return text::Cp1251ToUtf8(buf);
}

namespace {
// A combo box's item i, in Windows-1251.
std::string ComboItem(HWND combo, int i) {
    auto len = SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) return "";
    // One byte more than the length, for the terminating zero that CB_GETLBTEXT writes; it is cut
    // off again below.
    std::string s(static_cast<size_t>(len) + 1, '\0');
    SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(len));
    return s;
}

std::string WindowTextUtf8(HWND h) {
    int n = static_cast<int>(SendMessage(h, WM_GETTEXTLENGTH, 0, 0));
    std::string s(static_cast<size_t>(std::max(0, n)) + 1, '\0');
    n = GetWindowTextA(h, s.data(), static_cast<int>(s.size()));
    s.resize(static_cast<size_t>(std::max(0, n)));
    return text::Cp1251ToUtf8(s);
}
}  // namespace

std::vector<DialogControlView> DialogSession::controls() const {
    std::vector<DialogControlView> out;
    DialogData* d = DataOf(dialog_);
    if (!d) return out;
    HWND focus = GetFocus();
    for (const auto& item : d->items) {
        if (!IsWindow(item.hwnd)) continue;
        DialogControlView v;
        v.hwnd = item.hwnd;
        v.id = item.id;
        v.className = item.className;
        v.style = item.style;
        v.text = WindowTextUtf8(item.hwnd);
        v.units = item.units;
        RECT r;
        GetWindowRect(item.hwnd, &r);
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        // The corners are turned into the dialog's client coordinates, the same space as the
        // template units once mapped.
        ScreenToClient(dialog_, &a);
        ScreenToClient(dialog_, &b);
        v.pixels = {a.x, a.y, b.x, b.y};
        if (item.className == "ComboBox") {
            int n = static_cast<int>(SendMessage(item.hwnd, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) v.items.push_back(text::Cp1251ToUtf8(ComboItem(item.hwnd, i)));
            v.selection = static_cast<int>(SendMessage(item.hwnd, CB_GETCURSEL, 0, 0));
        }
        // The focus may sit in a child such as a combo box's edit part, which counts as the combo
        // box having it.
        v.focused = focus && (focus == item.hwnd || IsChild(item.hwnd, focus));
        v.enabled = IsWindowEnabled(item.hwnd) != 0;
        v.visible = IsWindowVisible(item.hwnd) != 0;
        out.push_back(std::move(v));
    }
    return out;
}

// An unknown id gives an empty view with default values; of several controls with one id, the
// first in template order is taken.
DialogControlView DialogSession::control(int id) const {
    for (auto& v : controls())
        if (v.id == id) return v;
    return {};
}

int DialogSession::pump() {
    return win::PumpMessagesThrough([this](MSG& m) {
        // True marks a message that IsDialogMessageA has already dispatched. Messages of other
        // windows, such as a dropped list, are only translated here.
        if (IsWindow(dialog_) && IsDialogMessageA(dialog_, &m)) return true;
        TranslateMessage(&m);
        return false;
    });
}

void DialogSession::runModalLoop() {
    while (alive()) {
        MSG m;
        BOOL r = GetMessage(&m, nullptr, 0, 0);
        if (r == 0) {
            // WM_QUIT is posted again so that the loop outside the dialog sees it too. The dialog
            // has not ended then, and DialogBoxIndirectParamA cancels it.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        if (r < 0) return;
        if (!IsDialogMessageA(dialog_, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

bool DialogSession::focus(int id) {
    if (!alive()) return false;
    HWND h = GetDlgItem(dialog_, id);
    if (!h) return false;
    FocusControl(h);
    pump();
    return true;
}

bool DialogSession::type(int id, const std::string& utf8) {
    if (!alive()) return false;
    HWND h = GetDlgItem(dialog_, id);
    if (!h) return false;
    HWND f = GetFocus();
    // Moving the focus selects an edit's text, so typing replaces it. If the control already has
    // the focus, the text goes in at the caret or over the current selection.
    if (f != h && !IsChild(h, f)) focus(id);
    for (char c : text::Utf8ToCp1251(utf8)) {
        if (!alive()) return false;
        // The focus is read again for each character, as handling the last one may have moved it.
        // The cast to unsigned char keeps Windows-1251 codes above 127 from becoming negative.
        PostMessage(GetFocus(), WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
        pump();
    }
    return true;
}

bool DialogSession::key(int vk, bool shift) {
    if (!alive()) return false;
    HWND f = GetFocus();
    if (!f || (f != dialog_ && !IsChild(dialog_, f))) SetFocus(dialog_);
    if (shift) InputKey(VK_SHIFT, true);
    InputKey(vk, true);
    // Key down is handled before key up is sent, and Shift is held around both. The release
    // follows even if the first half ended the dialog, so no key stays down.
    pump();
    InputKey(vk, false);
    if (shift) InputKey(VK_SHIFT, false);
    pump();
    return true;
}

// Takes screen coordinates and empties the queue before and after, so the click meets the current
// state. True says only that the click was sent.
bool DialogSession::clickAt(POINT p) {
    pump();
    InputMouseMove(p.x, p.y);
    InputMouseClick(MouseButton::Left, p.x, p.y);
    pump();
    return true;
}

bool DialogSession::click(int id) {
    if (!alive()) return false;
    HWND h = GetDlgItem(dialog_, id);
    RECT r;
    if (!h || !GetWindowRect(h, &r)) return false;
    return clickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

HWND DialogSession::droppedList(int id) const { return ComboDroppedList(GetDlgItem(dialog_, id)); }

bool DialogSession::pick(int id, int index) {
    if (!alive()) return false;
    HWND combo = GetDlgItem(dialog_, id);
    if (!combo || index < 0 || index >= SendMessage(combo, CB_GETCOUNT, 0, 0)) return false;
    if (!ComboDroppedList(combo)) {
        RECT r;
        GetWindowRect(combo, &r);
        // On the arrow at the right end, which drops either kind.
        clickAt({r.right - 2 - GetSystemMetrics(SM_CXVSCROLL) / 2, (r.top + r.bottom) / 2});
    }
    HWND list = ComboDroppedList(combo);
    if (!list) return false;
    int h = static_cast<int>(SendMessage(combo, CB_GETITEMHEIGHT, 0, 0));
    RECT lr, client;
    GetWindowRect(list, &lr);
    GetClientRect(list, &client);
    // Only rows that fit entirely count, and at least one: a list 100 pixels high with items of 16
    // has 6.
    int rows = std::max(1, static_cast<int>(client.bottom) / std::max(1, h));
    // Scrolls with the list's scroll bar until the item is in view.
    for (int guard = 0; guard < 40000; ++guard) {
        int top = static_cast<int>(SendMessage(combo, CB_GETTOPINDEX, 0, 0));
        if (index >= top && index < top + rows) break;
        // Three pixels in from the right edge and from the top or bottom, to hit the scroll bar's
        // end on the side of the item. The top index is read again after each click.
        LONG x = lr.right - 3, y = index < top ? lr.top + 3 : lr.bottom - 3;
        clickAt({x, y});
        if (!ComboDroppedList(combo)) return false;
    }
    int top = static_cast<int>(SendMessage(combo, CB_GETTOPINDEX, 0, 0));
    // The middle of the item's row in the list's client area: item 5 with top index 3 and height
    // 16 is at 2 * 16 + 8 = 40.
    POINT p{client.right / 2, (index - top) * h + h / 2};
    ClientToScreen(list, &p);
    clickAt(p);
    // Asks the combo box what is selected, so a click that did not take the item gives false.
    return SendMessage(combo, CB_GETCURSEL, 0, 0) == index;
}

bool DialogSession::pick(int id, const std::string& utf8) {
    HWND combo = GetDlgItem(dialog_, id);
    if (!combo) return false;
    std::string want = text::Utf8ToCp1251(utf8);
    int n = static_cast<int>(SendMessage(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (ComboItem(combo, i) == want) return pick(id, i);
    return false;
}

bool DialogSession::close() {
    if (!alive()) return false;
    RECT box{};
    POINT origin{};
    {
        // The lock covers only reading the geometry and must be released before clickAt, which
        // pumps messages and so runs window procedures.
        std::lock_guard g(win::TreeLock());
        auto w = win::FindLocked(dialog_);
        if (!w) return false;
        box = win::CloseBoxRect(*w);
        origin = win::ScreenOrigin(*w);
    }
    // An empty box means there is no close box to click. Otherwise the box is relative to the
    // window's origin, which is added to reach screen coordinates.
    if (IsRectEmpty(&box)) return false;
    return clickAt({origin.x + (box.left + box.right) / 2, origin.y + (box.top + box.bottom) / 2});
}

bool DialogSession::savePng(const std::string& path) {
    if (!IsWindow(dialog_)) return false;
    // Pending messages, repaints among them, are handled first so that the picture shows the
    // current state.
    pump();
    return SaveWindowPng(dialog_, path.c_str()) != FALSE;
}
