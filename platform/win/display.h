// Stands in for the window system's screen: an on-screen backend for the window layer on an
// X display. A host chooses it once at start with UseDisplay; without that call everything
// stays headless, as before.
//
// One display thread owns the connection; window threads never talk to the server. They
// change windows as always, and the layer hands the display thread requests: top-level and
// popup windows become X windows (created, mapped, moved, sized, raised and destroyed with
// them), their frames are composed as PrintWindow composes them (frame, caption, children by
// z-order) and presented after painting, limited to the pixels that changed and at most about
// sixty times a second; an Expose presents again. Our own caption and frame are drawn, the
// window manager's decorations are switched off, so pictures and coordinates are the same on
// screen and headless; a window manager's close request becomes WM_CLOSE. Windows with
// WS_EX_TOPMOST (the popup menus) are override-redirect and never take the keyboard focus;
// the others are normal windows, a dialog transient for its owner. The cursor set with
// SetCursor is shown with a cursor-font shape, and a capture grabs the pointer.
//
// X input goes back into the layer as its own mouse and key input (input.h), in screen
// coordinates: buttons 1-3, motion, keys as virtual keys with the Windows-1251 character they
// type (Latin, digits, punctuation and Cyrillic from their keysyms; Ctrl with a letter types
// its control code), Shift, Ctrl and Alt as keys; double clicks come from the layer's own rule.
//
// On screen, TrackPopupMenu, dialogs and MessageBox run their own modal loops instead of
// going to a presenter (a presenter, when installed, still answers). A message box asked for
// by a thread without windows of its own (a kernel worker, a pool thread) is shown by the
// display thread, and the caller waits for its answer.
//
// Left out: several screens, the wheel, input methods, the clipboard, window-manager moves
// and resizes (the layer's own caption and frame drags move windows), iconic windows.
#pragma once

#include "platform/win/window.h"

#include <string>
#include <thread>

// Connects to the display `name` (null: $DISPLAY) and starts the display thread. false, with
// the reason in `error`, when the display cannot be opened or one is already in use. Should
// the connection close under the process later, it prints a message and exits with code 1.
bool UseDisplay(const char* name, std::string* error = nullptr);
bool DisplayInUse();
std::thread::id DisplayThread();
// Waits (at most `timeoutMs`) until every change asked for so far has reached the server and
// been presented. false on timeout or without a display.
bool DisplaySync(DWORD timeoutMs);
// The X window that shows a top-level or popup window, 0 when there is none (yet).
unsigned long DisplayWindowId(HWND hwnd);
