/*
 * Holds the oscilloscope's context menu as a flat row table, where the rows after the MF_POPUP row
 * up to MF_END form its submenu.
 */
#include "modules/Tolmaro2/menus.h"

#include <iterator>

// Menu 252. "Демонстрация" opens the popup of the four demonstration commands.
const MenuRow kOscillografMenuRows[] = {
    {MF_STRING, ID_PLOT_FIT, "Подогнать"},
    {MF_STRING, ID_PLOT_READOUT, "Координаты"},
    {MF_STRING, ID_PLOT_RANGES, "Диапазоны ..."},
    {MF_STRING, ID_PLOT_ABOUT, "О программе"},
    {MF_POPUP, 0, "Демонстрация"},
    {MF_STRING, ID_DEMO_RESTART, "ReStart"},
    {MF_STRING, ID_DEMO_TIME, "T__Y1Y2Y3"},
    {MF_STRING, ID_DEMO_SHARED_X, "X__Y1Y2Y3"},
    {MF_STRING, ID_DEMO_PAIRS, "X1Y1_X2Y2"},
    {MF_END, 0, nullptr},
};
// Counts the closing MF_END row too, so the ten rows above give 10.
const std::size_t kOscillografMenuRowCount = std::size(kOscillografMenuRows);
