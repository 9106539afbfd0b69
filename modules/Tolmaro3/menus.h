// The drawing library's menu resource 201, the editor's context menu: three popups addressed
// by position (0 "Shape", 1 "Space ", 2 "Tmnl"), and the command ids of its items.
#pragma once

#include <cstddef>

#include "platform/win/menu.h"

constexpr UINT IDR_BLOCKPAD_MENU = 201;

// Positions of the popups in menu 201.
constexpr int kShapePopup = 0;
constexpr int kSpacePopup = 1;
constexpr int kTerminalPopup = 2;

// Command ids: the ones the control's command table names.
namespace cmd {
constexpr UINT ShapeParams = 32768;
constexpr UINT ShapeHelp = 32769;
constexpr UINT ShapeDelete = 32770;
constexpr UINT ShapeFlip = 32771;
constexpr UINT ShapeRotate = 32772;
constexpr UINT ShapeEncapsulate = 32773;
constexpr UINT AddTerminal = 32775;
constexpr UINT RemoveTerminal = 32776;
constexpr UINT Grid = 32778;
constexpr UINT ComExport = 32779;
constexpr UINT About = 32780;
constexpr UINT SimSettings = 32785;
constexpr UINT SimStart = 32786;
constexpr UINT SimByStep = 32787;
constexpr UINT SimResume = 32788;
constexpr UINT SimSuspend = 32789;
constexpr UINT SimBreak = 32790;
constexpr UINT Abcd = 32791;
constexpr UINT FrequencyResponse = 32792;
constexpr UINT FrequencyResponse2 = 32793;
constexpr UINT ModelInfo = 32794;
constexpr UINT FirstPaletteBlock = 32796;
constexpr UINT LastPaletteBlock = 32905;
constexpr UINT FirstPaletteCompound = 32912;
constexpr UINT LastPaletteCompound = 32971;
}  // namespace cmd

// The rows of menu 201 (texts in UTF-8, "&&" a literal "&").
extern const MenuRow kBlockpadMenuRows[];
extern const std::size_t kBlockpadMenuRowCount;
