// Keys that carry the character they type (as a display delivers them): TranslateMessage
// posts that character; keys without one keep the layer's own guess.
#include "platform/text/codepage.h"
#include "tests/platform/win/testwin.h"

#include <gtest/gtest.h>

namespace {

// Presses and releases each key, runs the messages through TranslateMessage, and gives the
// characters the window got.
struct Key {
    int vk;
    int ch;  // -1: InputKey, no character given
    bool ctrl = false;
};
std::string Typed(const std::vector<Key>& keys) {
    testwin::Behaviour b;
    HWND w = testwin::Create(b, WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    SetFocus(w);
    for (const Key& k : keys) {
        if (k.ctrl) InputKey(VK_CONTROL, true);
        if (k.ch < 0) InputKey(k.vk, true), InputKey(k.vk, false);
        else InputKeyChar(k.vk, true, static_cast<unsigned char>(k.ch)), InputKeyChar(k.vk, false, 0);
        if (k.ctrl) InputKey(VK_CONTROL, false);
    }
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    std::string out;
    for (const auto& l : b.log)
        if (l.msg == WM_CHAR) out += static_cast<char>(l.wParam);
    DestroyWindow(w);
    ResetInput();
    return out;
}

TEST(KeyChars, AGivenCharacterIsPostedAndTheRestAreGuessed) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string expected;  // Windows-1251
    };
    const unsigned char ya = 0xDF, yo = 0xB8;  // "Я", "ё"
    const Case cases[] = {
        {"Cyrillic on a key that only types", {{0xE7, ya}, {0xE7, yo}}, text::Utf8ToCp1251("Яё")},
        {"a given character wins over the guess", {{'A', 'A'}, {'1', '!'}}, "A!"},
        {"no character given: the guess", {{'A', -1}, {'7', -1}}, "a7"},
        {"a control code", {{'S', 0x13, true}}, "\x13"},
        {"an arrow types nothing", {{VK_LEFT, 0}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Typed(c.keys), c.expected) << c.name;
}

}  // namespace
