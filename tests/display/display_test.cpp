// The window layer on a real X server: an Xvfb of its own (skipped with a message when Xvfb
// or xdotool is missing), driven by xdotool as a user would, and looked at through a second
// connection of the test's own, so that what the server shows is checked, not what the layer
// believes it drew. The pictures go to build/display-test-output/.
#include "platform/com/apartment.h"
#include "platform/com/registry.h"
#include "platform/text/codepage.h"
#include "platform/win/axhost.h"
#include "platform/win/display.h"
#include "platform/win/input.h"
#include "platform/win/menu.h"
#include "platform/win/msgbox.h"
#include "tests/platform/win/dlgtest.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <future>
#include <thread>

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// The environment and the suite's setup both write it. A missing tool or a failed start thus skips
// the tests instead of failing them.
std::string g_skip;  // why the tests cannot run here, or empty
pid_t g_xvfb = 0;

// Splits PATH at the colons and tries each directory in turn. In "/usr/bin:/bin" the colon is at
// 8, so the second piece starts at 9. Empty pieces are passed over.
bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // The position may equal the length after a trailing colon; substr then gives an empty piece
    // and the loop ends.
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        std::string dir = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// Starts Xvfb on a free display number it picks itself; it ends when our last connection
// closes (-terminate), so a test process that dies leaves no server behind.
std::string StartXvfb(pid_t& server, bool terminate = true) {
    // The server writes its chosen display number and a newline into this pipe, through the
    // descriptor named by -displayfd.
    int fds[2];
    if (::pipe(fds) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The server's own messages are dropped so that they do not mix with the test output.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The write end stays open across exec under the same number, so the number can be passed
        // as text.
        std::string fd = std::to_string(fds[1]);
        // The second form keeps running when its clients leave, so its caller has to end it.
        if (terminate)
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br",
                     "-terminate", "-noreset", static_cast<char*>(nullptr));
        else
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) return "";
    // The process id is handed out before the number is read, so the caller can kill a server that
    // never reports one.
    server = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + 10s;
    // Each poll waits at most 200 ms, so the ten-second limit is looked at even while nothing
    // arrives.
    while (std::chrono::steady_clock::now() < until && ::poll(&p, 1, 200) >= 0) {
        if (!(p.revents & POLLIN)) continue;
        char c;
        // Read byte by byte up to the newline: "99" and a newline become the display name ":99".
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// Binds spare keycodes of the server's keymap to these keysym pairs (lower, upper case), as a
// Russian layout would have them, so that xdotool types them without remapping keys on the
// fly (which races with every client's lookup of the key).
void BindKeysyms(const std::vector<std::pair<KeySym, KeySym>>& pairs) {
    // A null name means the DISPLAY variable, which the environment sets before it calls this.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    int lo, hi, per;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    size_t next = 0;
    // Searches from the highest keycode down for rows without any keysym, so that no key in use
    // changes. When the spare rows run out, the remaining pairs stay unbound.
    for (int code = hi; code >= lo && next < pairs.size(); --code) {
        // The map is one flat array with `per` keysyms for each keycode: with 4 per code, the row
        // of lo + 2 starts at index 8.
        KeySym* row = map + static_cast<size_t>(code - lo) * per;
        if (std::any_of(row, row + per, [](KeySym k) { return k != NoSymbol; })) continue;
        std::vector<KeySym> syms(per, NoSymbol);
        syms[0] = pairs[next].first;
        if (per > 1) syms[1] = pairs[next].second;
        XChangeKeyboardMapping(dpy, code, per, syms.data(), 1);
        ++next;
    }
    XFree(map);
    // Waits until the server has handled the changes, so that they are in force before the first
    // typed key.
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// Runs once before all tests: looks for the tools, starts the server, connects the window layer to
// it and adds the Cyrillic keys. Each failure on the way ends in g_skip, never in a failed test.
class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!OnPath("Xvfb")) {
            g_skip = "Xvfb is not installed (Debian: xvfb)";
            return;
        }
        if (!OnPath("xdotool")) {
            g_skip = "xdotool is not installed (Debian: xdotool)";
            return;
        }
        // A server that gave its display number may still be unreachable: on a machine where
        // other servers come and go, one that ends can take the socket of a number just given
        // to ours. Such a server is replaced, up to three times.
        std::string error;
        bool used = false;
        for (int attempt = 0; attempt < 3 && !used; ++attempt) {
            std::string display = StartXvfb(g_xvfb);
            if (display.empty()) {
                error = "Xvfb did not start";
            } else {
                ::setenv("DISPLAY", display.c_str(), 1);
                used = UseDisplay(display.c_str(), &error);
                if (!used) error = "cannot use the display: " + error;
            }
            // The rejected server is ended and reaped before the next attempt overwrites its
            // process id.
            if (!used && g_xvfb > 0) {
                ::kill(g_xvfb, SIGTERM);
                ::waitpid(g_xvfb, nullptr, 0);
                g_xvfb = 0;
            }
        }
        // With three failed attempts, the reason shown is that of the last one.
        if (!used) {
            g_skip = error;
            return;
        }
        // т/Т, о/О, к/К, я/Я, ё/Ё, as their standard keysyms.
        BindKeysyms({{0x6d4, 0x6f4}, {0x6cf, 0x6ef}, {0x6cb, 0x6eb}, {0x6d1, 0x6f1}, {0x6a3, 0x6b3}});
    }
};
// Registered while the program's statics are initialized, so it is in place before the tests run.
// GoogleTest owns the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

std::string OutDir() {
    std::string d = std::string(DISPLAY_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(d);
    return d;
}

// xdotool, bounded to ten seconds.
int Xdo(const std::string& args) { return std::system(("timeout 10 xdotool " + args + " >/dev/null 2>&1").c_str()); }

// Runs this thread's messages, keys translated, until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    // A `done` that returns false each time turns this into a plain pause that keeps the windows
    // alive. The tests use it that way to let painting settle.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        MSG m;
        // The queue is emptied before `done` is asked, so a condition that a message brings about
        // is seen in the same round.
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, so a condition met during the final sleep still counts.
    return done();
}

// Unlike PumpUntil it dispatches nothing. It suits a thread that waits for windows of another
// thread; used on a window's own thread it would hold up the very messages it waits for.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The whole screen as the server holds it.
struct Screenshot {
    int width = 0, height = 0;
    // Row after row without padding: pixel (x, y) is at y * width + x.
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    // The point must lie inside the picture, as nothing here checks it. The red and blue bytes
    // change places on the way to a COLORREF: 0x000046C8 becomes RGB(0, 70, 200).
    COLORREF at(int x, int y) const {
        std::uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    void save(const std::string& name) {
        // The cairo surface borrows the pixel array instead of copying it, so the array has to
        // stay unchanged until the surface is destroyed below.
        auto* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24,
                                                      width, height, width * 4);
        cairo_surface_write_to_png(s, (OutDir() + "/" + name).c_str());
        cairo_surface_destroy(s);
    }
};

Screenshot Shoot() {
    DisplaySync(2000);
    Screenshot shot;
    Display* dpy = XOpenDisplay(nullptr);
    // A picture of width 0 stands for a failed connection or a failed read of the screen.
    if (!dpy) return shot;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    XImage* img = XGetImage(dpy, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
        shot.width = a.width;
        shot.height = a.height;
        // Each value is cut to its low 24 bits, so that comparisons see the colour alone.
        shot.pixels.resize(static_cast<size_t>(a.width) * a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) shot.pixels[static_cast<size_t>(y) * a.width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return shot;
}

// Screenshots until one shows what `ready` looks for (what the server shows follows the
// layer asynchronously), at most three seconds; the last one either way.
Screenshot ShootWhen(const std::function<bool(const Screenshot&)>& ready) {
    // At least one picture is taken even when the condition never holds. Callers check the pixel
    // again on the returned one, so a timeout is reported with the colour that was really there.
    auto until = std::chrono::steady_clock::now() + 3s;
    Screenshot s = Shoot();
    while (!ready(s) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        s = Shoot();
    }
    return s;
}

// The test's main window: a captioned frame that counts WM_CLOSE instead of closing.
std::atomic<int> g_closes{0};
// DefWindowProc would destroy the window on WM_CLOSE, and the whole suite shares this one frame.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        ++g_closes;
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// One frame with an oscilloscope control in it serves all tests of the suite. A test that moves or
// covers the frame has to leave it where it was, since others use fixed screen positions.
class OnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Nothing is created in this case, and both statics stay null, which the teardown allows
        // for.
        if (!g_skip.empty()) return;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The library is not closed again, because the control created below runs code from it.
        void* lib = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
        auto reg = lib ? reinterpret_cast<HRESULT (*)()>(::dlsym(lib, "DllRegisterServer")) : nullptr;
        if (!reg || FAILED(reg())) {
            g_skip = "cannot register the kernel library";
            return;
        }
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FrameProc;
        // A system colour may stand in for a brush as its index plus one, which keeps index 0
        // apart from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_3DFACE + 1));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "DisplayTestFrame";
        RegisterClassExA(&wc);
        // The window is made through the ANSI call, so its title has to be in Windows-1251.
        std::string title = text::Utf8ToCp1251("Осциллограф на экране");
        // The pixel tests repeat these numbers: the frame covers x 100 to 619 and y 80 to 459.
        frame_ = CreateWindowExA(0, "DisplayTestFrame", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 520,
                                 380, nullptr, nullptr, nullptr, nullptr);
        RECT c;
        // The control's host is made as large as the frame's client area.
        GetClientRect(frame_, &c);
        AtlAxWinInit();
        HWND host = CreateWindowExA(0, "AtlAxWin", "", WS_CHILD | WS_VISIBLE, 0, 0, c.right, c.bottom, frame_, nullptr,
                                    nullptr, nullptr);
        IUnknown* control = nullptr;
        HRESULT hr = AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(u"Tolmaro2.SV_Oscillograf.1"), host, nullptr, nullptr,
                                          &control);
        if (FAILED(hr)) g_skip = "cannot create the oscilloscope";
        // This reference belongs to the suite and is released in the teardown.
        control_ = control;
        // First waits for the frame to have its X window, then pumps for 300 ms more so that the
        // control can paint.
        PumpUntil([] { return DisplayWindowId(frame_) != 0; });
        PumpUntil([] { return false; }, 300ms);
    }
    static void TearDownTestSuite() {
        // The control is released before its window goes, and the messages that the destruction
        // leaves behind are handled last.
        if (control_) control_->Release();
        if (frame_) DestroyWindow(frame_);
        PumpMessages();
    }
    void SetUp() override {
        // A skip here keeps the test body from running, so the bodies can take frame_ as valid.
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    }
    static HWND frame_;
    static IUnknown* control_;
};
HWND OnScreen::frame_ = nullptr;
IUnknown* OnScreen::control_ = nullptr;

// What PrintWindow composes for `hwnd`, pixel by pixel.
std::vector<COLORREF> Composed(HWND hwnd, int& width, int& height) {
    // The window rectangle includes caption and borders, so the result covers the same area as the
    // window's part of a screenshot.
    RECT r;
    GetWindowRect(hwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(dc, bmp);
    PrintWindow(hwnd, dc, 0);
    // Laid out row by row like Screenshot::pixels, so both can be compared with the same index.
    std::vector<COLORREF> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[static_cast<size_t>(y) * width + x] = GetPixel(dc, x, y);
    // The first bitmap goes back into the DC so that ours is no longer selected when it is
    // deleted.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return out;
}

TEST_F(OnScreen, TheOscilloscopeWindowShowsOnScreenAsItIsComposed) {
    PumpUntil([] { return false; }, 200ms);
    Screenshot shot = Shoot();
    // Stops here when no picture was taken, before any pixel is read from it.
    ASSERT_EQ(shot.width, 1920);
    shot.save("oscilloscope-window.png");
    int w, h;
    std::vector<COLORREF> expected = Composed(frame_, w, h);
    ASSERT_EQ(w, 520);
    ASSERT_EQ(h, 380);
    // Differences are summed up, so that a failure gives one count instead of a message for every
    // pixel.
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differing += shot.at(100 + x, 80 + y) != expected[static_cast<size_t>(y) * w + x];
    EXPECT_EQ(differing, 0) << "pixels of the window that differ from PrintWindow";
    // Chosen pixels: our caption (no window-manager decoration), the dark outer frame line,
    // the black root just outside, and the plot has drawn more than its background.
    EXPECT_EQ(shot.at(100 + 200, 80 + 4 + 2), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(shot.at(100, 80 + 100), RGB(64, 64, 64));
    EXPECT_EQ(shot.at(99, 79), RGB(0, 0, 0));
    // The first pixel beyond the lower right corner: 100 + 520 and 80 + 380.
    EXPECT_EQ(shot.at(100 + 520, 80 + 380), RGB(0, 0, 0));
    // Counts the different colours inside the frame, away from its edges. A plot that drew nothing
    // but its background would give too few.
    std::map<COLORREF, int> colours;
    for (int y = 80 + 30; y < 80 + 370; ++y)
        for (int x = 110; x < 610; ++x) ++colours[shot.at(x, y)];
    EXPECT_GE(colours.size(), 3u) << "the oscilloscope's plot shows lines and text on its background";
}

TEST_F(OnScreen, RepaintingPresentsOnlyWhatChangedAndExposeRestores) {
    // The control's window drawn on from outside its paint (GetDC, as the oscilloscope's
    // threads draw): the screen follows, and shows what PrintWindow composes.
    POINT o{0, 0};
    ClientToScreen(frame_, &o);
    // Twenty pixels inside the client area the topmost window is the control's, not the frame's.
    HWND control = WindowFromPoint({o.x + 20, o.y + 20});
    ASSERT_NE(control, frame_);
    POINT c{o.x + 20, o.y + 20};
    ScreenToClient(control, &c);
    HDC dc = GetDC(control);
    // A patch of 30 by 20 pixels around the point that is checked afterwards.
    RECT r{c.x - 5, c.y - 5, c.x + 25, c.y + 15};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    ReleaseDC(control, dc);
    Screenshot shot = ShootWhen([&](const Screenshot& s) { return s.at(o.x + 20, o.y + 20) == RGB(255, 0, 0); });
    EXPECT_EQ(shot.at(o.x + 20, o.y + 20), RGB(255, 0, 0));
    int w, h;
    // Taken after the red patch has reached the screen, so it is the reference for the picture
    // after uncovering.
    std::vector<COLORREF> expected = Composed(frame_, w, h);
    RECT wr;
    GetWindowRect(frame_, &wr);
    // Covering the window with another X window and uncovering it brings the pixels back.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XSetWindowAttributes a{};
    // Override-redirect maps the cover just where it is asked for, without a window manager's say.
    a.override_redirect = True;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    // The cover spans x 50 to 749 and y 50 to 549, so it hides the whole frame.
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 50, 700, 500, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    // Leaves the cover up for a moment before it is destroyed.
    std::this_thread::sleep_for(100ms);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    Screenshot after = ShootWhen([&](const Screenshot& s) { return s.at(100 + 200, 80 + 6) == GetSysColor(COLOR_ACTIVECAPTION); });
    EXPECT_EQ(after.at(100 + 200, 80 + 6), GetSysColor(COLOR_ACTIVECAPTION));
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differing += after.at(wr.left + x, wr.top + y) != expected[static_cast<size_t>(y) * w + x];
    EXPECT_EQ(differing, 0);
}

TEST_F(OnScreen, TheWindowManagersCloseRequestBecomesWmClose) {
    unsigned long xid = DisplayWindowId(frame_);
    ASSERT_NE(xid, 0u);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XEvent ev{};
    // Builds the message with which a window manager asks a window to close: WM_PROTOCOLS with
    // WM_DELETE_WINDOW as its first value.
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // The counter is never reset, so the test compares with its value before the request.
    int before = g_closes;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the layer.
    XSendEvent(dpy, xid, False, NoEventMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    EXPECT_TRUE(PumpUntil([&] { return g_closes > before; }));
    // FrameProc only counts the request, so the frame is still there for the other tests.
    EXPECT_TRUE(IsWindow(frame_));
}

// A dialog with two edits and OK; OK reads both edits back.
std::atomic<HWND> g_dialog{nullptr};
// Filled before EndDialog on the thread that runs the dialog, and read by the same thread
// afterwards, so no lock is needed.
std::string g_first, g_second;
INT_PTR CALLBACK TypingProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // The preset text shows whether typing went to the wrong edit: it has to come back
        // unchanged.
        SetDlgItemTextA(dlg, 101, "x");
        // Published for the user's thread, which waits for it; hence the atomic.
        g_dialog = dlg;
        // TRUE leaves the first focus to the dialog manager.
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        char buf[128];
        GetDlgItemTextA(dlg, 101, buf, sizeof buf);
        g_first = buf;
        GetDlgItemTextA(dlg, 102, buf, sizeof buf);
        g_second = buf;
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// In screen coordinates, which is what xdotool's mousemove takes on this server.
POINT CentreOf(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Runs `user` on a thread of its own while this thread runs a modal loop in `modal`; the
// user's thread ends the loop's dialog if it is still open after twenty seconds.
template <class Modal, class User>
auto WithUser(Modal modal, User user) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
        user();
        finished = true;
    });
    // The modal loop has to run on the calling thread, which owns the windows; the simulated user
    // therefore gets the other thread.
    auto result = modal();
    // The loop can end before the user's last steps do, so they get up to 2000 waits of 10 ms,
    // twenty seconds, to finish.
    for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(10ms);
    if (finished) t.join();
    else t.detach();
    return result;
}

TEST_F(OnScreen, ADialogEditTakesAClickAndTypedTextWithCyrillic) {
    dlgtest::Writer w;
    w.header(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 3, 20, 20, 180, 70, u"Параметры");
    w.item(dlgtest::kEdit, 101, dlgtest::kEditStyle, 10, 8, 160, 13);
    w.item(dlgtest::kEdit, 102, dlgtest::kEditStyle, 10, 28, 160, 13);
    w.item(dlgtest::kButton, IDOK, dlgtest::kOkStyle, 120, 50, 50, 14, u"OK");
    dlgtest::GlobalTemplate t(w.bytes);
    // Cleared so that the user's thread cannot take an earlier dialog for this one.
    g_dialog = nullptr;
    std::string shotName;
    INT_PTR r = WithUser([&] { return DialogBoxIndirectParamA(nullptr, t.get(), frame_, TypingProc, 0); },
                         [&] {
                             // The handle alone is not enough: a click can only land once the
                             // dialog has its X window.
                             if (!WaitUntil([] { return g_dialog.load() && DisplayWindowId(g_dialog) != 0; })) return;
                             HWND dlg = g_dialog;
                             std::this_thread::sleep_for(200ms);
                             // Clicking the second edit tests the focus change as well as the
                             // typing.
                             POINT p = CentreOf(GetDlgItem(dlg, 102));
                             Xdo("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
                             // The Cyrillic letters come from keys that BindKeysyms added before
                             // the tests.
                             Xdo("type --delay 30 'Ток 5 A'");
                             std::this_thread::sleep_for(200ms);
                             Screenshot s = Shoot();
                             s.save("dialog-typed.png");
                             Xdo("key Return");
                             if (WaitUntil([dlg] { return !IsWindow(dlg); }, 5s)) return;
                             // When Enter has not closed the dialog, it is ended on its own thread
                             // with 99. The modal loop then returns and the comparison with IDOK
                             // fails instead of the test hanging.
                             PostThreadCall(GetWindowThread(dlg), [dlg] { EndDialog(dlg, 99); });
                         });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(g_first, "x");  // the click moved the focus away from the first edit
    EXPECT_EQ(text::Cp1251ToUtf8(g_second), "Ток 5 A");
}

// A flat table: the rows after MF_POPUP belong to the submenu until MF_END, and the next row is on
// the first level again. "&Last" is therefore the fifth row of the first level.
const MenuRow kMenu[] = {
    {MF_STRING, 1, "&First"},  {MF_STRING | MF_GRAYED, 2, "&Gray"}, {MF_SEPARATOR, 0, ""},
    {MF_POPUP, 0, "&Sub"},     {MF_STRING, 10, "Альфа"},           {MF_STRING, 11, "Бета"},
    {MF_END, 0, ""},           {MF_STRING, 3, "&Last"},
};

// Letters choose by the marked character: "l" returns 3 at once, while "s" opens the submenu,
// whose first item, 10, then takes Return.
TEST_F(OnScreen, APopupMenuIsChosenWithTheKeyboard) {
    struct Case {
        const char* keys;
        UINT expected;
    };
    // Down twice reaches the grayed item, whose Enter does nothing; Down skips the separator
    // to the popup, Right opens it on its first item, Down and Enter take the second.
    const Case cases[] = {{"Down Down Return Down Right Down", 11}, {"l", 3}, {"Down Escape", 0}, {"s Return", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        HMENU menu = CreateMenuFromTable(kMenu, std::size(kMenu));
        POINT at{300, 200};
        // Only this case stops before its last Return, so that the highlighted rows can be looked
        // at while the menu is open. The Return follows after the checks.
        bool checkHighlight = c.expected == 11;
        // With TPM_RETURNCMD the call returns the chosen id, or 0 when the menu is dismissed.
        UINT got = WithUser(
            [&] { return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, frame_, nullptr)); },
            [&] {
                // The point is also inside the frame, so the control's window is found there until
                // the menu opens. Asking for a window without a parent that is not the frame tells
                // the menu apart.
                if (!WaitUntil([&] {
                        HWND h = WindowFromPoint({at.x + 5, at.y + 5});
                        return h && GetParent(h) == nullptr && h != frame_ && DisplayWindowId(h) != 0;
                    }))
                    return;
                HWND level0 = WindowFromPoint({at.x + 5, at.y + 5});
                std::this_thread::sleep_for(100ms);
                Xdo(std::string("key --delay 60 ") + c.keys);
                if (checkHighlight) {
                    // The submenu opens right of the first level, by the popup's row, with
                    // its second row (Бета) highlighted and its first (Альфа) not.
                    RECT r0;
                    GetWindowRect(level0, &r0);
                    // Two rows of 20 pixels, the separator of 8 and half a row lead to the middle
                    // of the popup's row, 58 pixels down. Ten pixels to the right of the first
                    // level that is inside the submenu.
                    POINT alpha{r0.right + 10, r0.top + 2 * 20 + 8 + 10};
                    HWND sub = nullptr;
                    WaitUntil([&] {
                        sub = WindowFromPoint(alpha);
                        return sub && sub != level0 && DisplayWindowId(sub) != 0;
                    });
                    EXPECT_NE(sub, level0);
                    RECT rs;
                    GetWindowRect(sub, &rs);
                    // Past the 1-pixel border, 10 is the middle of the first row and 30 the middle
                    // of the second.
                    Screenshot s = ShootWhen([&](const Screenshot& s) {
                        return s.at(rs.left + 5, rs.top + 1 + 30) == GetSysColor(COLOR_HIGHLIGHT);
                    });
                    s.save("menu-submenu.png");
                    EXPECT_EQ(s.at(rs.left + 5, rs.top + 1 + 10), GetSysColor(COLOR_MENU));
                    EXPECT_EQ(s.at(rs.left + 5, rs.top + 1 + 30), GetSysColor(COLOR_HIGHLIGHT));
                    // The popup's own row stays highlighted while its submenu is open.
                    EXPECT_EQ(s.at(r0.left + 5, r0.top + 1 + 2 * 20 + 8 + 10), GetSysColor(COLOR_HIGHLIGHT));
                    Xdo("key Return");
                }
            });
        EXPECT_EQ(got, c.expected);
        DestroyMenu(menu);
        // Lets the closed menu disappear before the next case looks for a window at the same
        // point.
        PumpUntil([] { return false; }, 100ms);
    }
}

TEST_F(OnScreen, AMessageBoxOfAThreadWithoutWindowsIsShownByTheDisplayThread) {
    std::atomic<std::thread::id> asker{};
    // The box is asked for on a new thread that owns no window, while this thread plays the user.
    auto answer = std::async(std::launch::async, [&] {
        asker = std::this_thread::get_id();
        std::string text = text::Utf8ToCp1251("Шаг интегрирования слишком мал");
        std::string caption = text::Utf8ToCp1251("Ядро");
        return MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION);
    });
    HWND box = nullptr;
    // Takes the topmost window once it belongs to the display thread and has an X window. This
    // thread need not pump, because the box is served elsewhere.
    ASSERT_TRUE(WaitUntil([&] {
        HWND top = GetWindow(frame_, GW_HWNDFIRST);
        if (top && top != frame_ && GetWindowThread(top) == DisplayThread() && DisplayWindowId(top)) box = top;
        return box != nullptr;
    }));
    EXPECT_NE(GetWindowThread(box), asker.load());
    RECT r;
    GetWindowRect(box, &r);
    // Waits for a pixel of the icon as the sign that the box has painted its content.
    Screenshot s = ShootWhen([&](const Screenshot& s) { return s.at(r.left + 3 + 16, r.top + 3 + 18 + 26) == RGB(0, 70, 200); });
    s.save("message-box.png");
    char caption[64];
    GetWindowTextA(box, caption, sizeof caption);
    EXPECT_EQ(text::Cp1251ToUtf8(caption), "Ядро");
    EXPECT_EQ(s.at(r.left + 40, r.top + 3 + 2), GetSysColor(COLOR_ACTIVECAPTION));
    // The icon's blue disc left of the text.
    EXPECT_EQ(s.at(r.left + 3 + 16, r.top + 3 + 18 + 26), RGB(0, 70, 200));
    // Yes has the focus; Tab moves it to No, Enter presses it.
    Xdo("key --delay 60 Tab Return");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), IDNO);
    EXPECT_FALSE(IsWindow(box));
}

// A pad that records its mouse messages and characters.
struct Seen {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// PadProc fills it on the test's own thread while that thread pumps, so it needs no lock.
std::vector<Seen> g_seen;
LRESULT CALLBACK PadProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Mouse moves are left out because their number varies, and the test goes by fixed positions
    // in the list.
    if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEMOVE) || msg == WM_CHAR)
        g_seen.push_back({msg, wParam, lParam});
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(OnScreen, MouseAndKeysArriveAsTheLayersInput) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Without this style the second press would arrive as another WM_LBUTTONDOWN instead of
    // WM_LBUTTONDBLCLK.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PadProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = "DisplayTestPad";
    RegisterClassExA(&wc);
    // The pad starts at x 800, clear of the frame, which ends at 619.
    HWND pad = CreateWindowExA(0, "DisplayTestPad", "", WS_POPUP | WS_BORDER | WS_VISIBLE, 800, 100, 200, 150, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return DisplayWindowId(pad) != 0; }));
    PumpUntil([] { return false; }, 200ms);
    // Characters go to the window with the focus, and the clicks alone are not relied on to set
    // it.
    SetFocus(pad);
    g_seen.clear();
    // Gives a condition for PumpUntil that holds once n messages are recorded.
    auto count = [](size_t n) { return [n] { return g_seen.size() >= n; }; };
    // Two quick clicks: a double click by the layer's rule; positions in client coordinates
    // (the 1-pixel border lies outside the client area).
    Xdo("mousemove 850 150 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(PumpUntil(count(4)));
    struct Want {
        UINT msg;
        WPARAM keys;
    };
    const Want clicks[] = {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}, {WM_LBUTTONDBLCLK, MK_LBUTTON}, {WM_LBUTTONUP, 0}};
    for (size_t i = 0; i < std::size(clicks); ++i) {
        EXPECT_EQ(g_seen[i].msg, clicks[i].msg) << i;
        EXPECT_EQ(g_seen[i].wParam, clicks[i].keys) << i;
        // Screen point (850, 150) less the pad's corner (800, 100) and its border of 1 gives (49,
        // 49).
        EXPECT_EQ(g_seen[i].lParam, MAKELPARAM(49, 49)) << i;
    }
    // Ctrl and Shift held on the server show in the key state of a right click.
    g_seen.clear();
    // The pause sets the right click apart from the double click before it.
    std::this_thread::sleep_for(600ms);
    Xdo("mousemove 900 200 keydown ctrl keydown shift click 3 keyup shift keyup ctrl");
    ASSERT_TRUE(PumpUntil(count(2)));
    EXPECT_EQ(g_seen[0].msg, WM_RBUTTONDOWN);
    EXPECT_EQ(g_seen[0].wParam, MK_RBUTTON | MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(g_seen[0].lParam, MAKELPARAM(99, 99));
    // Characters in Windows-1251: Latin, Cyrillic of both cases, a digit; Ctrl+S types 0x13.
    g_seen.clear();
    Xdo("type --delay 40 'zЯё7'");
    Xdo("key ctrl+s");
    // Four typed characters and the one from Ctrl+S.
    ASSERT_TRUE(PumpUntil(count(5)));
    std::string typed;
    for (const Seen& e : g_seen)
        if (e.msg == WM_CHAR) typed += static_cast<char>(e.wParam);
    // S is the 19th letter, and Ctrl with it gives character 19, which is 0x13.
    EXPECT_EQ(typed, text::Utf8ToCp1251("zЯё7") + "\x13");
    DestroyWindow(pad);
    PumpMessages();
}

TEST_F(OnScreen, DraggingTheCaptionMovesTheWindowOnScreen) {
    RECT before;
    GetWindowRect(frame_, &before);
    // The mouse is driven from another thread, because this one has to pump for the frame to
    // follow the drag.
    std::thread user([&] {
        // Ten pixels below the frame's top edge, inside its caption. Two moves of 20 pixels each
        // way then add up to 40.
        Xdo("mousemove 300 90 mousedown 1");
        Xdo("mousemove 320 110");
        Xdo("mousemove 340 130");
        std::this_thread::sleep_for(100ms);
        Xdo("mouseup 1");
    });
    PumpUntil([&] {
        RECT r;
        GetWindowRect(frame_, &r);
        // A lost capture shows that the button's release has been handled too, not just the last
        // move.
        return r.left == before.left + 40 && r.top == before.top + 40 && GetCapture() == nullptr;
    });
    user.join();
    RECT after;
    GetWindowRect(frame_, &after);
    EXPECT_EQ(after.left, before.left + 40);
    EXPECT_EQ(after.top, before.top + 40);
    // The moved frame starts 40 pixels further right and down, so this point near its old corner
    // shows the root.
    Screenshot s = ShootWhen([&](const Screenshot& s) { return s.at(before.left + 5, before.top + 5) == RGB(0, 0, 0); });
    s.save("dragged.png");
    EXPECT_EQ(s.at(after.left + 200, after.top + 6), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(s.at(before.left + 5, before.top + 5), RGB(0, 0, 0));  // uncovered: the root again
    // Puts the frame back for the tests that count on its first position.
    SetWindowPos(frame_, nullptr, before.left, before.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpMessages();
}

TEST(OffScreen, AnUnreachableDisplayIsRefusedWithItsName) {
    std::string out = LOST_PROBE_PATH;
    // The error stream is joined to the output because popen hands over only the latter. The time
    // limit keeps a hanging connection attempt from blocking the test.
    std::string cmd = "timeout 10 " + out + " nowhere.invalid:97 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {0};
    std::string said = std::fgets(buf, sizeof buf, p) ? buf : "";
    int status = ::pclose(p);
    // A run cut short by timeout would give 124, so status 1 shows that the program gave up by
    // itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(said, "cannot open the display \"nowhere.invalid:97\"\n");
    // Only this part needs a working display; the refusal above is tested without one.
    if (g_skip.empty()) {
        // A second display for a process that has one is refused too.
        std::string error;
        EXPECT_FALSE(UseDisplay(nullptr, &error));
        EXPECT_EQ(error, "a display is in use already");
    }
}

TEST(OffScreen, AHostWhoseDisplayClosesExitsWithAMessage) {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    pid_t server = 0;
    // A server of its own, so that ending it leaves the one the other tests use alone. It is
    // started without -terminate because the test decides when it ends.
    std::string display = StartXvfb(server, false);
    ASSERT_FALSE(display.empty());
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t probe = ::fork();
    if (probe == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execl(LOST_PROBE_PATH, LOST_PROBE_PATH, display.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Reads single bytes so that nothing beyond the line is taken from the pipe. A hang-up counts
    // as readable: the read then returns 0 and ends the line early.
    auto readLine = [](int fd, std::chrono::milliseconds limit) {
        std::string s;
        pollfd p{fd, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until && ::poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char c;
            if (::read(fd, &c, 1) != 1 || c == '\n') break;
            s += c;
        }
        return s;
    };
    // The probe reports this before its server is killed, so the loss hits a host that was already
    // running.
    EXPECT_EQ(readLine(out[0], 10s), "shown");
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    int status = 0;
    bool ended = false;
    // Up to 500 looks at 10 ms each, five seconds, without blocking on a host that stays.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = ::waitpid(probe, &status, WNOHANG) == probe;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    // The probe is removed before the assertion can leave the test, so no process stays behind.
    if (!ended) {
        ::kill(probe, SIGKILL);
        ::waitpid(probe, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the host kept running without its display";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The line can still be read after the probe has ended, as the pipe keeps what was written.
    EXPECT_EQ(readLine(err[0], 1s), "tolmaro: the connection to the display closed");
    ::close(out[0]);
    ::close(err[0]);
}

TEST_F(OnScreen, RaisingAWindowRestacksItsXWindow) {
    // The colour is the class's background brush, so each window needs a class of its own.
    auto make = [](const char* cls, COLORREF colour, int x) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.hbrBackground = CreateSolidBrush(colour);
        wc.lpszClassName = cls;
        RegisterClassExA(&wc);
        return CreateWindowExA(0, cls, "", WS_POPUP | WS_VISIBLE, x, 600, 200, 150, nullptr, nullptr, nullptr, nullptr);
    };
    HWND red = make("DisplayTestRed", RGB(255, 0, 0), 700);
    HWND blue = make("DisplayTestBlue", RGB(0, 0, 255), 800);  // made later: on top
    ASSERT_TRUE(PumpUntil([&] { return DisplayWindowId(red) && DisplayWindowId(blue); }));
    PumpUntil([] { return false; }, 100ms);
    // Red covers x 700 to 899 and blue 800 to 999, so 850 is in both, 750 only in red and 950 only
    // in blue.
    const POINT overlap{850, 650};
    EXPECT_EQ(ShootWhen([&](const Screenshot& s) { return s.at(overlap.x, overlap.y) == RGB(0, 0, 255); }).at(overlap.x, overlap.y),
              RGB(0, 0, 255));
    // The flags keep place and size, so the zeros are ignored and only the stacking order changes.
    SetWindowPos(red, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    PumpUntil([] { return false; }, 100ms);
    Screenshot s = ShootWhen([&](const Screenshot& s) { return s.at(overlap.x, overlap.y) == RGB(255, 0, 0); });
    EXPECT_EQ(s.at(overlap.x, overlap.y), RGB(255, 0, 0));
    // Outside the overlap blue stays visible, so it was put below and not hidden.
    EXPECT_EQ(s.at(950, 650), RGB(0, 0, 255));
    DestroyWindow(red);
    PumpUntil([] { return false; }, 100ms);
    // A destroyed window leaves the screen.
    EXPECT_EQ(ShootWhen([](const Screenshot& s) { return s.at(750, 650) == RGB(0, 0, 0); }).at(750, 650), RGB(0, 0, 0));
    DestroyWindow(blue);
    PumpMessages();
}

TEST_F(OnScreen, APopupMenuFollowsTheMouseAndRunsCallItemsWhileOpen) {
    const POINT at{300, 200};
    // Rows of the first level, 20 pixels each inside a 1-pixel border, the separator 8.
    const int subRow = at.y + 1 + 2 * 20 + 8 + 10, lastRow = at.y + 1 + 2 * 20 + 8 + 20 + 10, grayRow = at.y + 1 + 30;
    // With at.y at 200, the middles of the rows come to 231 for the grayed item, 259 for the popup
    // and 279 for the last. `act` gets the first level's rectangle because the submenu opens at
    // its right edge.
    struct Case {
        const char* name;
        std::function<void(RECT level0)> act;
        UINT expected;
    };
    auto move = [](int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y); };
    const Case cases[] = {
        {"hovering opens the submenu, a click takes its item",
         [&](RECT r0) {
             Xdo(move(at.x + 20, subRow));
             // Gives the submenu time to open under the resting mouse before the pointer moves
             // over to it.
             std::this_thread::sleep_for(150ms);
             Xdo(move(r0.right + 20, at.y + 1 + 2 * 20 + 8 + 30) + " click 1");  // Бета, the submenu's second row
         },
         11},
        {"a click on an item of the first level", [&](RECT) { Xdo(move(at.x + 20, lastRow) + " click 1"); }, 3},
        {"a click on a grayed item, then outside", [&](RECT) {
             // A click on the grayed item must not close the menu or return its id 2; the click
             // far outside then ends it with 0.
             Xdo(move(at.x + 20, grayRow) + " click 1");
             std::this_thread::sleep_for(150ms);
             Xdo(move(at.x + 600, at.y + 300) + " click 1");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMENU menu = CreateMenuFromTable(kMenu, std::size(kMenu));
        std::atomic<bool> ranInLoop{false};
        // Taken here because the user's lambda runs on another thread and would see its own id.
        std::thread::id loopThread = std::this_thread::get_id();
        UINT got = WithUser(
            [&] { return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, frame_, nullptr)); },
            [&] {
                HWND level0 = nullptr;
                if (!WaitUntil([&] {
                        level0 = WindowFromPoint({at.x + 5, at.y + 5});
                        return level0 && GetParent(level0) == nullptr && level0 != frame_ && DisplayWindowId(level0) != 0;
                    }))
                    return;
                // A call item posted to the menu's thread runs inside its modal loop.
                PostThreadCall(loopThread, [&] { ranInLoop = true; });
                // The flag must be set while the menu is still open: the mouse acts only after
                // this wait, so nothing has ended the loop yet.
                WaitUntil([&] { return ranInLoop.load(); }, 2s);
                RECT r0;
                GetWindowRect(level0, &r0);
                std::this_thread::sleep_for(100ms);
                c.act(r0);
            });
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(ranInLoop);
        DestroyMenu(menu);
        // Pumps a little longer so that the menu's windows are gone before the next case searches
        // the same point.
        PumpUntil([] { return false; }, 300ms);
    }
}

}  // namespace
