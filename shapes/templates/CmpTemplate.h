// The record of a compound template: the shapes, wires and parameter values of a prepared
// sub-diagram that the editor inserts as one new compound block and then frees.
//
//   field        table of          meaning
//   nShapes      -                 shape entries, entry 0 (the root) and entry 1 included
//   nWires       -                 wires
//   nParams      -                 parameter overrides
//   pLibId       int32[nShapes]    library id; 0 after entry 1: a sub-model marker
//   pXPos/pYPos  int32[nShapes]    cell of the entry inside its sub-model (the root's unused)
//   pPlacement   int32[nShapes]    PrmOutInpAngleFlip word; 0 keeps every default
//   pOShpIX      int32[nWires]     source shape number (created shapes 1, 2, ... over all levels)
//   pOutIX       int16[nWires]     1-based output of the source
//   pInpIX       int16[nWires]     1-based input of the target
//   pIShaIX      int32[nWires]     target shape number
//   pTarget      CmpParamTarget    ordinal (1 the root, k the created shape k - 1), prmIndex
//   pValue       CmpValue          the value, read by the target parameter's type
//   rootLibId    -                 library id of the root to insert; 0: pLibId[0]
//
// Entry 1 is an all-zero placeholder, so that an entry's index is its override ordinal while
// no marker precedes it. A marker makes the sub-model of the next container this template
// created current. A wire belongs to the level that holds both its shapes.
//
// Every table is a constant of its template, shared by all records of it: a record owns
// nothing and is freed without freeing a table. A template that serves two commands (the MOS
// transistors, off and on) keeps one set of tables; each command's record carries its own root
// id in rootLibId, so no table is ever written and no insertion sees another command's root.
//
// Threads: records and tables are constants once built; any thread may read them.
#pragma once

#include <cstdint>

struct CmpParamTarget {
    std::int32_t ordinal;
    std::int16_t prmIndex;  // 1-based
    std::int16_t reserved;  // always 0
};
static_assert(sizeof(CmpParamTarget) == 8);

// Eight bytes whose meaning follows the target parameter:
//   shape with raw double values (Summator)   number, the 8 bytes as they are
//   text (1)                                  text, a constant zero-terminated Windows-1251 text
//   choice (2)                                integer, the 0-based index (its low byte is used)
//   double (3)                                number
//   switch (4)                                integer, nonzero is on
//   integer choice (5)                        integer, the value itself
union CmpValue {
    double number;
    std::int32_t integer;
    const char* text;
};
static_assert(sizeof(CmpValue) == 8);

struct CCmpTemplate {
    std::int32_t nShapes;
    std::int32_t nWires;
    std::int32_t nParams;
    const std::int32_t* pLibId;
    const std::int32_t* pXPos;
    const std::int32_t* pYPos;
    const std::int32_t* pPlacement;
    const std::int32_t* pOShpIX;
    const std::int16_t* pOutIX;
    const std::int16_t* pInpIX;
    const std::int32_t* pIShaIX;
    const CmpParamTarget* pTarget;
    const CmpValue* pValue;
    std::int32_t rootLibId = 0;
};

// The library id the root of an insertion of t takes.
constexpr std::int32_t rootIdOf(const CCmpTemplate& t) {
    return t.rootLibId != 0 ? t.rootLibId : t.pLibId[0];
}
