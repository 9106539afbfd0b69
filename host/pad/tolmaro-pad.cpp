// tolmaro-pad: the editor host. Opens a window with the editor control filling it, loads a
// diagram file by replaying its events into the control and writes the file again whenever the
// control exports (its context menu's export command, or Ctrl+S).
#include "host/pad/PadFile.h"
#include "host/common/libfolder.h"

#include "editor/IQ7_Blockpad.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/com/registry.h"
#include "platform/text/codepage.h"
#include "platform/win/axhost.h"
#include "platform/win/display.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Startup goes from the cheapest check to the costliest: command line, diagram file, display,
// class registration, windows, control, and a failure at any of these ends the program before the
// message loop. The diagram goes into the control through pad::replay, and what the control
// exports comes back through an ExportSink to saveExport. The global g_host joins run, the window
// procedure and that handler, and its checking flag decides whether an export is kept for
// comparison or written to the file. Messages are pumped between the steps because the loop that
// normally runs them starts only at the end.
constexpr const char* kPadProgId = "Tolmaro3.Q7_Blockpad.1";
constexpr const char* kKernelProgId = "Tolmaro2.Q7_Numcore.1.0";
constexpr const char* kFrameClass = "TolmaroPadFrame";
constexpr const char* kCaption = "Tolmaro Blockpad";

const char* const kUsage =
    "usage: tolmaro-pad [FILE] [--png PATH] [--headless]\n"
    "  Opens the editor on the display ($DISPLAY) with the diagram FILE (a new, empty diagram when\n"
    "  FILE does not exist yet; untitled.pad without FILE). The control's export command and\n"
    "  Ctrl+S write the diagram to FILE.\n"
    "options:\n"
    "  --png PATH   write the window as a PNG picture after loading\n"
    "  --headless   run without a display: load FILE, write the picture and exit\n"
    "  -h, --help   this text\n"
    "exit codes: 0 done; 1 no display, a bad file or a failed start; 2 a wrong command line\n";

void fail(const std::string& what) { std::fprintf(stderr, "tolmaro-pad: %s\n", what.c_str()); }

// The checks build on each other: the ProgID gives the CLSID, the CLSID finds the registration,
// and the registration names the library to look for on disk. The && order keeps a later check
// from reading a value that an earlier one failed to fill.
bool registered(const char* progId) {
    CLSID clsid;
    ClassRegistration reg;
    return SUCCEEDED(CLSIDFromProgID(progId, &clsid)) && registry::Find(clsid, reg) && fs::exists(reg.library);
}

// Registers the build's libraries, as regsvr32 does, when the control or the kernel is unknown
// or names a library file that is gone.
bool registerLibraries() {
    // If either class is missing, both libraries are registered again.
    if (registered(kPadProgId) && registered(kKernelProgId)) return true;
    for (const char* lib : {"libTolmaro2.so", "libTolmaro3.so"}) {
        const fs::path path = hostLibraryFolder() / lib;
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported. RTLD_LOCAL
        // together with the lookup through the handle keeps the two libraries' DllRegisterServer
        // functions apart, although they share a name.
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            fail("cannot load " + path.string() + ": " + ::dlerror());
            return false;
        }
        auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
        if (reg == nullptr || FAILED(reg())) {
            fail(std::string("registering ") + lib + " failed");
            return false;
        }
    }
    return true;
}

// Global because neither the window procedure nor the sink's handler is passed a context of its
// own.
struct Host {
    std::string file;
    HWND frame = nullptr;
    HWND holder = nullptr;  // the control's hosting window, the frame's only child
    // While the loaded diagram is checked, the export goes here instead of into the file.
    bool checking = false;
    // Stays empty when the control exports nothing, so the comparison then sees no shapes at all.
    pad::Diagram built;
};
Host g_host;

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SIZE:
        // The frame can get WM_SIZE while it is still being created, before the holder exists; run
        // therefore gives the holder its first size itself.
        if (g_host.holder != nullptr) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            MoveWindow(g_host.holder, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
        }
        return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // Posts WM_QUIT, which makes GetMessage return 0 and ends the loop in run.
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

// The handler for each finished export. The result of save is not needed here, since save reports
// its own failure to the user.
void saveExport(const pad::Diagram& d) {
    if (g_host.checking) g_host.built = d;
    else pad::save(g_host.file, d, g_host.frame);
}

// The control's window is the first child of the holder. It is looked up at each use, and callers
// must expect null.
HWND controlWindow() { return g_host.holder != nullptr ? GetWindow(g_host.holder, GW_CHILD) : nullptr; }

int run(int argc, char** argv) {
    std::string file, png;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--png") {
            // Takes the next argument whatever it looks like: "--png --headless" names a picture
            // file called --headless and does not turn headless mode on.
            if (++i >= argc) {
                fail("--png needs a path");
                return 2;
            }
            png = argv[i];
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
            std::fputs(kUsage, stderr);
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            fail("only one FILE, not " + a);
            return 2;
        }
    }
    if (file.empty()) file = "untitled.pad";

    // The file is read and checked whole before any window exists: a damaged file loads nothing.
    pad::Diagram diagram;
    std::error_code ec;
    // For a missing file the diagram stays empty, and the replay further down has no events to
    // send.
    if (fs::exists(file, ec)) {
        std::string content, error;
        if (!pad::readFile(file, content, error)) {
            fail(error);
            return 1;
        }
        if (!pad::parse(content, diagram, error)) {
            fail(file + ": " + error);
            return 1;
        }
    }

    if (!headless) {
        std::string error;
        if (!UseDisplay(nullptr, &error)) {
            fail("cannot open the display: " + error + " (use --headless to run without one)");
            return 1;
        }
    }
    if (!registerLibraries()) return 1;

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = kFrameClass;
    if (!RegisterClassExA(&wc) || !AtlAxWinInit()) {
        fail("cannot register the window classes");
        return 1;
    }
    g_host.file = file;
    const std::string title = std::string(kCaption) + " — " + file;
    // The A variant of the call takes single-byte text, so the UTF-8 title is converted to
    // Windows-1251 first.
    g_host.frame = CreateWindowExA(0, kFrameClass, text::Utf8ToCp1251(title).c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
                                   800, 600, nullptr, nullptr, nullptr, nullptr);
    if (g_host.frame == nullptr) {
        fail("cannot create the window");
        return 1;
    }
    RECT rc;
    GetClientRect(g_host.frame, &rc);
    g_host.holder = CreateWindowExA(0, "AtlAxWin", "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right - rc.left,
                                    rc.bottom - rc.top, g_host.frame, nullptr, nullptr, nullptr);
    ComPtr<IUnknown> unk;
    ComPtr<IDispatch> control;
    const std::u16string name = text::Utf8ToUtf16(kPadProgId);
    // A missing holder becomes E_FAIL, so that it shares the error branch below with a control
    // that cannot be created.
    HRESULT hr = g_host.holder != nullptr
                     ? AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), g_host.holder, nullptr, nullptr, unk.put())
                     : E_FAIL;
    if (SUCCEEDED(hr)) hr = unk->QueryInterface(IID_IDispatch, control.putVoid());
    if (FAILED(hr)) {
        const std::string why = CoLastLoadError();
        fail("cannot create the editor control " + std::string(kPadProgId) + (why.empty() ? "" : ": " + why));
        DestroyWindow(g_host.frame);
        return 1;
    }
    PumpMessages();

    // Declared after unk and control, so on every return it is destroyed before those references
    // are released.
    pad::ExportSink sink(saveExport);
    if (!sink.advise(unk.get())) {
        fail("the editor control gives no events; the diagram could not be saved");
        DestroyWindow(g_host.frame);
        return 1;
    }
    {
        // The control answers a shape it cannot build without an error, so what it holds
        // after the replay is read back through its export and compared with the file.
        std::string error;
        bool loaded = pad::replay(control.get(), diagram, error);
        if (loaded) {
            g_host.checking = true;
            // SendMessage returns only after the command has been handled, so the export arrives
            // while checking is still true. A posted command would run after the flag is cleared,
            // and the export would go to the file instead.
            SendMessage(controlWindow(), WM_COMMAND, cmd::ComExport, 0);
            g_host.checking = false;
            loaded = pad::checkBuilt(diagram, g_host.built, error);
        }
        if (!loaded) {
            fail(file + ": " + error);
            // The sink is disconnected and both references are dropped first, so that destroying
            // the window does not leave this function holding the control.
            sink.unadvise();
            control.reset();
            unk.reset();
            DestroyWindow(g_host.frame);  // the fresh control goes with its window
            PumpMessages();
            return 1;
        }
    }

    ShowWindow(g_host.frame, SW_SHOW);
    if (HWND c = controlWindow()) SetFocus(c);
    // Lets the window handle its pending messages, such as painting, before a picture is taken.
    PumpMessages();
    if (!png.empty()) {
        if (!headless) DisplaySync(5000);
        if (!SaveWindowPng(g_host.frame, png.c_str())) {
            fail("cannot write " + png);
            sink.unadvise();
            DestroyWindow(g_host.frame);
            return 1;
        }
    }
    // Without a display nobody can close the window, so the message loop is never entered.
    if (headless) {
        sink.unadvise();
        control.reset();
        unk.reset();
        DestroyWindow(g_host.frame);
        PumpMessages();
        return 0;
    }

    MSG msg;
    // GetMessage gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        // Ctrl+S saves through the control's own export, so that the file is what it exports.
        if (msg.message == WM_KEYDOWN && msg.wParam == 'S' && (GetKeyState(VK_CONTROL) & 0x8000)) {
            // By now checking is false, so this export reaches pad::save. The key message itself
            // is neither translated nor dispatched.
            if (HWND c = controlWindow()) PostMessage(c, WM_COMMAND, cmd::ComExport, 0);
            continue;
        }
        // A control code is the letter's code less 0x40: for S, 0x53 - 0x40 = 0x13.
        if (msg.message == WM_CHAR && msg.wParam == 0x13) continue;  // the Ctrl+S control code
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    sink.unadvise();
    return 0;
}

}  // namespace

// The work sits in run so that its COM pointers and sink are destroyed on its return, before
// CoUninitialize.
int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int rc = run(argc, argv);
    CoUninitialize();
    return rc;
}
