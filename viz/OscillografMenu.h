// The oscilloscope's Plot menu: the context menu on the right button, with its command
// identifiers, and the library resource (menu 252) it is loaded from.
#pragma once

#include "platform/win/menu.h"

#include <cstddef>

constexpr UINT IDR_OSCILLOGRAF_MENU = 252;

// Commands of the Plot menu, in the WM_COMMAND's low word.
constexpr UINT ID_PLOT_FIT = 32768;          // "Подогнать"
constexpr UINT ID_PLOT_READOUT = 32769;      // "Координаты"
constexpr UINT ID_PLOT_RANGES = 32770;       // "Диапазоны ...", nothing attached
constexpr UINT ID_PLOT_ABOUT = 32771;        // "О программе"
constexpr UINT ID_DEMO_PAIRS = 32772;        // "X1Y1_X2Y2"
constexpr UINT ID_DEMO_SHARED_X = 32773;     // "X__Y1Y2Y3"
constexpr UINT ID_DEMO_TIME = 32774;         // "T__Y1Y2Y3"
constexpr UINT ID_DEMO_RESTART = 32775;      // "ReStart", also a left double click

// The menu resource as rows (menu.h), top level first.
extern const MenuRow kOscillografMenuRows[];
extern const std::size_t kOscillografMenuRowCount;

// The module instance the oscilloscopes load menu 252 from. The library the servers are linked
// into hands over its own instance (Tolmaro2 does so before it creates an oscilloscope), and
// the menu is bound to that instance once. A program that links the servers without such a
// library (a test, a host of its own) gets an instance of the servers' own that holds it.
// Any thread.
void BindOscillografResources(HINSTANCE module);
HINSTANCE OscillografResources();
