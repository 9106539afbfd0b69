/*
 * Routes message boxes and beeps to replaceable handlers. Both MessageBox forms convert their
 * strings to UTF-8 and meet in one function, which tries the installed presenter, then the
 * display, and otherwise prints to standard error and answers with the default button. A beep goes
 * to its recorder, if there is one. The handlers are shared by all threads under one lock, which
 * is not held while they run.
 */
#include "platform/win/msgbox.h"

#include "platform/text/codepage.h"
#include "platform/win/internal.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex gLock;
std::shared_ptr<MessageBoxPresenter> gPresenter;
std::shared_ptr<MessageBeepRecorder> gBeeper;

int present(HWND owner, std::string text, std::string caption, UINT type) {
    std::shared_ptr<MessageBoxPresenter> p;
    {
        std::lock_guard<std::mutex> g(gLock);
        // The copy keeps the presenter alive if another thread replaces it during the call.
        // Calling it outside the lock lets it show a box or install a presenter itself without
        // deadlock.
        p = gPresenter;
    }
    if (p && *p) return (*p)(MessageBoxRequest{owner, std::move(text), std::move(caption), type,
                                               std::this_thread::get_id()});
    if (win::DisplayOn())
        return win::ShowMessageBoxOnScreen(owner, text::Utf8ToCp1251(text), text::Utf8ToCp1251(caption), type);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return DefaultMessageBoxButton(type);
}

}  // namespace

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    // An empty function is stored as null, which restores the default behaviour.
    auto next = presenter ? std::make_shared<MessageBoxPresenter>(std::move(presenter)) : nullptr;
    std::lock_guard<std::mutex> g(gLock);
    std::shared_ptr<MessageBoxPresenter> old = std::move(gPresenter);
    gPresenter = std::move(next);
    return old ? *old : MessageBoxPresenter{};
}

MessageBeepRecorder SetMessageBeepRecorder(MessageBeepRecorder recorder) {
    auto next = recorder ? std::make_shared<MessageBeepRecorder>(std::move(recorder)) : nullptr;
    std::lock_guard<std::mutex> g(gLock);
    std::shared_ptr<MessageBeepRecorder> old = std::move(gBeeper);
    gBeeper = std::move(next);
    return old ? *old : MessageBeepRecorder{};
}

int DefaultMessageBoxButton(UINT type) {
    // Rows are indexed by the MB_ kind, so their order must follow those values. Shorter sets
    // repeat their last button: MB_YESNO with MB_DEFBUTTON3 gives IDNO.
    static const int buttons[][3] = {
        {IDOK, IDOK, IDOK},              // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},      // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},    // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},         // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},             // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},   // MB_RETRYCANCEL
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > MB_RETRYCANCEL) kind = MB_OK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def > 2) def = 0;
    return buttons[kind][def];
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return present(owner, text::Cp1251ToUtf8(text ? text : ""),
                   text::Cp1251ToUtf8(caption ? caption : ""), type);
}

int MessageBoxW(HWND owner, LPCOLESTR text, LPCOLESTR caption, UINT type) {
    return present(owner, text::Utf16ToUtf8(text ? text : u""), text::Utf16ToUtf8(caption ? caption : u""),
                   type);
}

BOOL MessageBeep(UINT type) {
    std::shared_ptr<MessageBeepRecorder> b;
    {
        std::lock_guard<std::mutex> g(gLock);
        b = gBeeper;
    }
    if (b && *b) (*b)(type);
    return TRUE;
}
