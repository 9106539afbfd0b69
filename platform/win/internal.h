// Inside the window layer: window objects, thread queues and the tables that hold them.
#pragma once

#include "platform/gdi/internal.h"
#include "platform/win/window.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MenuRequest;

namespace win {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    int wndExtra = 0;
};

struct ScrollBar {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool shown = true;
};

struct ThreadQueue;

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    std::string text;
    HWND parent = nullptr;
    std::vector<HWND> children;  // z-order, topmost first
    RECT rect{};                 // in the parent's client coordinates, or on the screen
    LONG_PTR id = 0, userData = 0;
    HINSTANCE instance = nullptr;
    std::vector<LONG_PTR> extra;
    std::shared_ptr<ThreadQueue> queue;
    std::thread::id thread;
    bool destroying = false;
    bool enabled = true;
    // Painting: one bounding rectangle, client coordinates.
    bool hasUpdate = false;
    RECT update{};
    bool erase = false;
    std::shared_ptr<gdi::Surface> surface;  // the client area's retained pixels
    std::shared_ptr<gdi::Recorder> recorder;
    std::vector<HDC> dcs;  // handed out by GetDC and BeginPaint
    ScrollBar hbar, vbar;
};

// All windows, under one lock that is never held while a window procedure runs. Lock order:
// this lock, then a queue's lock; a DC's lock, then a surface's lock.
std::mutex& TreeLock();
std::shared_ptr<Window> Find(HWND hwnd);         // takes TreeLock
std::shared_ptr<Window> FindLocked(HWND hwnd);   // TreeLock held
std::vector<HWND> TopLevelWindows();             // topmost first; TreeLock held
bool ThreadHasWindows(std::thread::id thread);   // takes TreeLock

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    DWORD due;
    TIMERPROC proc;
};

struct SentItem {
    MSG msg;
    LRESULT result = 0;
    bool done = false;
};

// What a mouse or key event is before its thread turns it into a window message.
struct RawInput {
    UINT kind;  // WM_MOUSEMOVE, WM_LBUTTONDOWN ... or WM_KEYDOWN / WM_KEYUP
    POINT pt;
    WPARAM keys;  // MK_* at the time of the event, or the virtual key
    DWORD time;
    std::uint32_t mods;  // buttons and modifier keys held at the time (KeyStateBits)
    unsigned char ch = 0;  // a key's Windows-1251 character when the display knows it, else 0
};
// A cooked key message's mods carry its character in bits 24..31 (bit 23 says there is one),
// for TranslateMessage.
constexpr std::uint32_t kModsHasChar = 1u << 23;
// The character TranslateMessage should post for the key message this thread retrieved last:
// true with `ch` when the display gave one.
bool MessageKeyChar(const MSG& msg, unsigned char& ch);

struct ThreadQueue {
    std::mutex lock;
    std::condition_variable cv;
    std::thread::id thread;
    bool alive = true;
    unsigned long wakeups = 0;
    std::deque<std::function<void()>> calls;
    std::deque<std::shared_ptr<SentItem>> sent;
    std::deque<MSG> posted;
    std::deque<RawInput> input;
    std::deque<std::pair<MSG, std::uint32_t>> cooked;  // input turned into messages, not yet removed
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    void wake();  // lock not held
};
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread);

DWORD Now();
// PumpMessages with a first look at each message: `handled` returning true takes it instead
// of DispatchMessage (a modal loop's IsDialogMessage).
int PumpMessagesThrough(const std::function<bool(MSG&)>& handled);
LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // the window's procedure, this thread

// Geometry (TreeLock held)
struct Frame {
    int border;   // each side
    int caption;  // above the client area, inside the border
    int vscroll;  // right of the client area
    int hscroll;  // below it
};
Frame FrameOf(const Window& w);
RECT ClientInWindow(const Window& w);  // client rectangle in window coordinates
POINT ScreenOrigin(const Window& w);   // screen position of the window's top-left corner
POINT ClientScreenOrigin(const Window& w);
LRESULT HitTest(const Window& w, POINT screen);
// The caption's close box in window coordinates (WS_SYSMENU with a caption), else empty.
RECT CloseBoxRect(const Window& w);

// Scroll bar parts (scroll.cpp), window coordinates; TreeLock held. false without the bar.
struct ScrollGeometry {
    RECT track;      // the whole bar
    LONG arrow;      // length of each end arrow
    LONG thumbAt;    // thumb start, from the start of the track
    LONG thumbLen;
    LONG room;       // length between the arrows
};
bool ScrollGeometryOf(const Window& w, bool vertical, ScrollGeometry& g);
// The position a thumb starting at `thumbAt` stands for.
int ScrollPosForThumb(const Window& w, bool vertical, LONG thumbAt);

// Input (input.cpp)
bool CookInput(ThreadQueue& q, const RawInput& raw, MSG& out);  // false: consumed
void ForgetWindowInput(HWND hwnd);
// GetKeyState answers for the input message this thread retrieved last, as the platform
// does; GetAsyncKeyState for the keys as they are now.
void SetMessageKeyState(std::uint32_t mods);
void DrawNonClient(Window& w, HDC dc);  // dc on a surface of the window's size
void DrawScrollBars(Window& w, HDC dc);
// The window with its frame and visible children, as PrintWindow renders it, onto `out` at
// (0, 0); TreeLock held.
void ComposeWindow(Window& w, gdi::Surface& out);

// The on-screen backend (display.cpp). Each call does nothing without a display.
bool DisplayOn();
void DisplayNoteChange(HWND hwnd);  // any window: its top-level window is presented again
void DisplayNoteCursor();           // SetCursor changed the current cursor
void DisplayNoteCapture(HWND hwnd); // the capture moved to hwnd (null: released)
void DisplaySetOwner(HWND popup, HWND owner);  // a dialog's owner, for the window manager
bool DisplayPost(std::function<void()> call);  // a call item for the display thread, woken
// A message loop's wait on this thread (GetMessage, WaitRunningCalls) goes to the hook, for
// at most `ms` milliseconds (-1: no timer due), when one is set: the display thread serves the
// server there, so a modal loop it runs keeps the screen alive.
void SetThreadWaitHook(std::function<void(long ms)> hook);
// The on-screen popup menu (menuscreen.cpp): the command chosen, or 0.
UINT TrackPopupOnScreen(const MenuRequest& request);
// The on-screen message box (msgboxscreen.cpp): texts in Windows-1251.
int ShowMessageBoxOnScreen(HWND owner, const std::string& text, const std::string& caption, UINT type);

}  // namespace win
