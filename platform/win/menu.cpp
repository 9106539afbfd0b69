/*
 * Keeps menus as lists of items in a process-wide table and looks them up by handle on each call.
 * Menus are built item by item or from rows of a registered table, where nested popups are menus
 * of their own, linked by handle. To show one, TrackPopupMenu copies the tree into UTF-8 views,
 * hands them to the presenter or the display, and checks the answer against that copy. One
 * non-recursive lock covers it all, so the internal helpers expect it held and the public
 * functions take it.
 */
#include "platform/win/menu.h"

#include "platform/text/codepage.h"
#include "platform/win/internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// With MF_POPUP set, popup is the field that counts and id stays 0; otherwise it is the other way
// round.
struct Item {
    UINT flags = 0;
    UINT id = 0;
    std::string text;  // Windows-1251
    HMENU popup = nullptr;
};
struct Menu {
    std::vector<Item> items;
};

// All menus of the process, under one lock; handles are serial numbers never reused.
struct Menus {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Menu>> menus;
    std::uintptr_t next = 0x2000000;
    std::map<std::pair<HINSTANCE, UINT>, std::vector<MenuRow>> resources;
    // Each string has its own allocation: if the vector held strings directly, growing it could
    // move short ones and leave the rows' pointers dangling.
    std::vector<std::unique_ptr<std::string>> resourceTexts;  // keeps the rows' texts alive
    MenuPresenter presenter;
};
Menus& menus() {
    static Menus* m = new Menus;
    return *m;
}

// The pointer may be used only while the lock is held, since another thread could destroy the menu
// afterwards.
Menu* FindLocked(HMENU h) {
    auto it = menus().menus.find(reinterpret_cast<std::uintptr_t>(h));
    return it == menus().menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu() {
    std::lock_guard g(menus().lock);
    // The first handle is 0x2000010 and each later one is 0x10 higher.
    std::uintptr_t id = (menus().next += 0x10);
    menus().menus.emplace(id, std::make_shared<Menu>());
    return reinterpret_cast<HMENU>(id);
}

// The item addressed by command (depth first, first match) or by position. Lock held.
Item* Locate(HMENU h, UINT item, UINT flags) {
    Menu* m = FindLocked(h);
    if (!m) return nullptr;
    // A position refers to this menu alone; a command is also searched for in the popups below it.
    if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
    for (Item& it : m->items) {
        // Popups and separators never match a command, even one equal to their stored id of 0.
        if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) return &it;
        if (it.flags & MF_POPUP)
            if (Item* inner = Locate(it.popup, item, flags)) return inner;
    }
    return nullptr;
}

void DestroyLocked(HMENU h) {
    Menu* m = FindLocked(h);
    if (!m) return;
    // The items are copied and the menu is erased before going down. Erasing frees the originals,
    // and a handle met a second time is no longer found, which ends the recursion.
    auto items = m->items;
    menus().menus.erase(reinterpret_cast<std::uintptr_t>(h));
    for (const Item& it : items)
        if (it.flags & MF_POPUP) DestroyLocked(it.popup);
}

// "&File" becomes "File" and "Save && Exit" becomes "Save & Exit"; a single mark at the end is
// dropped. Working on UTF-8 bytes is fine, as '&' does not occur inside a longer sequence.
std::string Shown(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&') {
            if (i + 1 < raw.size() && raw[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += raw[i];
    }
    return out;
}

// A deep copy that needs no lock once made. Levels 0 to 32 are filled and deeper ones stay empty,
// which bounds the recursion.
std::vector<MenuItemView> ViewLocked(HMENU h, int depth) {
    std::vector<MenuItemView> out;
    Menu* m = FindLocked(h);
    if (!m || depth > 32) return out;
    for (const Item& it : m->items) {
        MenuItemView v;
        v.rawText = text::Cp1251ToUtf8(it.text);
        v.text = Shown(v.rawText);
        v.id = (it.flags & MF_POPUP) ? 0 : it.id;
        v.separator = (it.flags & MF_SEPARATOR) != 0;
        v.grayed = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        v.checked = (it.flags & MF_CHECKED) != 0;
        v.popup = (it.flags & MF_POPUP) != 0;
        if (v.popup) v.items = ViewLocked(it.popup, depth + 1);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard g(menus().lock);
    if (!FindLocked(menu)) return FALSE;
    // Attached popups go too, so their handles are dead afterwards.
    DestroyLocked(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard g(menus().lock);
    return FindLocked(menu) != nullptr;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
    std::lock_guard g(menus().lock);
    Menu* m = FindLocked(menu);
    if (!m) return FALSE;
    Item it;
    // These two say how a call or a table row is read and are not part of an item's state.
    it.flags = flags & ~(MF_BYPOSITION | MF_END);
    if (flags & MF_POPUP) {
        it.popup = reinterpret_cast<HMENU>(item);
        // The popup must exist already. A menu inside itself would send Locate round without end.
        if (!FindLocked(it.popup) || it.popup == menu) return FALSE;
    } else {
        it.id = static_cast<UINT>(item);
    }
    if (!(flags & MF_SEPARATOR) && text) it.text = text;
    m->items.push_back(std::move(it));
    return TRUE;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard g(menus().lock);
    Item* it = Locate(menu, item, flags);
    if (!it) return 0xFFFFFFFFu;
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    // MF_ENABLED is 0, so flags with neither bit enable the item. The result is the earlier state,
    // or 0xFFFFFFFF when there is no such item.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard g(menus().lock);
    Item* it = Locate(menu, item, flags);
    if (!it) return 0xFFFFFFFFu;
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard g(menus().lock);
    Item* it = Locate(menu, item, flags);
    if (!it) return 0xFFFFFFFFu;
    UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
    if (it->flags & MF_POPUP) {
        Menu* sub = FindLocked(it->popup);
        // A popup's item count goes above the low byte: three items give 0x310, MF_POPUP with 3
        // shifted left by 8.
        state |= static_cast<UINT>(sub ? sub->items.size() : 0) << 8;
    }
    return state;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard g(menus().lock);
    Menu* m = FindLocked(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
    std::lock_guard g(menus().lock);
    Menu* m = FindLocked(menu);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return 0xFFFFFFFFu;
    const Item& it = m->items[pos];
    return (it.flags & MF_POPUP) ? 0xFFFFFFFFu : it.id;
}

HMENU GetSubMenu(HMENU menu, int pos) {
    std::lock_guard g(menus().lock);
    Menu* m = FindLocked(menu);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
    const Item& it = m->items[pos];
    return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR out, int size, UINT flags) {
    std::lock_guard g(menus().lock);
    Item* it = Locate(menu, item, flags);
    if (!it) return 0;
    int n = static_cast<int>(it->text.size());
    // Without a buffer the call only measures. With size 4, "Open" is cut to "Ope" and the result
    // is 3. The text keeps its '&' marks.
    if (!out || size <= 0) return n;
    int copy = std::min(n, size - 1);
    std::memcpy(out, it->text.data(), copy);
    out[copy] = 0;
    return copy;
}

// The lock is not held here, because the functions called take it themselves. Row texts are UTF-8
// and are stored as Windows-1251.
HMENU CreateMenuFromTable(const MenuRow* rows, size_t count) {
    if (!rows && count) return nullptr;
    HMENU root = CreatePopupMenu();
    // The menus being filled, innermost last. A popup row pushes its new menu and an MF_END row
    // pops it.
    std::vector<HMENU> open{root};
    for (size_t i = 0; i < count; ++i) {
        const MenuRow& r = rows[i];
        if (r.flags & MF_END) {
            // The root stays, so a surplus MF_END does nothing. A missing one does no harm either,
            // as each popup is attached before it is filled.
            if (open.size() > 1) open.pop_back();
            continue;
        }
        std::string text = r.text ? text::Utf8ToCp1251(r.text) : "";
        if (r.flags & MF_POPUP) {
            HMENU sub = CreatePopupMenu();
            AppendMenuA(open.back(), r.flags, reinterpret_cast<UINT_PTR>(sub), text.c_str());
            open.push_back(sub);
        } else {
            AppendMenuA(open.back(), r.flags, r.id, text.c_str());
        }
    }
    return root;
}

// Copies rows and texts, so the caller's table need not outlive the call. Registering the same
// module and id again replaces the rows; the old texts are kept.
void RegisterMenuResource(HINSTANCE module, UINT id, const MenuRow* rows, size_t count) {
    if (!rows && count) return;
    std::lock_guard g(menus().lock);
    std::vector<MenuRow> copy;
    for (size_t i = 0; i < count; ++i) {
        MenuRow r = rows[i];
        if (r.text) {
            menus().resourceTexts.push_back(std::make_unique<std::string>(r.text));
            r.text = menus().resourceTexts.back()->c_str();
        }
        copy.push_back(r);
    }
    menus().resources[{module, id}] = std::move(copy);
}

HMENU LoadMenuA(HINSTANCE module, LPCSTR name) {
    auto id = reinterpret_cast<std::uintptr_t>(name);
    if (id > 0xFFFF) return nullptr;  // menus are named by number only
    std::vector<MenuRow> rows;
    {
        std::lock_guard g(menus().lock);
        auto it = menus().resources.find({module, static_cast<UINT>(id)});
        if (it == menus().resources.end()) return nullptr;
        // Copied so that the lock is free for CreateMenuFromTable. The text pointers stay good
        // because resourceTexts only grows.
        rows = it->second;
    }
    // A menu resource is a bar whose items are the popups; the table's top level is it.
    return CreateMenuFromTable(rows.data(), rows.size());
}

MenuPresenter SetMenuPresenter(MenuPresenter presenter) {
    std::lock_guard g(menus().lock);
    // The swap leaves the former presenter in the parameter, so the caller can put it back later.
    std::swap(menus().presenter, presenter);
    return presenter;
}

// The same order and rules as Locate, on views. The result points into `items` and lasts no longer
// than that.
const MenuItemView* FindMenuItem(const std::vector<MenuItemView>& items, UINT id) {
    for (const auto& it : items) {
        if (!it.popup && !it.separator && it.id == id) return &it;
        if (it.popup)
            if (const auto* inner = FindMenuItem(it.items, id)) return inner;
    }
    return nullptr;
}

// "File/Open" matches the shown texts, without '&', one level per part. The first item equal to a
// part decides; later ones with the same text are not tried.
const MenuItemView* FindMenuItemByPath(const std::vector<MenuItemView>& items, const std::string& path) {
    size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    for (const auto& it : items) {
        if (it.text != head) continue;
        if (slash == std::string::npos) return &it;
        return FindMenuItemByPath(it.items, path.substr(slash + 1));
    }
    return nullptr;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    if (!IsMenu(menu) || !IsWindow(owner)) return FALSE;
    // Sent before the copy is made, so the owner can still enable, check or add items, and without
    // the lock, which those calls need.
    if (!(flags & TPM_NONOTIFY)) SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    MenuPresenter presenter;
    MenuRequest req;
    {
        std::lock_guard g(menus().lock);
        presenter = menus().presenter;
        req = {owner, {x, y}, flags, ViewLocked(menu, 0), std::this_thread::get_id()};
    }
    UINT chosen;
    // Also called without the lock, so a presenter may use the menu functions.
    if (presenter) chosen = presenter(req);
    else if (win::DisplayOn()) chosen = win::TrackPopupOnScreen(req);
    else return 0;
    const MenuItemView* item = chosen ? FindMenuItem(req.items, chosen) : nullptr;
    // Any copy of a duplicated id that is enabled makes the answer acceptable.
    bool ok = false;
    std::vector<const std::vector<MenuItemView>*> stack{&req.items};
    while (!stack.empty() && item) {
        auto* list = stack.back();
        stack.pop_back();
        for (const auto& it : *list) {
            if (it.popup) stack.push_back(&it.items);
            else if (!it.separator && it.id == chosen && !it.grayed) ok = true;
        }
    }
    // A dismissed menu, an unknown id and one whose copies are all grayed give the same answer, 0.
    if (!ok) return 0;
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    // Posted, so the owner handles the command from its message loop and not inside this call.
    // With TPM_RETURNCMD the caller gets the id and no message is posted.
    PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(chosen), 0), 0);
    return TRUE;
}
