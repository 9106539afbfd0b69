// Stands in for the mouse and the keyboard: a test or a headless host moves the mouse and
// presses buttons and keys, in screen coordinates, from any thread. Each event goes to the
// queue of the thread that owns the window under the cursor (or the capture window), and is
// turned into its window message there when retrieved: WM_NCHITTEST, then the WM_SETCURSOR
// chain, then the client or non-client mouse message with MK_* key state, with double clicks
// for classes with CS_DBLCLKS. Keys go to the focus window. GetKeyState answers for the
// input message the thread retrieved last, GetAsyncKeyState for now. Left out: the wheel, WM_CHAR
// translation of non-ASCII keys without a display (InputKeyChar gives them), keyboard layouts.
#pragma once

#include "platform/win/window.h"

enum class MouseButton { Left, Right, Middle };

void InputMouseMove(int x, int y);
void InputMouseButton(MouseButton button, bool down, int x, int y);
// A press and a release at one point.
void InputMouseClick(MouseButton button, int x, int y);
void InputKey(int vk, bool down);
// A key that types `cp1251` (a Windows-1251 character; 0: none known), as a display delivers
// it: TranslateMessage posts that character as WM_CHAR instead of guessing it from the key.
void InputKeyChar(int vk, bool down, unsigned char cp1251);
// Releases every button and key and forgets the double-click history and the capture.
void ResetInput();
