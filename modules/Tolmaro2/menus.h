// The kernel library's menu resources and their command identifiers: menu 252, the
// oscilloscope's Plot menu (its context menu on the right button).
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

// Menu 252 as rows (menu.h), top level first; Tolmaro2Instance() registers it.
extern const MenuRow kOscillografMenuRows[];
extern const std::size_t kOscillografMenuRowCount;
