// Menus from tables, item state by command and by position, and TrackPopupMenu answered by
// a presenter.
#include "platform/win/menu.h"
#include "platform/text/codepage.h"
#include "testwin.h"

#include <gtest/gtest.h>

namespace {

// A context menu of two popups, a separator, "&&" and one id appearing twice.
const MenuRow kMenu[] = {
    {MF_POPUP, 0, "Shape"},
    {MF_STRING, 100, "&Параметры ..."},
    {MF_STRING | MF_GRAYED, 101, "Справка"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 102, "S&&H"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, "Space"},
    {MF_POPUP, 0, "Элементы"},
    {MF_STRING, 200, "GND"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, "Модели"},
    {MF_STRING | MF_GRAYED, 200, "GND"},
    {MF_END, 0, nullptr},
    {MF_END, 0, nullptr},
};

// Every test gets its own menu built from kMenu, so state changes do not carry over. The presenter
// is removed afterwards because its lambda may refer to locals of the finished test.
struct MenuFixture : ::testing::Test {
    HMENU menu = CreateMenuFromTable(kMenu, std::size(kMenu));
    void TearDown() override {
        DestroyMenu(menu);
        SetMenuPresenter(nullptr);
    }
};

TEST_F(MenuFixture, TableBuildsPopupsWithTextsInCp1251) {
    // Only the outermost popups count here; rows between a popup and its MF_END belong to that
    // popup.
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    HMENU shape = GetSubMenu(menu, 0);
    ASSERT_TRUE(shape);
    // The separator counts as an item, the closing MF_END row does not.
    EXPECT_EQ(GetMenuItemCount(shape), 4);
    EXPECT_EQ(GetMenuItemID(shape, 0), 100u);
    EXPECT_EQ(GetMenuItemID(menu, 0), 0xFFFFFFFFu);  // a popup
    EXPECT_TRUE(GetMenuState(shape, 2, MF_BYPOSITION) & MF_SEPARATOR);
    char text[64];
    GetMenuStringA(shape, 100, text, sizeof text, MF_BYCOMMAND);
    // The table is in UTF-8 while the A functions give Windows-1251. The mnemonic ampersand is
    // kept.
    EXPECT_EQ(std::string(text), text::Utf8ToCp1251("&Параметры ..."));
    // A plain item and an index past the end both give null.
    EXPECT_EQ(GetSubMenu(shape, 0), nullptr);
    EXPECT_EQ(GetSubMenu(menu, 7), nullptr);
}

TEST_F(MenuFixture, StateByCommandTakesTheFirstMatchDepthFirstAndByPositionTheIndex) {
    // 200 is in "Элементы" (enabled) first and in "Модели" (grayed) second.
    EXPECT_EQ(GetMenuState(menu, 200, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // The return value is the state before the call, here enabled.
    EXPECT_EQ(EnableMenuItem(menu, 200, MF_GRAYED), MF_ENABLED);
    // Index 1 of the root is "Space", and index 1 inside it is "Модели".
    HMENU models = GetSubMenu(GetSubMenu(menu, 1), 1);
    EXPECT_EQ(GetMenuState(models, 0, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(models, 0, MF_BYPOSITION | MF_ENABLED), MF_GRAYED);
    // The command is found from the root although 102 sits inside the "Shape" popup.
    EXPECT_EQ(CheckMenuItem(menu, 102, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(GetMenuState(menu, 102, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    // An unknown command needs a value of its own, since MF_ENABLED is 0 and would read as a
    // previous state.
    EXPECT_EQ(EnableMenuItem(menu, 999, MF_GRAYED), 0xFFFFFFFFu);
    EXPECT_EQ(CheckMenuItem(menu, 999, MF_CHECKED), 0xFFFFFFFFu);
}

TEST_F(MenuFixture, PresenterSeesTheTreeAndItsAnswerArrivesAsWmCommand) {
    testwin::Behaviour b;
    HWND owner = testwin::Create(b, 0, 0, 0, 10, 10);
    MenuRequest seen;
    SetMenuPresenter([&](const MenuRequest& r) {
        // Copied, so that the request can be examined after the presenter has returned.
        seen = r;
        return 100u;
    });
    HMENU shape = GetSubMenu(menu, 0);
    // Without TPM_RETURNCMD the result only says that the call succeeded; the choice itself
    // reaches the owner as WM_COMMAND.
    EXPECT_TRUE(TrackPopupMenu(shape, TPM_LEFTBUTTON, 40, 50, 0, owner, nullptr));
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.pt, (POINT{40, 50}));
    ASSERT_EQ(seen.items.size(), 4u);
    // The presenter gets UTF-8 text without the mnemonic mark. A doubled "&&" becomes one "&", and
    // rawText keeps the table's spelling.
    EXPECT_EQ(seen.items[0].text, "Параметры ...");
    EXPECT_TRUE(seen.items[1].grayed);
    EXPECT_TRUE(seen.items[2].separator);
    EXPECT_EQ(seen.items[3].text, "S&H");
    EXPECT_EQ(seen.items[3].rawText, "S&&H");
    PumpMessages();
    auto cmds = b.messages(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    // WM_COMMAND is the last message logged, so the popup notice counted below came before it.
    EXPECT_EQ(LOWORD(b.log.back().wParam), 100);
    EXPECT_EQ(b.messages(WM_INITMENUPOPUP).size(), 1u);
    DestroyWindow(owner);
}

TEST_F(MenuFixture, GrayedUnknownOrNoAnswerChoosesNothing) {
    testwin::Behaviour b;
    HWND owner = testwin::Create(b, 0, 0, 0, 10, 10);
    struct Case {
        const char* name;
        bool presenter;
        UINT answer;
    };
    // 101 is the grayed "Справка", 4242 is in no row, and 0 is how a presenter says that nothing
    // was chosen.
    const Case cases[] = {{"no presenter", false, 0}, {"grayed", true, 101}, {"unknown", true, 4242}, {"cancel", true, 0}};
    for (const auto& c : cases) {
        // The lambda refers to the loop's current row, which holds because it is replaced before
        // it could be called for another one.
        if (c.presenter) SetMenuPresenter([&](const MenuRequest&) { return c.answer; });
        else SetMenuPresenter(nullptr);
        EXPECT_FALSE(TrackPopupMenu(GetSubMenu(menu, 0), 0, 0, 0, 0, owner, nullptr)) << c.name;
    }
    PumpMessages();
    EXPECT_TRUE(b.messages(WM_COMMAND).empty());
    SetMenuPresenter([](const MenuRequest& r) {
        // The path finder names items by their shown texts.
        return FindMenuItemByPath(r.items, "Space/Элементы/GND")->id;
    });
    // With TPM_RETURNCMD the chosen id is the return value and no WM_COMMAND follows. The path
    // leads to the enabled 200, not to the grayed one in "Модели".
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 200);
    PumpMessages();
    EXPECT_TRUE(b.messages(WM_COMMAND).empty());
    DestroyWindow(owner);
}

TEST(Menu, ResourcesLoadFreshCopiesAndStaleHandlesFail) {
    static const MenuRow rows[] = {{MF_POPUP, 0, "Plot"}, {MF_STRING, 1, "Fit"}, {MF_END, 0, nullptr}};
    // A made-up module handle: the resource is found by this value together with the id it was
    // registered under.
    auto* module = reinterpret_cast<HINSTANCE>(0x5000);
    RegisterMenuResource(module, 252, rows, std::size(rows));
    HMENU a = LoadMenu(module, MAKEINTRESOURCE(252));
    HMENU b = LoadMenu(module, MAKEINTRESOURCE(252));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Graying the item in one copy must not show in the other.
    EnableMenuItem(a, 1, MF_GRAYED);
    EXPECT_EQ(GetMenuState(b, 1, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(LoadMenu(module, MAKEINTRESOURCE(253)), nullptr);
    HMENU sub = GetSubMenu(a, 0);
    EXPECT_TRUE(DestroyMenu(a));
    EXPECT_FALSE(IsMenu(sub));  // popups go with their menu
    EXPECT_FALSE(DestroyMenu(a));
    // A destroyed handle is recognised by every call below and refused: -1 for the count, FALSE
    // for the rest.
    EXPECT_EQ(GetMenuItemCount(a), -1);
    EXPECT_FALSE(AppendMenuA(a, MF_STRING, 1, "x"));
    EXPECT_FALSE(TrackPopupMenu(a, 0, 0, 0, 0, nullptr, nullptr));
    DestroyMenu(b);
}

}  // namespace
