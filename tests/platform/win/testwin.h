// A window class for tests: each window logs the messages it receives and lets a test
// answer any of them with a handler.
#pragma once

#include "platform/win/input.h"
#include "platform/win/window.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testwin {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool& handled)>;

struct Logged {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// What a window created through Create() does; owned by the test.
struct Behaviour {
    Handler handler;
    std::vector<Logged> log;
    std::vector<UINT> messages(UINT only = 0) const {
        std::vector<UINT> out;
        for (const auto& l : log)
            if (!only || l.msg == only) out.push_back(l.msg);
        return out;
    }
    // Messages other than the frequent hit-test and cursor ones.
    std::vector<UINT> significant() const {
        std::vector<UINT> out;
        for (const auto& l : log)
            if (l.msg != WM_NCHITTEST && l.msg != WM_SETCURSOR) out.push_back(l.msg);
        return out;
    }
};

inline LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* b = reinterpret_cast<Behaviour*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        b = static_cast<Behaviour*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b));
    }
    if (b) {
        b->log.push_back({hwnd, msg, wParam, lParam});
        if (b->handler) {
            bool handled = false;
            LRESULT r = b->handler(hwnd, msg, wParam, lParam, handled);
            if (handled) return r;
        }
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Registers the class once per style set: "TestWindow<style>".
inline const char* ClassFor(UINT style) {
    static std::mutex m;
    static std::map<UINT, std::string> names;
    std::lock_guard g(m);
    auto it = names.find(style);
    if (it != names.end()) return it->second.c_str();
    std::string name = "TestWindow" + std::to_string(style);
    WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = name.c_str();
    RegisterClassEx(&wc);
    return names.emplace(style, name).first->second.c_str();
}

inline HWND Create(Behaviour& b, DWORD style, int x, int y, int w, int h, HWND parent = nullptr, UINT classStyle = 0,
                   int id = 0, const char* title = "") {
    return CreateWindowEx(0, ClassFor(classStyle), title, style, x, y, w, h, parent,
                          reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, &b);
}

}  // namespace testwin
