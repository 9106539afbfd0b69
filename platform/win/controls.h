// Stands in for the standard controls of the Windows user interface library that dialogs
// hold, as real child windows of the classes "Button", "Edit", "Static" and "ComboBox"
// (registered with the first dialog, or by RegisterDialogControls). Texts are Windows-1251
// and drawn with our GDI in the font WM_SETFONT gave (DEFAULT_GUI_FONT before).
// Every control tells its parent of focus changes as WM_COMMAND (id | code << 16, hwnd).
//
// Button: push buttons (BS_PUSHBUTTON, BS_DEFPUSHBUTTON, drawn with a black outer frame).
//   BN_CLICKED on a left click released over it, on Space (key up), on BM_CLICK, and from the
//   dialog on Enter; BN_SETFOCUS and BN_KILLFOCUS only with BS_NOTIFY.
// Edit: one line. Typing inserts at the caret, replacing the selection; Backspace, Delete,
//   Left and Right (with Shift: the selection), Home and End; a click places the caret.
//   Without ES_AUTOHSCROLL a character that would not fit the width is refused; with it the
//   text scrolls to keep the caret in view. Typing stops at the limit (EM_LIMITTEXT, 30000 by
//   default) with a beep; WM_SETTEXT is not cut by it. EN_SETFOCUS, EN_KILLFOCUS; EN_CHANGE
//   after every change of the text, WM_SETTEXT included.
// Static: the text with line breaks at "\n" and at words to the width, left (SS_LEFT),
//   centred (SS_CENTER) or right (SS_RIGHT), "&" marking a mnemonic unless SS_NOPREFIX;
//   WS_BORDER gives it a frame. It never takes the focus.
// ComboBox: CBS_DROPDOWNLIST (a selection field) and CBS_DROPDOWN (an edit part, id 1001,
//   whose text is the combo box's text). The combo box window is as high as its field, the
//   font's height + 8 pixels; the dropped list is a popup below it reaching to the bottom of
//   the height the combo box was created with, so field and list together are as high as the
//   template says. A click on the field (CBS_DROPDOWNLIST) or on the arrow drops the list; a
//   click on an item selects it and closes the list, a click elsewhere closes it. Up and Down
//   move the selection. The list's WS_VSCROLL and the frame are the list's, not the field's.
//   CBN_SETFOCUS, CBN_KILLFOCUS, CBN_SELCHANGE (a selection by the user), CBN_EDITCHANGE,
//   CBN_DROPDOWN, CBN_CLOSEUP.
// Left out: check boxes, radio buttons, group boxes, multi-line edits, password and number
//   edits, read-only edits, undo, the clipboard, CBS_SIMPLE, sorted and owner-drawn lists,
//   icons and bitmaps in statics.
#pragma once

#include "platform/win/window.h"

constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_GETDLGCODE = 0x0087;

// WM_GETDLGCODE answers
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// Button
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_NOTIFY = 0x4000;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WORD BN_CLICKED = 0;
constexpr WORD BN_SETFOCUS = 6;
constexpr WORD BN_KILLFOCUS = 7;

// Edit
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;

// Static
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_NOPREFIX = 0x0080;

// ComboBox
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_LIMITTEXT = 0x0141;
constexpr UINT CB_SETEDITSEL = 0x0142;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_GETTOPINDEX = 0x015B;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;
constexpr LRESULT CB_ERRSPACE = -2;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr int kComboEditId = 1001;

// Registers the four classes once per process; TRUE when they are there.
BOOL RegisterDialogControls();
// The popup list of a combo box while it is dropped, else null.
HWND ComboDroppedList(HWND combo);
