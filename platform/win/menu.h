// Stands in for menus: popup menus built from tables, item state by command or by position,
// and TrackPopupMenu. Headless: a shown menu goes to the presenter a test or a host installs;
// it sees the owner, the point and the item tree with texts and states, and answers with a
// command, which is posted to the owner as WM_COMMAND (or returned with TPM_RETURNCMD). A
// grayed, disabled or unknown answer counts as no choice. Without a presenter nothing is
// chosen and TrackPopupMenu returns 0, unless a host chose a display (display.h): there the
// menu opens as topmost popups with submenus, in a modal loop on the caller's thread that
// runs its call items, and the user chooses with the mouse or the keys (arrows, Enter,
// Escape, mnemonics); grayed items are never chosen. Texts are Windows-1251 inside; tables
// and the presenter use UTF-8. Left out: menu bars of windows, owner-drawn items, bitmaps,
// WM_MENUSELECT.
#pragma once

#include "platform/win/window.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_END = 0x0080;  // table rows: closes the popup opened last

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

inline LPCSTR MAKEINTRESOURCEA(UINT id) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id)); }
inline LPCSTR MAKEINTRESOURCE(UINT id) { return MAKEINTRESOURCEA(id); }

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);  // with its popups
BOOL IsMenu(HMENU menu);
// `item` is the command id, or the popup's HMENU with MF_POPUP; `text` in Windows-1251.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
inline BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) { return AppendMenuA(menu, flags, item, text); }
// By command (MF_BYCOMMAND, the default) the first item with that id, depth first through
// the popups; by position (MF_BYPOSITION) the item at that index of this menu.
// EnableMenuItem and CheckMenuItem return the previous state, or 0xFFFFFFFF when there is
// no such item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int pos);  // 0xFFFFFFFF for a popup or a bad position
HMENU GetSubMenu(HMENU menu, int pos);
int GetMenuStringA(HMENU menu, UINT item, LPSTR out, int size, UINT flags);

// A menu as a table: one row per item, in order. MF_POPUP opens a popup whose items follow
// until a row with MF_END (which adds nothing itself). Texts in UTF-8; "&" marks the
// mnemonic and "&&" is a literal "&".
struct MenuRow {
    UINT flags;
    UINT id;
    const char* text;
};
HMENU CreateMenuFromTable(const MenuRow* rows, size_t count);
// A library's menu resources: the table is bound to (module, id) once, and LoadMenu builds a
// fresh menu from it each time.
void RegisterMenuResource(HINSTANCE module, UINT id, const MenuRow* rows, size_t count);
HMENU LoadMenuA(HINSTANCE module, LPCSTR name);  // name = MAKEINTRESOURCE(id)
inline HMENU LoadMenu(HINSTANCE module, LPCSTR name) { return LoadMenuA(module, name); }

// What the presenter sees.
struct MenuItemView {
    std::string text;     // UTF-8, mnemonics resolved ("S&&H" -> "S&H", "&File" -> "File")
    std::string rawText;  // UTF-8, as stored
    UINT id = 0;
    bool separator = false;
    bool grayed = false;  // MF_GRAYED or MF_DISABLED
    bool checked = false;
    bool popup = false;
    std::vector<MenuItemView> items;  // a popup's items
};
struct MenuRequest {
    HWND owner;
    POINT pt;  // screen
    UINT flags;
    std::vector<MenuItemView> items;
    std::thread::id thread;
};
using MenuPresenter = std::function<UINT(const MenuRequest&)>;
MenuPresenter SetMenuPresenter(MenuPresenter presenter);  // returns the previous one
// The first item with this id, depth first, or null; or by its text path ("Блоки/Арифметические/gain").
const MenuItemView* FindMenuItem(const std::vector<MenuItemView>& items, UINT id);
const MenuItemView* FindMenuItemByPath(const std::vector<MenuItemView>& items, const std::string& path);

// Sends WM_INITMENUPOPUP to the owner, then asks the presenter. Returns the command with
// TPM_RETURNCMD, else nonzero when a command was chosen (and posted as WM_COMMAND).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);
