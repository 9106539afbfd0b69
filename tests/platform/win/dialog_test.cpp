// Dialogs run from templates in global memory, headless: the presenter's session acts as a
// user would and the dialog procedure sees what a real one would.
#include "platform/win/dialog.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "dlgtest.h"
#include "testwin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace dlgtest;
using Command = std::pair<int, int>;  // id, notification code

// What a test's dialog procedure does; it arrives as the WM_INITDIALOG parameter.
struct Script {
    // Set only when WM_INITDIALOG arrives, so null afterwards means the procedure never ran. The
    // handle is kept after the dialog is destroyed, which lets a test ask IsWindow about it.
    HWND dialog = nullptr;
    HWND initFocus = nullptr;  // WM_INITDIALOG's wParam
    BOOL initReturn = TRUE;
    bool endOnButtons = true;  // IDOK and IDCANCEL end the dialog with their id
    // Runs inside WM_INITDIALOG, ahead of `handler`. Notifications it provokes by filling controls
    // land in `commands` too.
    std::function<void(HWND)> init;
    // Sees each message once the script is attached. A value becomes the procedure's return value
    // and stops the built-in button handling; nullopt lets that handling go on.
    std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)> handler;
    // Filled before `handler` is asked, so commands that a handler swallows are logged as well.
    std::vector<Command> commands;
    std::vector<std::string> readBack;  // UTF-8 texts of 102 and 104 when OK was pressed
};

// The Script pointer comes in as WM_INITDIALOG's lParam and is found again through DWLP_USER for
// the messages after that. Messages sent before WM_INITDIALOG find zero there and are answered
// FALSE without touching a script.
INT_PTR CALLBACK ScriptProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* s = m == WM_INITDIALOG ? reinterpret_cast<Script*>(l) : reinterpret_cast<Script*>(GetWindowLongPtr(h, DWLP_USER));
    if (!s) return FALSE;
    if (m == WM_INITDIALOG) {
        // Must come before `init`: setting text in an edit sends EN_CHANGE back into this
        // procedure at once, and that nested call needs DWLP_USER to find the script.
        SetWindowLongPtr(h, DWLP_USER, l);
        s->dialog = h;
        s->initFocus = reinterpret_cast<HWND>(w);
        if (s->init) s->init(h);
    }
    if (m == WM_COMMAND) s->commands.push_back({LOWORD(w), HIWORD(w)});
    if (s->handler)
        if (auto r = s->handler(h, m, w, l)) return *r;
    if (m == WM_INITDIALOG) return s->initReturn;
    // The notification code matters because OK also sends BN_SETFOCUS under the same id; without
    // this check, tabbing to the button would end the dialog. Escape and the close box arrive here
    // as IDCANCEL with BN_CLICKED, so they take the same path.
    if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && s->endOnButtons && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        if (LOWORD(w) == IDOK)
            for (int id : {102, 104}) {
                // The controls are read before EndDialog, while they surely still exist. 102 comes
                // first, so readBack[0] is the edit and readBack[1] the combo box.
                char buf[64];
                GetDlgItemTextA(h, id, buf, sizeof buf);
                s->readBack.push_back(text::Cp1251ToUtf8(buf));
            }
        EndDialog(h, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

// The editor's two-row parameter dialog with its title.
std::vector<BYTE> TwoRowTemplate(DWORD comboKind = CBS_DROPDOWNLIST) {
    Writer w;
    // The 8 is the item count and has to agree with the number of items TwoRowItems writes. The
    // height is 15 units for each of the two rows plus 63 for the rest, 93 in all.
    w.header(kDialogStyle, 8, 10, 10, 195, 15 * 2 + 63, u"Параметры  SimProp");
    TwoRowItems(w, comboKind);
    return w.bytes;
}

// Texts as the editor's procedure fills them in.
void FillTwoRows(HWND h) {
    // The "A" functions take code page bytes while the source literals are UTF-8, hence the
    // conversion. ScriptProc converts the other way when it reads texts back.
    SetDlgItemTextA(h, 103, text::Utf8ToCp1251("Время моделирования").c_str());
    SetDlgItemTextA(h, 105, text::Utf8ToCp1251("Метод").c_str());
    SetDlgItemTextA(h, 102, "0.1");
    // The order of adding fixes the indexes the tests rely on: RK4 is 0, Euler 1, Adams 2.
    // CB_SETCURSEL, unlike a user's choice, sends no CBN_SELCHANGE, so this setup does not disturb
    // counts of that notification.
    for (const char* s : {"RK4", "Euler", "Adams"}) SendDlgItemMessageA(h, 104, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendDlgItemMessageA(h, 104, CB_SETCURSEL, 0, 0);
}

// Gives each test a visible owner window and a known cursor position, on which the template's
// dialogs centre themselves. A test installs a presenter, calls Run, and checks what the presenter
// and the Script recorded once the modal call has returned.
struct DialogFixture : ::testing::Test {
    testwin::Behaviour ownerLog;
    HWND owner = nullptr;
    void SetUp() override {
        ResetInput();
        owner = testwin::Create(ownerLog, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600);
        // The expected window rectangles are worked out from this point; moving it changes the
        // numbers in the position tests.
        SetCursorPos(960, 540);
        PumpMessages();
    }
    void TearDown() override {
        // Presenters capture locals of the test body by reference, and those are gone by now. They
        // must be removed before another dialog or message box could call them.
        SetDialogPresenter(nullptr);
        SetMessageBoxPresenter(nullptr);
        SetMessageBeepRecorder(nullptr);
        DestroyWindow(owner);
        PumpMessages();
        ResetInput();
    }
    // Both the template and `s` have to outlive the dialog; the modal call guarantees it, as it
    // returns only when the dialog is over. The -1 handle stands for the fixture's owner, because
    // a default argument cannot name a non-static member, and it leaves nullptr free to mean no
    // owner at all.
    INT_PTR Run(const std::vector<BYTE>& bytes, Script& s, HWND own = reinterpret_cast<HWND>(-1)) {
        GlobalTemplate t(bytes);
        return DialogBoxIndirectParamA(nullptr, t.get(), own == reinterpret_cast<HWND>(-1) ? owner : own, ScriptProc,
                                       reinterpret_cast<LPARAM>(&s));
    }
};

bool Contains(const std::vector<Command>& log, Command c) { return std::find(log.begin(), log.end(), c) != log.end(); }
// Each of `want` occurs in `log`, in this order.
bool InOrder(const std::vector<Command>& log, const std::vector<Command>& want) {
    // The search resumes just past each match, so a command wanted twice must occur twice, and
    // other commands may lie between. For a log of A, B, A the wish A, A holds, while B, B fails.
    // An empty wish list holds for every log.
    auto at = log.begin();
    for (const auto& c : want) {
        at = std::find(at, log.end(), c);
        if (at == log.end()) return false;
        ++at;
    }
    return true;
}

// The presenter copies everything out while the dialog's windows exist; the comparisons below work
// on those copies after Run has returned. It leaves without pressing anything, which is why the
// result is IDCANCEL.
TEST_F(DialogFixture, ControlsStandAtTheRectanglesMapDialogRectGivesForTheirDialogUnits) {
    Script s;
    s.init = FillTwoRows;
    std::vector<DialogControlView> seen;
    RECT client{}, window{}, mapped{0, 0, 4, 8};
    std::vector<RECT> byMap;
    SetDialogPresenter([&](DialogSession& session) {
        seen = session.controls();
        GetClientRect(session.dialog(), &client);
        GetWindowRect(session.dialog(), &window);
        MapDialogRect(session.dialog(), &mapped);
        for (auto& v : seen) {
            // A copy, since MapDialogRect converts the rectangle in place and `seen` must keep its
            // dialog units for the comparison further down.
            RECT r = v.units;
            MapDialogRect(session.dialog(), &r);
            byMap.push_back(r);
        }
        EXPECT_EQ(session.caption(), "Параметры  SimProp");
    });
    EXPECT_EQ(Run(TwoRowTemplate(), s), IDCANCEL);
    // MS Sans Serif 8 maps to Liberation Sans at 11 pixels: base units 6 x 12, so 4 x 8
    // dialog units are 6 x 12 pixels.
    EXPECT_EQ(mapped, (RECT{0, 0, 6, 12}));
    // The System font (bold Liberation Sans, 16 pixels) gives the units of GetDialogBaseUnits.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELPARAM(9, 16));
    // 195 x 93 units: 292.5 x 139.5 pixels, halves rounded up; the 3-pixel dialog frame and
    // the 18-pixel caption around it, centred on the cursor at (960, 540).
    EXPECT_EQ(client, (RECT{0, 0, 293, 140}));
    // The window is 293 + 2 * 3 = 299 wide and 140 + 2 * 3 + 18 = 164 high. Half of each, 149 and
    // 82 in whole pixels, is taken from the cursor position: 960 - 149 = 811 and 540 - 82 = 458.
    EXPECT_EQ(window, (RECT{811, 458, 811 + 299, 458 + 164}));
    ASSERT_EQ(seen.size(), 8u);
    // Rows stand in template order, not in order of id, and are matched to `seen` by index. Each
    // unit is 1.5 pixels in both directions, halves going up: the edit's top 5 gives 7.5, so 8,
    // and its right edge 185 gives 277.5, so 278.
    struct Want {
        int id;
        const char* cls;
        DWORD style;
        RECT units, pixels;
    } want[] = {
        {102, "Edit", kEditStyle, {90, 5, 185, 18}, {135, 8, 278, 27}},
        {103, "Static", kLabelStyle, {10, 7, 85, 20}, {15, 11, 128, 30}},
        // The combo box is as high as its field (12 + 8 pixels); the list takes the rest.
        {104, "ComboBox", kComboStyle | CBS_DROPDOWNLIST, {90, 20, 185, 150}, {135, 30, 278, 50}},
        {105, "Static", kLabelStyle, {10, 22, 85, 35}, {15, 33, 128, 53}},
        {101, "Static", kHintStyle, {10, 40, 185, 68}, {15, 60, 278, 102}},
        {IDOK, "Button", kOkStyle, {130, 74, 185, 88}, {195, 111, 278, 132}},
        {IDCANCEL, "Button", kButtonStyle, {10, 74, 60, 88}, {15, 111, 90, 132}},
        {4, "Button", kButtonStyle, {70, 74, 120, 88}, {105, 111, 180, 132}},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(seen[i].id, want[i].id);
        EXPECT_EQ(seen[i].className, want[i].cls);
        EXPECT_EQ(seen[i].style, want[i].style);
        EXPECT_EQ(seen[i].units, want[i].units);
        EXPECT_EQ(seen[i].pixels, want[i].pixels);
        // The combo box is left out because MapDialogRect converts its whole template height,
        // drop-down list included: bottom 150 gives 225 pixels, while the control itself stops at
        // 50.
        if (want[i].id != 104) {
            EXPECT_EQ(byMap[i], want[i].pixels);
        }
    }
    EXPECT_EQ(seen[0].text, "0.1");
    EXPECT_EQ(seen[1].text, "Время моделирования");
    EXPECT_EQ(seen[2].items, (std::vector<std::string>{"RK4", "Euler", "Adams"}));
    EXPECT_EQ(seen[2].selection, 0);
    EXPECT_EQ(seen[2].text, "RK4");
    EXPECT_EQ(seen[5].text, "OK");
    EXPECT_TRUE(seen[0].focused);  // WM_INITDIALOG returned TRUE: the first tab stop
}

// Runs the same dialog with both answers to WM_INITDIALOG. wParam names the first tab stop either
// way, but only TRUE lets the dialog manager put the focus there.
TEST_F(DialogFixture, InitDialogGetsTheParameterAndTheFirstTabStopAndEveryControlTheFont) {
    for (BOOL initReturn : {TRUE, FALSE}) {
        SCOPED_TRACE(initReturn);
        Script s;
        s.initReturn = initReturn;
        std::vector<HFONT> fonts;
        HWND focus = nullptr, edit = nullptr;
        SetDialogPresenter([&](DialogSession& session) {
            for (auto& v : session.controls()) fonts.push_back(reinterpret_cast<HFONT>(SendMessage(v.hwnd, WM_GETFONT, 0, 0)));
            focus = GetFocus();
            edit = GetDlgItem(session.dialog(), 102);
        });
        Run(TwoRowTemplate(), s);
        EXPECT_EQ(s.initFocus, edit);
        ASSERT_EQ(fonts.size(), 8u);
        // Checked on its own, since eight null fonts would also pass the equality test that
        // follows.
        EXPECT_TRUE(fonts[0]);
        for (HFONT f : fonts) EXPECT_EQ(f, fonts[0]);
        // Works in both directions: the edit must have the focus after TRUE and must not have it
        // after FALSE.
        EXPECT_EQ(focus == edit, initReturn == TRUE);
    }
}

TEST_F(DialogFixture, APresenterTypesPicksMovesTheFocusAndPressesEnterAsAUserWould) {
    Script s;
    s.init = FillTwoRows;
    std::vector<Command> beforeEnter;
    SetDialogPresenter([&](DialogSession& session) {
        // The edit has the focus with its text selected: typing replaces it.
        EXPECT_TRUE(session.type(102, "1e-3"));
        EXPECT_TRUE(session.pick(104, "Adams"));
        // "Adams" was the third string FillTwoRows added, hence index 2.
        EXPECT_EQ(session.control(104).selection, 2);
        EXPECT_TRUE(session.control(104).focused);
        EXPECT_TRUE(session.key(VK_TAB));  // to OK, past the labels and the hint
        EXPECT_TRUE(session.control(IDOK).focused);
        EXPECT_TRUE(session.key(VK_TAB, true));  // back to the list
        EXPECT_TRUE(session.control(104).focused);
        // Copied before Enter, so the checks after Run can tell what typing, picking and tabbing
        // caused from what the closing key caused.
        beforeEnter = s.commands;
        // The focus is on the combo box here, so the key has to reach OK through the dialog's
        // default button and not through the focused control.
        EXPECT_TRUE(session.key(VK_RETURN));  // the default button
        EXPECT_TRUE(session.ended());
        // Once the dialog has ended, the session refuses further actions and reports it by
        // returning false.
        EXPECT_FALSE(session.click(IDOK));
    });
    EXPECT_EQ(Run(TwoRowTemplate(), s), IDOK);
    EXPECT_EQ(s.readBack, (std::vector<std::string>{"1e-3", "Adams"}));
    EXPECT_TRUE(InOrder(beforeEnter, {{102, EN_SETFOCUS},
                                      {102, EN_CHANGE},
                                      {104, CBN_SETFOCUS},
                                      {104, CBN_SELCHANGE},
                                      {IDOK, BN_SETFOCUS},
                                      {104, CBN_SETFOCUS}}));
    // Four characters, four changes; the selection changed once.
    auto count = [&](Command c) { return std::count(beforeEnter.begin(), beforeEnter.end(), c); };
    EXPECT_EQ(count({102, EN_CHANGE}), 4 + 1);  // and once when WM_INITDIALOG set "0.1"
    EXPECT_EQ(count({104, CBN_SELCHANGE}), 1);
    EXPECT_FALSE(Contains(beforeEnter, {IDOK, BN_CLICKED}));
    EXPECT_EQ(s.commands.back(), (Command{IDOK, BN_CLICKED}));
}

// Every case runs a fresh dialog, performs one act and then lets the presenter return. A dialog
// still open at that point is cancelled: the procedure gets an IDCANCEL command, and the result is
// IDCANCEL even if it ignores that. The last two cases depend on this.
TEST_F(DialogFixture, EachWayOfClosingGivesItsResult) {
    struct Case {
        const char* what;
        std::function<void(DialogSession&)> act;
        bool procEnds;  // the procedure ends the dialog on IDOK / IDCANCEL
        INT_PTR result;
        Command last;   // the last command the procedure saw
    } cases[] = {
        {"click OK", [](DialogSession& d) { d.click(IDOK); }, true, IDOK, {IDOK, BN_CLICKED}},
        {"click Cancel", [](DialogSession& d) { d.click(IDCANCEL); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"Escape", [](DialogSession& d) { d.key(VK_ESCAPE); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"Enter in the edit", [](DialogSession& d) { d.focus(102), d.key(VK_RETURN); }, true, IDOK, {IDOK, BN_CLICKED}},
        {"Space on Cancel", [](DialogSession& d) { d.focus(IDCANCEL), d.key(VK_SPACE); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"Enter on Cancel", [](DialogSession& d) { d.focus(IDCANCEL), d.key(VK_RETURN); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"the close box", [](DialogSession& d) { d.close(); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"a button that does not end it, then nothing", [](DialogSession& d) { d.click(4); }, true, IDCANCEL, {IDCANCEL, BN_CLICKED}},
        {"a procedure that never ends it", [](DialogSession& d) { d.click(IDOK); }, false, IDCANCEL, {IDCANCEL, BN_CLICKED}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        s.init = FillTwoRows;
        s.endOnButtons = c.procEnds;
        SetDialogPresenter([&](DialogSession& d) { c.act(d); });
        EXPECT_EQ(Run(TwoRowTemplate(), s), c.result);
        // Fatal on purpose: back() on an empty vector in the next check would be undefined.
        ASSERT_FALSE(s.commands.empty());
        EXPECT_EQ(s.commands.back(), c.last);
    }
}

TEST_F(DialogFixture, TheOwnerIsDisabledWhileTheDialogRunsAndTakesNoClicks) {
    Script s;
    bool disabledInside = false, disabledAtInit = false;
    // Looks at the owner during WM_INITDIALOG, which shows that it is disabled before the
    // procedure first runs and not just once the presenter takes over.
    s.init = [&](HWND) { disabledAtInit = !IsWindowEnabled(owner); };
    SetDialogPresenter([&](DialogSession&) {
        disabledInside = !IsWindowEnabled(owner);
        // Drops what the owner logged earlier, so a WM_LBUTTONDOWN found later can only come from
        // the click or what follows it. The click at x = 120 is inside the owner, which starts at
        // 100, and well left of the dialog, which starts at 811.
        ownerLog.log.clear();
        InputMouseClick(MouseButton::Left, 120, 400);  // on the owner, clear of the dialog
        PumpMessages();
    });
    // Gives the owner the focus beforehand, so that there is something definite for the closing
    // dialog to hand back.
    SetFocus(owner);
    Run(TwoRowTemplate(), s);
    EXPECT_EQ(GetFocus(), owner);  // back where it was
    EXPECT_TRUE(disabledAtInit);
    EXPECT_TRUE(disabledInside);
    EXPECT_TRUE(ownerLog.messages(WM_LBUTTONDOWN).empty());
    EXPECT_TRUE(IsWindowEnabled(owner));
    // An owner that was disabled before stays disabled after.
    EnableWindow(owner, FALSE);
    // The earlier state is restored rather than the owner simply being enabled, which matters when
    // an outer dialog has already disabled it.
    Run(TwoRowTemplate(), s);
    EXPECT_FALSE(IsWindowEnabled(owner));
}

// A worker thread posts a call to the UI thread, and the modal loop picks it up and runs it there.
// The call ends the dialog with 42, which is also what makes runModalLoop return.
TEST_F(DialogFixture, ACallItemPostedFromAnotherThreadRunsInsideTheDialogsLoop) {
    Script s;
    bool ranInside = false;
    SetDialogPresenter([&](DialogSession& session) {
        HWND dlg = session.dialog();
        std::thread::id ui = std::this_thread::get_id();
        std::thread kernel([&] {
            // `dlg` is copied, while `session` and `ranInside` are used by reference; both are
            // alive because the call runs inside runModalLoop, below this frame.
            PostThreadCall(ui, [&, dlg] {
                ranInside = IsWindow(dlg) && !session.ended();
                EndDialog(dlg, 42);
            });
        });
        session.runModalLoop();
        // A std::thread must be joined before it is destroyed, or the program terminates.
        kernel.join();
    });
    EXPECT_EQ(Run(TwoRowTemplate(), s), 42);
    EXPECT_TRUE(ranInside);
}

// No presenter is installed, so nothing acts as the user and the dialog is cancelled by itself.
// The procedure still gets its say: a value it passes to EndDialog on IDCANCEL wins over the
// default result.
TEST_F(DialogFixture, WithoutAPresenterTheDialogIsCancelled) {
    struct Case {
        const char* what;
        bool procEnds;
        std::optional<INT_PTR> ownCancel;  // the procedure answers IDCANCEL with this value
        INT_PTR result;
    } cases[] = {
        {"the procedure ends it on IDCANCEL", true, std::nullopt, IDCANCEL},
        {"the procedure ignores IDCANCEL", false, std::nullopt, IDCANCEL},
        {"the procedure ends it with a value of its own", false, 9, 9},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No `init` is set, so no texts are filled in and no EN_CHANGE shows up in the exact
        // command list compared below.
        Script s;
        s.endOnButtons = c.procEnds;
        if (c.ownCancel) {
            s.handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<INT_PTR> {
                if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
                    EndDialog(h, *c.ownCancel);
                    return TRUE;
                }
                return std::nullopt;
            };
        }
        EXPECT_EQ(Run(TwoRowTemplate(), s), c.result);
        // The focus notification of the first field, then the one cancel.
        EXPECT_EQ(s.commands, (std::vector<Command>{{102, EN_SETFOCUS}, {IDCANCEL, BN_CLICKED}}));
    }
}

TEST_F(DialogFixture, EndDialogKeepsItsFirstValueAndMayBeCalledFromInitDialog) {
    Script twice;
    // Starts as TRUE, so only a FALSE really returned by the second EndDialog can satisfy the
    // check after Run.
    BOOL second = TRUE;
    twice.handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && w == MAKEWPARAM(IDOK, BN_CLICKED)) {
            EXPECT_TRUE(EndDialog(h, 5));
            second = EndDialog(h, 6);
            // Returning a value here keeps ScriptProc from going on to its own EndDialog call for
            // IDOK.
            return TRUE;
        }
        return std::nullopt;
    };
    SetDialogPresenter([](DialogSession& d) { d.click(IDOK); });
    EXPECT_EQ(Run(TwoRowTemplate(), twice), 5);
    EXPECT_FALSE(second);

    Script early;
    // Ending the dialog this early means the presenter is never called, yet the window is still
    // destroyed, the owner enabled again and 77 returned.
    early.init = [](HWND h) { EndDialog(h, 77); };
    int presented = 0;
    SetDialogPresenter([&](DialogSession&) { ++presented; });
    EXPECT_EQ(Run(TwoRowTemplate(), early), 77);
    EXPECT_EQ(presented, 0);
    EXPECT_FALSE(IsWindow(early.dialog));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(EndDialog(owner, 1));  // not a dialog
}

// Everything nests on one stack: the outer presenter clicks button 4, the handler shows the
// message box and runs the inner dialog, and only when that has ended does the click return.
TEST_F(DialogFixture, AMessageBoxAndASecondDialogMayBeOpenedFromTheProcedure) {
    std::vector<std::string> boxes;
    SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
        boxes.push_back(r.caption + ": " + r.text);
        return IDOK;
    });
    Script inner;
    Script outer;
    INT_PTR innerResult = 0;
    bool outerDisabledDuringInner = false;
    outer.handler = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && LOWORD(w) == 4 && HIWORD(w) == BN_CLICKED) {
            MessageBoxA(h, text::Utf8ToCp1251("Текст").c_str(), "Q7.Blockpad", MB_OK | MB_ICONINFORMATION);
            // Passes the outer dialog as owner, so that it is the window disabled while the inner
            // one runs.
            innerResult = Run(TwoRowTemplate(), inner, h);
            return TRUE;
        }
        return std::nullopt;
    };
    int depth = 0, maxDepth = 0;
    SetDialogPresenter([&](DialogSession& d) {
        // One presenter serves both dialogs, and the depth tells them apart: 1 is the outer, 2 the
        // inner. The matching decrement at the end restores the count when the inner call is done.
        maxDepth = std::max(maxDepth, ++depth);
        if (depth == 1) {
            d.click(4);
            // The inner dialog is over by now, so the outer one must accept input again before OK
            // can be pressed.
            EXPECT_TRUE(IsWindowEnabled(d.dialog()));
            EXPECT_FALSE(d.ended());
            d.click(IDOK);
        } else {
            outerDisabledDuringInner = !IsWindowEnabled(outer.dialog);
            d.type(102, "7");
            d.key(VK_RETURN);
        }
        --depth;
    });
    EXPECT_EQ(Run(TwoRowTemplate(), outer), IDOK);
    EXPECT_EQ(maxDepth, 2);
    EXPECT_EQ(innerResult, IDOK);
    EXPECT_EQ(inner.readBack.at(0), "7");
    EXPECT_TRUE(outerDisabledDuringInner);
    // The box text went in as code page 1251 and reaches the message box presenter as UTF-8.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Q7.Blockpad: Текст"}));
}

TEST_F(DialogFixture, TemplatesThatCannotBeReadGiveMinusOneAndUnknownItemsAreSkipped) {
    int presented = 0;
    SetDialogPresenter([&](DialogSession&) { ++presented; });
    Script s;
    std::vector<BYTE> good = TwoRowTemplate();
    // Outside global memory the extent of the template is unknown.
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(good.data()), owner, ScriptProc,
                                      reinterpret_cast<LPARAM>(&s)),
              -1);
    {
        // The header still promises 8 items, but the block is 20 bytes short of holding them.
        GlobalTemplate cut(good, good.size() - 20);  // the last item runs past the block
        EXPECT_EQ(DialogBoxIndirectParamA(nullptr, cut.get(), owner, ScriptProc, reinterpret_cast<LPARAM>(&s)), -1);
    }
    std::vector<BYTE> more = good;
    // Byte 8 is the low byte of the template's item count, after the 4-byte style and the 4-byte
    // extended style. With 9 in it, the reader looks for an item beyond the end of the data.
    more[8] = 9;  // one item more than there are
    EXPECT_EQ(Run(more, s), -1);
    EXPECT_EQ(presented, 0);
    EXPECT_EQ(s.dialog, nullptr);  // no procedure ran
    EXPECT_TRUE(IsWindowEnabled(owner));

    Writer w;
    // The count of 3 includes the two items that will be left out; skipping an item does not stop
    // the reading of those after it.
    w.header(kDialogStyle, 3, 0, 0, 100, 50, u"Skip");
    w.item(0x83, 200, WS_CHILD | WS_VISIBLE, 0, 0, 50, 20);  // a list box: left out
    w.item(kEdit, 201, kEditStyle, 0, 0, -5, 13);           // negative width
    w.item(kButton, IDOK, kOkStyle, 10, 30, 40, 14, u"OK");
    std::vector<int> ids;
    SetDialogPresenter([&](DialogSession& d) {
        for (auto& v : d.controls()) ids.push_back(v.id);
        EXPECT_EQ(GetDlgItem(d.dialog(), 200), nullptr);
        d.click(IDOK);
    });
    Script skip;
    EXPECT_EQ(Run(w.bytes, skip), IDOK);
    EXPECT_EQ(ids, (std::vector<int>{IDOK}));

    // Out of range: a dialog of 30000 units across, a control of 30000 units down.
    Writer huge;
    // Contrast with the tall control below: a size out of range in the dialog itself refuses the
    // whole template with -1, while in a single control it drops only that control.
    huge.header(kDialogStyle, 0, 0, 0, 30000, 50, u"Huge");
    EXPECT_EQ(Run(huge.bytes, s), -1);
    Writer tall;
    tall.header(kDialogStyle, 2, 0, 0, 100, 50, u"Tall");
    tall.item(kStatic, 300, kLabelStyle, 0, 0, 50, 30000);
    tall.item(kButton, IDOK, kOkStyle, 10, 30, 40, 14, u"OK");
    // The vector still holds the ids from the previous dialog, and the presenter only appends.
    ids.clear();
    SetDialogPresenter([&](DialogSession& d) {
        for (auto& v : d.controls()) ids.push_back(v.id);
    });
    Script tallScript;
    EXPECT_EQ(Run(tall.bytes, tallScript), IDCANCEL);
    EXPECT_EQ(ids, (std::vector<int>{IDOK}));

    Writer empty;
    empty.header(kDialogStyle, 0, 0, 0, 100, 50, u"Empty");
    // Starts at an impossible count, so the final 0 shows that the presenter really ran. Escape
    // must cancel even with no control to hold the focus.
    size_t controls = 99;
    SetDialogPresenter([&](DialogSession& d) {
        controls = d.controls().size();
        d.key(VK_ESCAPE);
    });
    Script none;
    EXPECT_EQ(Run(empty.bytes, none), IDCANCEL);
    EXPECT_EQ(controls, 0u);
}

// The 299 x 164 window is centred first and then pushed back inside the 1920 x 1080 screen. With
// the cursor at (5, 5) its left edge would be 5 - 149 = -144, so it becomes 0; at the far corner
// it stops at 1621, 916.
TEST_F(DialogFixture, ACentredDialogIsKeptOnTheScreen) {
    struct Case {
        POINT cursor;
        POINT topLeft;
    } cases[] = {
        {{960, 540}, {811, 458}},
        {{5, 5}, {0, 0}},
        {{1919, 1079}, {1920 - 299, 1080 - 164}},
    };
    for (auto& c : cases) {
        SetCursorPos(c.cursor.x, c.cursor.y);
        PumpMessages();
        RECT r{};
        SetDialogPresenter([&](DialogSession& d) { GetWindowRect(d.dialog(), &r); });
        Script s;
        Run(TwoRowTemplate(), s);
        EXPECT_EQ(r.left, c.topLeft.x) << c.cursor.x;
        EXPECT_EQ(r.top, c.topLeft.y) << c.cursor.y;
    }
    // Without DS_CENTERMOUSE: x, y dialog units from the owner's client area.
    std::vector<BYTE> placed = TwoRowTemplate();
    // DS_CENTERMOUSE is 0x1000, and the style is the template's first DWORD, stored low byte
    // first, so the flag is bit 0x10 of byte 1.
    placed[1] &= ~0x10;  // DS_CENTERMOUSE off
    RECT r{}, ownerWindow;
    SetDialogPresenter([&](DialogSession& d) { GetWindowRect(d.dialog(), &r); });
    Script s;
    Run(placed, s);
    GetWindowRect(owner, &ownerWindow);
    // The owner's client area starts inside its 4-pixel frame and 18-pixel caption; 10 units
    // are 15 pixels across and 15 down.
    EXPECT_EQ(r.left, ownerWindow.left + 4 + 15);
    // For the owner at (100, 100) this puts the dialog's corner at (119, 137).
    EXPECT_EQ(r.top, ownerWindow.top + 4 + 18 + 15);
}

// Only 10 and 14 qualify as tab stops, and the focus starts on 10, so two Tabs go to 14 and wrap
// back to 10, and two Shift+Tabs do the same the other way round.
TEST_F(DialogFixture, TabWalksTheEnabledVisibleTabStopsInTemplateOrderAndEnterFindsTheDefault) {
    Writer w;
    w.header(kDialogStyle, 6, 0, 0, 200, 60, u"Keys");
    w.item(kEdit, 10, kEditStyle, 5, 5, 40, 13);
    w.item(kStatic, 11, kLabelStyle | WS_TABSTOP, 50, 5, 40, 13);    // a static never takes the focus
    w.item(kEdit, 12, kEditStyle | WS_DISABLED, 95, 5, 40, 13);      // disabled: skipped
    w.item(kEdit, 13, kEditStyle & ~WS_VISIBLE, 140, 5, 40, 13);     // hidden: skipped
    w.item(kButton, 14, kButtonStyle, 5, 30, 40, 14, u"Plain");
    w.item(kEdit, 15, kEditStyle & ~WS_TABSTOP, 50, 30, 40, 13);     // no tab stop
    struct Step {
        int vk;
        bool shift;
        int focusAfter;
    } steps[] = {{VK_TAB, false, 14}, {VK_TAB, false, 10}, {VK_TAB, true, 14}, {VK_TAB, true, 10}};
    Script s;
    // Lets several Enter presses be tried in one dialog, since no IDOK command closes it.
    s.endOnButtons = false;
    std::vector<int> focus;
    std::vector<Command> enter;
    SetDialogPresenter([&](DialogSession& d) {
        HWND dlg = d.dialog();
        // Control 15 is no tab stop itself but can still be the starting point of the search.
        EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 15), FALSE), GetDlgItem(dlg, 10));  // wraps round
        EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 11), TRUE), GetDlgItem(dlg, 10));
        for (auto& st : steps) {
            d.key(st.vk, st.shift);
            focus.push_back(GetDlgCtrlID(GetFocus()));
        }
        // No default button: Enter in an edit is IDOK; on a push button it clicks that one.
        size_t at = s.commands.size();
        // The four steps left the focus on edit 10. IDOK is reported although this template has no
        // such button.
        d.key(VK_RETURN);
        d.focus(14);
        d.key(VK_RETURN);
        SendMessage(dlg, DM_SETDEFID, 14, 0);
        EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELPARAM(14, DC_HASDEFID));
        d.focus(10);
        d.key(VK_RETURN);
        // The focus is on edit 10, so disabling the button does not move it, and the next Enter
        // must add no click to the list.
        EnableWindow(GetDlgItem(dlg, 14), FALSE);  // a disabled default button is not pressed
        d.key(VK_RETURN);
        // Focus notifications are filtered out, leaving three clicks for four Enter presses: IDOK
        // from the edit, 14 as the focused button, and 14 as the default.
        for (size_t i = at; i < s.commands.size(); ++i)
            if (s.commands[i].second == BN_CLICKED) enter.push_back(s.commands[i]);
        // A click on the static gives it no focus.
        d.click(11);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), 10);
    });
    Run(w.bytes, s);
    EXPECT_EQ(focus, (std::vector<int>{14, 10, 14, 10}));
    EXPECT_EQ(enter, (std::vector<Command>{{IDOK, BN_CLICKED}, {14, BN_CLICKED}, {14, BN_CLICKED}}));
}

TEST(CloseBox, APlainWindowWithASystemMenuClosesFromItsCloseBox) {
    testwin::Behaviour b;
    HWND h = testwin::Create(b, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200);
    PumpMessages();
    // 300 wide, 4-pixel sizing frame: the box spans x 278..293 and y 6..19 of the window.
    EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(50 + 278, 50 + 6)), HTCLOSE);
    // One pixel left of the box; the next check lies one pixel right of it. Both belong to the
    // caption.
    EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(50 + 277, 50 + 10)), HTCAPTION);
    EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(50 + 294, 50 + 10)), HTCAPTION);
    testwin::Behaviour plain;
    // Without WS_SYSMENU there is no close box, so a point that would fall inside one counts as
    // caption.
    HWND noMenu = testwin::Create(plain, WS_CAPTION | WS_VISIBLE, 400, 50, 300, 200);
    EXPECT_EQ(SendMessage(noMenu, WM_NCHITTEST, 0, MAKELPARAM(400 + 280, 50 + 10)), HTCAPTION);
    // The click goes in as mouse input and not as a sent WM_CLOSE, so it covers the path from hit
    // test to closing. `h` is destroyed by it, which leaves only `noMenu` to clean up.
    InputMouseClick(MouseButton::Left, 50 + 285, 50 + 12);
    PumpMessages();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(b.messages(WM_CLOSE).size(), 1u);
    DestroyWindow(noMenu);
    ResetInput();
}

TEST_F(DialogFixture, WithoutDsSetFontTheSystemFontGivesTheUnitsAndNoWmSetFontIsSent) {
    Writer w;
    w.header(kDialogStyle & ~DS_SETFONT, 1, 0, 0, 100, 40, u"System");
    w.item(kEdit, 102, kEditStyle, 4, 8, 40, 16);
    RECT mapped{0, 0, 4, 8}, edit{};
    // A non-null start value, so the null found at the end must be the control's own answer to
    // WM_GETFONT.
    HFONT font = reinterpret_cast<HFONT>(1);
    SetDialogPresenter([&](DialogSession& d) {
        MapDialogRect(d.dialog(), &mapped);
        edit = d.control(102).pixels;
        font = reinterpret_cast<HFONT>(SendDlgItemMessageA(d.dialog(), 102, WM_GETFONT, 0, 0));
    });
    Script s;
    Run(w.bytes, s);
    // The same 9 x 16 that GetDialogBaseUnits reports, in place of the 6 x 12 that the template
    // font gives.
    EXPECT_EQ(mapped, (RECT{0, 0, 9, 16}));
    EXPECT_EQ(edit, (RECT{9, 16, 9 + 90, 16 + 32}));  // 4, 8, 40 x 16 units at 9 x 16 pixels
    EXPECT_EQ(font, nullptr);
}

TEST_F(DialogFixture, QuitEndsTheModalLoopIsPostedAgainAndTheDialogIsCancelled) {
    Script s;
    s.endOnButtons = false;  // a procedure that never calls EndDialog
    SetDialogPresenter([&](DialogSession& d) {
        // The quit message makes runModalLoop return with the dialog still open. Once the
        // presenter returns too, the dialog is cancelled as usual.
        PostQuitMessage(3);
        d.runModalLoop();
        EXPECT_FALSE(d.ended());
    });
    EXPECT_EQ(Run(TwoRowTemplate(), s), IDCANCEL);
    MSG m;
    // The quit message has to survive the dialog with its exit code 3, so that a loop further out
    // can stop as well. PM_REMOVE takes it off the queue before TearDown pumps messages.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
}

}  // namespace
