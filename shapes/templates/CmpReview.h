// Review pictures of a compound template, drawn from its record alone (no shape classes): each
// level as boxes at their cells with their catalogue captions (a compound's, a constant's and a
// label's own text), pins where an unturned shape has them (a flipped one mirrored) and every
// wire of the level as a right-angled line from output pin to input pin. For a person checking
// a template's layout and wiring, not the editor's drawing.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"
#include "shapes/templates/CmpTemplate.h"

namespace cmp_review {

constexpr int kCell = 10;    // pixels per cell, as in the editor
constexpr int kMargin = 20;  // pixels around the level

struct Box { int left, top, right, bottom; };  // pixels

// The size in pixels of a level's picture; {0, 0} for a level the record does not have (or a
// record the checker rejects).
SIZE levelSize(const CCmpTemplate& t, int level);
// Draws level `level` (0: the root's) into the DC; false when the record has no such level.
bool drawLevel(HDC dc, const CCmpTemplate& t, int level);
// The box of created shape `number` as drawn.
Box shapeBox(const CCmpTemplate& t, int number);
// Writes the level as PNG through a headless window; false when it cannot.
bool saveLevelPng(const CCmpTemplate& t, int level, const std::string& path);

}  // namespace cmp_review
