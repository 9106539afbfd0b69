// The sweep over shape kinds that the shape tests share: every kind of a family with its
// default counts and one changed count, in all eight orientations (q 0, 2, 4, 6, unflipped and
// flipped), at a cell of 10 pixels and a fixed origin. It gives each case to a callback, writes
// a recording log of what every case draws (kept as a reviewed golden file), and draws a
// contact sheet PNG per family to look at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shapes/ShaTemplate.h"

struct SweepFamily {
    std::string name;
    std::vector<std::int32_t> ids;
    int tileCells = 13;  // the side of a case's tile on the contact sheet, in cells
};

// Builds a shape, or null: the factory of the classes under test.
using SweepMaker = std::function<CShaTemplate*(CModelSpace* document, std::int32_t libId, int column,
                                               int row, int PrmOutInpAngleFlip, int x0000HigthWidth)>;

// The low bytes of the eight orientations: q << 1 | flip.
inline constexpr int kSweepOrientations[8] = {0x0, 0x1, 0x4, 0x5, 0x8, 0x9, 0xC, 0xD};

// The count words of a kind: 0 (the defaults), then one more input where the row allows it,
// else one output fewer where it allows that.
std::vector<int> sweepCountWords(const CLibBlockDesc& row);

// Calls `visit` with every case of the family, numbered from 0, the shape built at the cell that
// `place` gives for the case's number in `document` and drawn once (so that the classes that size
// themselves at a paint have their size).
void forEachSweepCase(const SweepFamily& family, const SweepMaker& make, CModelSpace& document,
                      const std::function<POINT(int index)>& place,
                      const std::function<void(CShaTemplate& shape, std::int32_t id, int word)>& visit);

// What every case draws, one line per primitive, under a header line per case.
std::string sweepLog(const SweepFamily& family, const SweepMaker& make);

// Compares the family's log with its golden file in `goldenDir` (or rewrites the file when
// TOLMARO_UPDATE_GOLDEN is set): "" when they agree, else what differs.
std::string goldenMismatch(const SweepFamily& family, const SweepMaker& make, const std::string& goldenDir);

// Writes the family's contact sheet to `dir`/<name>.png: "" when every tile shows a drawing, else
// what went wrong.
std::string contactSheetProblem(const SweepFamily& family, const SweepMaker& make, const std::string& dir);

// Rebuilds the shape from its placement words: "" when the copy has the same counts, turn and
// flip, else what differs.
std::string placementRoundTripProblem(const CShaTemplate& shape, CModelSpace& document, const SweepMaker& make);

// Draws every case into one picture, a row per kind and count, a column per orientation, and
// writes it to `path`. Returns the number of tiles in which nothing was drawn (0 when all drew),
// or -1 when the picture could not be written.
int sweepSheet(const SweepFamily& family, const SweepMaker& make, const std::string& path);
