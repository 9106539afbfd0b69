// Stands in for MessageBox and MessageBeep. Headless: a box goes to the presenter a test or a
// host installed, which sees the owner, text, caption (as UTF-8), type and calling thread, and
// answers with a button id. Without a presenter the box prints "caption: text" on standard
// error and takes its default button, unless a host chose a display (display.h): there the
// box is a dialog of the dialog machinery (its text, its icon, its buttons, the default one
// focused), run modally; a thread without windows of its own has it shown by the display
// thread and waits for the answer. Callable from any thread.
#pragma once

#include "platform/com/oleauto.h"

#include <functional>
#include <string>
#include <thread>

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest {
    HWND owner;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT type;
    std::thread::id thread;
};
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;
using MessageBeepRecorder = std::function<void(UINT type)>;

// Installs the presenter (an empty function restores the default). Returns the previous one.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);
MessageBeepRecorder SetMessageBeepRecorder(MessageBeepRecorder recorder);

// The button a box of this type answers with when nobody is there to press one.
int DefaultMessageBoxButton(UINT type);

// Text and caption in Windows-1251, as the libraries hold them.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
int MessageBoxW(HWND owner, LPCOLESTR text, LPCOLESTR caption, UINT type);
BOOL MessageBeep(UINT type);
