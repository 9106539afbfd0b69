// The standard controls inside a running dialog: editing keys and limits of the edit, the
// combo box's messages and its dropped list, the buttons' notifications, and how a dialog
// with Cyrillic labels is drawn.
#include "platform/win/dialog.h"
#include "platform/gdi/record.h"
#include "platform/win/input.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "dlgtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>

namespace {

using namespace dlgtest;

// Pairs of control id and notification code in order of arrival. Emptied at the start of each
// RunWith and still readable after it returns, which is when most tests count them.
std::vector<std::pair<int, int>> g_commands;

// Logs each command before acting on it, so the click that closes the dialog is recorded too. TRUE
// for WM_INITDIALOG lets the dialog give the focus to its first control.
INT_PTR CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM) {
    if (m == WM_INITDIALOG) return TRUE;
    if (m == WM_COMMAND) {
        g_commands.push_back({LOWORD(w), HIWORD(w)});
        if (HIWORD(w) == BN_CLICKED && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) EndDialog(h, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

// Runs a dialog of the given items with `act` as its presenter.
INT_PTR RunWith(const std::function<void(Writer&)>& items, WORD count, const std::function<void(DialogSession&)>& act,
                short cx = 195, short cy = 93) {
    // The count goes into the header before any item is written, so it must equal the number of
    // items the callback adds. The template block lives until the modal call has returned.
    Writer w;
    w.header(kDialogStyle, count, 0, 0, cx, cy, u"Test");
    items(w);
    GlobalTemplate t(w.bytes);
    g_commands.clear();
    // The key and mouse state is global; without this a run would start from whatever the one
    // before it left.
    ResetInput();
    SetCursorPos(600, 400);
    SetDialogPresenter(act);
    INT_PTR r = DialogBoxIndirectParamA(nullptr, t.get(), nullptr, LoggingProc, 0);
    // The presenter usually refers to locals of the calling test, so it must not stay installed
    // after the run.
    SetDialogPresenter(nullptr);
    return r;
}

// Reads at most 255 characters and turns them into UTF-8, so that results compare directly with
// the literals in this source. An unknown id gives an empty string.
std::string Text(HWND dlg, int id) {
    char buf[256];
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    return text::Cp1251ToUtf8(buf);
}

size_t Count(std::pair<int, int> c) { return static_cast<size_t>(std::count(g_commands.begin(), g_commands.end(), c)); }

TEST(EditControl, KeysEditAtTheCaretAndEveryChangeIsNotified) {
    // The steps share one field and build on each other: each starts with the text and caret the
    // previous one left, so their order cannot change.
    struct Step {
        const char* what;
        std::function<void(DialogSession&)> act;
        const char* text;  // the field afterwards
    } steps[] = {
        {"typing", [](DialogSession& d) { d.type(102, "abc"); }, "abc"},
        {"two left, backspace", [](DialogSession& d) { d.key(VK_LEFT), d.key(VK_LEFT), d.type(102, "\b"); }, "bc"},
        {"home, delete", [](DialogSession& d) { d.key(VK_HOME), d.key(VK_DELETE); }, "c"},
        {"end, typing", [](DialogSession& d) { d.key(VK_END), d.type(102, "xy"); }, "cxy"},
        {"shift+left twice selects, typing replaces", [](DialogSession& d) { d.key(VK_LEFT, true), d.key(VK_LEFT, true), d.type(102, "Ж"); }, "cЖ"},
        {"right at the end stays", [](DialogSession& d) { d.key(VK_RIGHT), d.type(102, "!"); }, "cЖ!"},
        {"backspace at the start does nothing", [](DialogSession& d) { d.key(VK_HOME), d.type(102, "\b"); }, "cЖ!"},
        {"delete at the end does nothing", [](DialogSession& d) { d.key(VK_END), d.key(VK_DELETE); }, "cЖ!"},
    };
    RunWith([](Writer& w) { w.item(kEdit, 102, kEditStyle, 10, 10, 100, 13); }, 1, [&](DialogSession& d) {
        for (auto& s : steps) {
            SCOPED_TRACE(s.what);
            s.act(d);
            EXPECT_EQ(Text(d.dialog(), 102), s.text);
            // The same text is read in two ways, by a message to the control and through the
            // session's own view of it.
            EXPECT_EQ(d.control(102).text, s.text);
        }
        DWORD a = 0, b = 0;
        // Equal ends mean a bare caret with nothing selected. Positions count CP1251 characters,
        // so the end of "cЖ!" is 3, although the text takes 4 bytes in UTF-8.
        SendDlgItemMessageA(d.dialog(), 102, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        EXPECT_EQ(a, 3u);
        EXPECT_EQ(b, 3u);
    });
    // "abc", backspace, delete, "xy", the replacement (one change), "!": 9 changes.
    EXPECT_EQ(Count({102, EN_CHANGE}), 9u);
    // The edit is the only item and has the focus from the start; typing into it again must not
    // report a new focus.
    EXPECT_EQ(Count({102, EN_SETFOCUS}), 1u);
}

TEST(EditControl, TypingStopsAtTheLimitAndTheWidthButSetTextDoesNot) {
    std::vector<UINT> beeps;
    SetMessageBeepRecorder([&](UINT t) { beeps.push_back(t); });
    RunWith(
        [](Writer& w) {
            w.item(kEdit, 102, kEditStyle, 10, 10, 100, 13);
            w.item(kEdit, 103, (kEditStyle & ~ES_AUTOHSCROLL), 10, 30, 20, 13);  // 30 pixels wide
        },
        2, [&](DialogSession& d) {
            HWND dlg = d.dialog();
            SendDlgItemMessageA(dlg, 102, EM_LIMITTEXT, 5, 0);
            EXPECT_EQ(SendDlgItemMessageA(dlg, 102, EM_GETLIMITTEXT, 0, 0), 5);
            // Five characters reach the limit; "f" and "g" are refused with one beep each, hence
            // the count of 2.
            d.type(102, "abcdefg");
            EXPECT_EQ(Text(dlg, 102), "abcde");
            EXPECT_EQ(beeps.size(), 2u);
            SetDlgItemTextA(dlg, 102, "0123456789");
            EXPECT_EQ(Text(dlg, 102), "0123456789");
            // GetDlgItemText cuts at the buffer, terminator included.
            char small[4] = {'x', 'x', 'x', 'x'};
            EXPECT_EQ(GetDlgItemTextA(dlg, 102, small, sizeof small), 3u);
            EXPECT_STREQ(small, "012");
            // An unknown id must also empty the buffer, which still holds "012" from the call
            // before.
            EXPECT_EQ(GetDlgItemTextA(dlg, 999, small, sizeof small), 0u);
            EXPECT_STREQ(small, "");
            // Without ES_AUTOHSCROLL what does not fit the width is refused.
            beeps.clear();
            d.type(103, "WWWWWWWWWW");
            std::string fitted = Text(dlg, 103);
            // The bounds are loose so that the result does not hang on the exact width of a
            // letter. Every refused letter beeps once: if 3 fitted, there would be 7 beeps.
            EXPECT_GT(fitted.size(), 0u);
            EXPECT_LT(fitted.size(), 10u);
            EXPECT_EQ(beeps.size(), 10u - fitted.size());
        });
}

TEST(ComboControl, ListMessagesAnswerAsTheCallersExpect) {
    for (DWORD kind : {CBS_DROPDOWNLIST, CBS_DROPDOWN}) {
        SCOPED_TRACE(kind);
        RunWith([&](Writer& w) { w.item(kCombo, 104, kComboStyle | kind, 10, 10, 95, 130); }, 1, [&](DialogSession& d) {
            HWND dlg = d.dialog();
            auto send = [&](UINT m, WPARAM w = 0, LPARAM l = 0) { return SendDlgItemMessageA(dlg, 104, m, w, l); };
            auto add = [&](const char* s) { return send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)); };
            EXPECT_EQ(send(CB_GETCURSEL), CB_ERR);  // nothing selected yet
            // The answers are the indexes of the new items. They show that the list keeps the
            // order of adding, since sorting would put "FALSE" before "TRUE".
            EXPECT_EQ(add("TRUE"), 0);
            EXPECT_EQ(add("FALSE"), 1);
            std::string ru = text::Utf8ToCp1251("Да");
            EXPECT_EQ(add(ru.c_str()), 2);
            EXPECT_EQ(send(CB_GETCOUNT), 3);
            EXPECT_EQ(send(CB_GETCURSEL), CB_ERR);
            EXPECT_EQ(send(CB_SETCURSEL, 1), 1);
            EXPECT_EQ(send(CB_GETCURSEL), 1);
            EXPECT_EQ(Text(dlg, 104), "FALSE");
            // With three items the last index is 2. A failed choice also drops the earlier one and
            // empties the field, as the next two checks show.
            EXPECT_EQ(send(CB_SETCURSEL, 3), CB_ERR);  // out of range: no selection
            EXPECT_EQ(send(CB_GETCURSEL), CB_ERR);
            EXPECT_EQ(Text(dlg, 104), "");
            // Clearing the selection with -1 answers CB_ERR as well, although nothing failed.
            EXPECT_EQ(send(CB_SETCURSEL, static_cast<WPARAM>(-1)), CB_ERR);
            // The length is in CP1251 bytes, 2 for "Да", without the terminator. CB_GETLBTEXT is
            // told no buffer size, so the buffer must have room for the text and its terminator.
            EXPECT_EQ(send(CB_GETLBTEXTLEN, 2), 2);
            char buf[8];
            EXPECT_EQ(send(CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf)), 2);
            EXPECT_EQ(text::Cp1251ToUtf8(buf), "Да");
            EXPECT_EQ(send(CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buf)), CB_ERR);
            EXPECT_EQ(send(CB_GETLBTEXTLEN, static_cast<WPARAM>(-1)), CB_ERR);
            send(CB_SETCURSEL, 0);
            EXPECT_EQ(d.control(104).text, "TRUE");
            // An item is selected at this point, so the reset has to clear the selection and the
            // field along with the list.
            EXPECT_EQ(send(CB_RESETCONTENT), CB_OKAY);
            EXPECT_EQ(send(CB_GETCOUNT), 0);
            EXPECT_EQ(send(CB_GETCURSEL), CB_ERR);
            EXPECT_EQ(Text(dlg, 104), "");
            // A program's selection is not the user's: no CBN_SELCHANGE.
            EXPECT_EQ(Count({104, CBN_SELCHANGE}), 0u);
        });
    }
}

TEST(ComboControl, TheDroppedListIsAPopupAsHighAsTheTemplateSaysAndAPickClosesIt) {
    HWND openList = nullptr;
    RunWith(
        [](Writer& w) {
            w.item(kCombo, 104, kComboStyle | CBS_DROPDOWNLIST, 10, 10, 95, 130);
            w.item(kButton, IDOK, kOkStyle, 130, 74, 55, 14, u"OK");
        },
        2, [&](DialogSession& d) {
            HWND dlg = d.dialog(), combo = GetDlgItem(dlg, 104);
            for (const char* s : {"RK4", "Euler", "Adams"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            EXPECT_FALSE(d.droppedList(104));
            d.click(104);
            HWND list = d.droppedList(104);
            ASSERT_TRUE(list);
            EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
            RECT field, popup;
            GetWindowRect(combo, &field);
            GetWindowRect(list, &popup);
            // 130 units from y = 10 units: pixels 15 to 210; the field takes 20 of them.
            EXPECT_EQ(field.bottom - field.top, 20);
            EXPECT_EQ(popup.left, field.left);
            EXPECT_EQ(popup.right, field.right);
            EXPECT_EQ(popup.top, field.bottom);
            EXPECT_EQ(popup.bottom - popup.top, 210 - 15 - 20);
            EXPECT_EQ(GetParent(list), nullptr);  // a popup, not a child of the dialog
            // A press outside closes it without a choice.
            RECT ok;
            GetWindowRect(GetDlgItem(dlg, IDOK), &ok);
            // This point lies to the right of the button and so clear of the field and the list;
            // the press can do nothing but close the popup.
            InputMouseClick(MouseButton::Left, ok.right + 20, ok.top);
            d.pump();
            EXPECT_FALSE(d.droppedList(104));
            // Still no selection, because nothing had been chosen before the list was opened.
            EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
            EXPECT_TRUE(d.pick(104, 1));
            EXPECT_FALSE(d.droppedList(104));
            EXPECT_EQ(d.control(104).text, "Euler");
            // Up and Down move the selection of the focused list.
            d.key(VK_DOWN);
            EXPECT_EQ(d.control(104).selection, 2);
            // Item 2 is the last, so this key changes nothing and adds no CBN_SELCHANGE to the
            // count after the run.
            d.key(VK_DOWN);
            EXPECT_EQ(d.control(104).selection, 2);
            d.key(VK_UP);
            EXPECT_EQ(d.control(104).selection, 1);
            // Left dropped when the presenter returns: it goes with the dialog.
            d.click(104);
            // The handle is kept outside the dialog so that it can be tested once the dialog has
            // gone.
            openList = d.droppedList(104);
            EXPECT_TRUE(openList);
        });
    EXPECT_FALSE(IsWindow(openList));
    // An open list that was destroyed must not leave the mouse captured by a dead window.
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Count({104, CBN_SETFOCUS}), 1u);
    // The first click, the opening done by the pick, and the last click. Only the first two lists
    // were closed while the dialog lived, by the press outside and by the pick.
    EXPECT_EQ(Count({104, CBN_DROPDOWN}), 3u);
    EXPECT_EQ(Count({104, CBN_CLOSEUP}), 2u);  // the last list went with the dialog
    EXPECT_EQ(Count({104, CBN_SELCHANGE}), 3u);  // the pick, Down, Up
}

TEST(ComboControl, AListLongerThanItsPopupScrollsToThePickedItem) {
    // At 1.5 pixels a unit, 40 units are 60 pixels; less the 20 of the field, about 40 are left
    // for the list, far too few for 30 items.
    RunWith([](Writer& w) { w.item(kCombo, 104, kComboStyle | CBS_DROPDOWNLIST, 10, 10, 95, 40); }, 1,
            [&](DialogSession& d) {
                HWND combo = GetDlgItem(d.dialog(), 104);
                for (int i = 0; i < 30; ++i) {
                    std::string s = "item " + std::to_string(i);
                    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
                }
                EXPECT_TRUE(d.pick(104, 25));
                EXPECT_EQ(d.control(104).text, "item 25");
                // Item 25 is selected when the list opens again, so this pick has to find its way
                // back to the top.
                EXPECT_TRUE(d.pick(104, 0));
                EXPECT_EQ(d.control(104).selection, 0);
            });
}

TEST(ComboControl, TheEditPartOfADropDownIsItsTextAndTellsOfTyping) {
    RunWith([](Writer& w) { w.item(kCombo, 104, kComboStyle | CBS_DROPDOWN, 10, 10, 95, 130); }, 1, [&](DialogSession& d) {
        HWND dlg = d.dialog(), combo = GetDlgItem(dlg, 104);
        for (const char* s : {"10", "100", "1000"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SetDlgItemTextA(dlg, 104, "42");
        EXPECT_EQ(Text(dlg, 104), "42");
        // Text set by the program selects no item.
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
        HWND edit = GetDlgItem(combo, kComboEditId);
        ASSERT_TRUE(edit);
        EXPECT_TRUE(d.focus(104));
        // Focus given to the combo box passes on to its edit child, while the session still
        // reports the combo box itself as focused.
        EXPECT_EQ(GetFocus(), edit);
        EXPECT_TRUE(d.control(104).focused);
        d.type(104, "7");  // the text came selected: replaced
        EXPECT_EQ(Text(dlg, 104), "7");
        EXPECT_TRUE(d.pick(104, "1000"));
        EXPECT_EQ(Text(dlg, 104), "1000");
    });
    EXPECT_EQ(Count({104, CBN_SETFOCUS}), 1u);
    EXPECT_EQ(Count({104, CBN_EDITCHANGE}), 1u);  // the typing, not SetDlgItemText nor the pick
    EXPECT_EQ(Count({104, CBN_SELCHANGE}), 1u);
}

TEST(ButtonControl, FocusNotificationsNeedBsNotifyAndClicksCountOnlyReleasedOverTheButton) {
    RunWith(
        [](Writer& w) {
            // The first item has the focus when the dialog opens, which already counts as one
            // BN_SETFOCUS.
            w.item(kButton, 10, kButtonStyle, 10, 10, 50, 14, u"Notify");
            w.item(kButton, 11, kButtonStyle & ~BS_NOTIFY, 70, 10, 50, 14, u"Quiet");
        },
        2, [&](DialogSession& d) {
            d.key(VK_TAB);  // from the first (focused at the start) to the second
            d.key(VK_TAB);  // and round to the first
            RECT r;
            GetWindowRect(GetDlgItem(d.dialog(), 11), &r);
            // Pressed over the button, released away from it: no click.
            InputMouseButton(MouseButton::Left, true, r.left + 5, r.top + 5);
            d.pump();
            // The press and the release are apart, with a move between them, so the button sees
            // the mouse leave before the release.
            InputMouseMove(r.left - 40, r.top + 5);
            InputMouseButton(MouseButton::Left, false, r.left - 40, r.top + 5);
            d.pump();
            d.click(11);
            // Clicks by message, without mouse input; it is the only click the first button gets.
            SendDlgItemMessageA(d.dialog(), 10, BM_CLICK, 0, 0);
        });
    // Gained at the start and when Tab comes round; lost to the first Tab and then to the mouse
    // press on the other button.
    EXPECT_EQ(Count({10, BN_SETFOCUS}), 2u);
    EXPECT_EQ(Count({10, BN_KILLFOCUS}), 2u);
    // This button had the focus twice as well, but without BS_NOTIFY it keeps silent about it.
    EXPECT_EQ(Count({11, BN_SETFOCUS}), 0u);
    EXPECT_EQ(Count({11, BN_CLICKED}), 1u);
    EXPECT_EQ(Count({10, BN_CLICKED}), 1u);
}

TEST(EditControl, AutoScrollKeepsTheCaretInView) {
    RunWith([](Writer& w) { w.item(kEdit, 102, kEditStyle, 10, 10, 100, 13); }, 1, [&](DialogSession& d) {
        HWND edit = GetDlgItem(d.dialog(), 102);
        RECT client;
        GetClientRect(edit, &client);  // 150 pixels less the 1-pixel border each side
        EXPECT_EQ(client.right, 148);
        SetWindowRecording(edit, true);
        // Forces one full repaint and reads the drawing back: the first text call gives the origin
        // of the text, and a filled rectangle one pixel wide is taken for the caret. The old
        // records must be cleared first, or the search would find the text of an earlier paint.
        auto redraw = [&] {
            ClearWindowRecords(edit);
            InvalidateRect(edit, nullptr, TRUE);
            d.pump();
            // Stands for "no text seen yet"; with about 400 pixels of text no real origin comes
            // near it.
            POINT text{-1000, -1000};
            RECT caret{};
            for (auto& r : GetWindowRecords(edit)) {
                if (r.op == DrawOp::TextOut && text.x == -1000) text = r.points.at(0);
                if (r.op == DrawOp::FillRect && r.rect.right - r.rect.left == 1) caret = r.rect;
            }
            return std::pair{text, caret};
        };
        d.type(102, std::string(40, 'W'));
        auto [text, caret] = redraw();
        EXPECT_LT(text.x, -100);  // about 400 pixels of text, scrolled left
        EXPECT_GE(caret.left, 2);
        EXPECT_LE(caret.right, client.right - 2 + 1);
        // With a client width of 148 this asks for a left edge of at least 134, while the check
        // above allows a right edge up to 147.
        EXPECT_GE(caret.left, client.right - 2 - 12);  // at the right end of the view
        d.key(VK_HOME);
        // The two names already exist, so the new pair is assigned to them with tie.
        std::tie(text, caret) = redraw();
        EXPECT_EQ(text.x, 2);  // back at the margin
        EXPECT_EQ(caret.left, 2);
    });
}

TEST(StaticControl, TextIsWrappedAndAlignedAsTheStyleSaysAndTheBorderIsDrawn) {
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, CreateCompatibleBitmap(mem, 400, 200));
    std::vector<DrawRecord> centred, plain;
    RECT hint{};
    RunWith(
        [](Writer& w) {
            w.item(kStatic, 101, kHintStyle, 10, 40, 175, 28);
            w.item(kStatic, 103, kLabelStyle | SS_NOPREFIX, 10, 7, 75, 13);
        },
        2, [&](DialogSession& d) {
            HWND dlg = d.dialog();
            // Recording has to be on before the texts are set, because the paint caused by the new
            // text is the one examined.
            for (int id : {101, 103}) SetWindowRecording(GetDlgItem(dlg, id), true);
            SetDlgItemTextA(dlg, 101, "one\ntwo");
            SetDlgItemTextA(dlg, 103, "R&D");
            d.pump();
            // The records and the rectangle are copied out here, as the controls are gone once the
            // dialog returns.
            centred = GetWindowRecords(GetDlgItem(dlg, 101));
            plain = GetWindowRecords(GetDlgItem(dlg, 103));
            hint = d.control(101).pixels;
            PrintWindow(dlg, mem, 0);
            EXPECT_EQ(SendDlgItemMessageA(dlg, 101, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
        });
    auto drawText = [](const std::vector<DrawRecord>& rs) {
        for (auto& r : rs)
            if (r.op == DrawOp::DrawText) return r;
        // A record of another kind stands in when no text was drawn, so the comparisons fail
        // instead of reading past the end.
        DrawRecord none;
        none.op = DrawOp::MoveTo;
        return none;
    };
    DrawRecord c = drawText(centred), p = drawText(plain);
    EXPECT_EQ(c.text, "one\ntwo");
    // The mask leaves three flags to compare. DT_NOPREFIX must be absent here and present for the
    // second label, where it keeps the ampersand of "R&D" from being read as a shortcut mark.
    EXPECT_EQ(c.format & (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX), DT_CENTER | DT_WORDBREAK);
    EXPECT_EQ(p.format & (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX), DT_WORDBREAK | DT_NOPREFIX);
    // The hint's 1-pixel border in the dialog's picture (client area at (3, 21)).
    EXPECT_EQ(GetPixel(mem, 3 + hint.left, 21 + hint.top), RGB(64, 64, 64));
    // The right and bottom edges of a rectangle lie just outside it, hence the -1 to reach the
    // last border pixel.
    EXPECT_EQ(GetPixel(mem, 3 + hint.right - 1, 21 + hint.bottom - 1), RGB(64, 64, 64));
    // Three pixels in from the corner, past the border and clear of the centred text.
    EXPECT_EQ(GetPixel(mem, 3 + hint.left + 3, 21 + hint.bottom - 3), GetSysColor(COLOR_3DFACE));
    DeleteDC(mem);
}

// Pixels inside `r` that differ clearly from `face`.
int InkIn(HDC dc, RECT r, COLORREF face) {
    int n = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            // Adds up the differences of the three channels, so slight shading is not taken for
            // ink: 20 in each makes 60, which does not count yet.
            int d = std::abs(GetRValue(c) - GetRValue(face)) + std::abs(GetGValue(c) - GetGValue(face)) +
                    std::abs(GetBValue(c) - GetBValue(face));
            // GetPixel answers CLR_INVALID for a point outside the bitmap; such points are left
            // out rather than counted as ink.
            if (c != CLR_INVALID && d > 60) ++n;
        }
    return n;
}

TEST(DialogPicture, ADialogWithCyrillicLabelsIsDrawnWithItsFrameFieldsAndTexts) {
    const std::string path = ::testing::TempDir() + "dialog_cyrillic.png";
    std::vector<DrawRecord> labelRecords;
    RECT labelPx{}, editPx{}, hintPx{}, okPx{}, comboPx{};
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, CreateCompatibleBitmap(mem, 400, 200));
    RunWith(
        [](Writer& w) { TwoRowItems(w); },
        8, [&](DialogSession& d) {
            HWND dlg = d.dialog();
            SetWindowTextA(dlg, text::Utf8ToCp1251("Параметры  Интегратор").c_str());
            SetDlgItemTextA(dlg, 103, text::Utf8ToCp1251("Начальное значение").c_str());
            SetDlgItemTextA(dlg, 105, text::Utf8ToCp1251("Метод").c_str());
            SetDlgItemTextA(dlg, 102, "0.5");
            SetDlgItemTextA(dlg, 101, text::Utf8ToCp1251("Повторная загрузка параметров в окно с отключенным режимом округления.\nАктуально для цифровых фильтров").c_str());
            for (const char* s : {"Эйлер", "Рунге-Кутта"}) {
                std::string c = text::Utf8ToCp1251(s);
                SendDlgItemMessageA(dlg, 104, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.c_str()));
            }
            SendDlgItemMessageA(dlg, 104, CB_SETCURSEL, 1, 0);
            // Must come before the picture is saved, so that the paint is recorded.
            SetWindowRecording(GetDlgItem(dlg, 103), true);
            d.focus(4);
            ASSERT_TRUE(d.savePng(path));
            PrintWindow(dlg, mem, 0);
            labelRecords = GetWindowRecords(GetDlgItem(dlg, 103));
            // Rectangles in client pixels, copied out for the checks made after the dialog has
            // closed.
            for (auto& v : d.controls()) {
                if (v.id == 103) labelPx = v.pixels;
                if (v.id == 102) editPx = v.pixels;
                if (v.id == 101) hintPx = v.pixels;
                if (v.id == IDOK) okPx = v.pixels;
                if (v.id == 104) comboPx = v.pixels;
            }
        });
    // The label drew its text as one DrawText, word-wrapped, in the dialog's font.
    auto text = std::find_if(labelRecords.begin(), labelRecords.end(), [](auto& r) { return r.op == DrawOp::DrawText; });
    ASSERT_NE(text, labelRecords.end());
    EXPECT_EQ(text->text, text::Utf8ToCp1251("Начальное значение"));
    EXPECT_TRUE(text->format & DT_WORDBREAK);
    EXPECT_EQ(text->font.face, "MS Sans Serif");
    // A negative height measures the characters themselves, without the internal leading.
    EXPECT_EQ(text->font.height, -11);

    // Pixels of the picture, in window coordinates: the client area starts at (3, 21).
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    // Works on its own copy of the rectangle, so the stored client coordinates stay as they were.
    auto client = [](RECT r) {
        OffsetRect(&r, 3, 21);
        return r;
    };
    // Ink where the label's and the hint's texts are, none in the empty face below the hint.
    EXPECT_GT(InkIn(mem, client(labelPx), face), 20);
    RECT hintInside = client(hintPx);
    // Takes off the border, whose dark pixels would otherwise pass for text.
    InflateRect(&hintInside, -1, -1);
    EXPECT_GT(InkIn(mem, hintInside, face), 40);
    // The strip between the hint and the button, kept 2 pixels away from both so that neither's
    // edge is counted.
    RECT gap = client(RECT{hintPx.left, hintPx.bottom + 2, hintPx.right, okPx.top - 2});
    EXPECT_EQ(InkIn(mem, gap, face), 0);
    // The caption's blue band, the edit's white field, the combo box's white field.
    EXPECT_GT(InkIn(mem, RECT{3, 3, 200, 20}, face), 2000);
    EXPECT_GT(InkIn(mem, client(editPx), face), 1500);
    EXPECT_GT(InkIn(mem, client(comboPx), face), 1500);
    // The close box: 16 x 14 pixels on the face colour, 2 pixels inside the caption's right
    // end (299 - 3 - 2 = 294), with its black cross.
    EXPECT_EQ(GetPixel(mem, 279, 6), face);
    EXPECT_GT(InkIn(mem, RECT{278, 5, 294, 19}, face), 20);
    DeleteDC(mem);
}

}  // namespace
