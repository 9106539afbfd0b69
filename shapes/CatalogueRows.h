// The row types of the catalogue of shape kinds: CLibBlockDesc, one per library id, and
// CLibParamDesc, one per parameter of a kind, with the shared default cells they point to and
// the eight-byte value slot that a shape keeps for each of its parameters.
//
//   type  ParamType  format                         value slot (ParamValue)
//   1     Text       empty                          text: the shape's 135-byte buffer
//   2     Choice     items separated by ';'         index: 0-based, in the first byte
//   3     Number     a number pattern, kept only    number: IEEE double
//   4     Switch     empty                          flag: first byte 1 (on, "TRUE") or 0 (off)
//   5     Integer    values separated by ';'        integer: int32 in the first four bytes
//
// The rows themselves are generated from shapes/catalogue/*.tsv (Catalogue.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum class ParamType : std::int32_t { Text = 1, Choice = 2, Number = 3, Switch = 4, Integer = 5 };

// A shape's text buffer: at most 134 characters and the terminator.
constexpr std::size_t kParamTextSize = 135;

// A terminal count limit of 254: as many as a placement word's count byte can carry (255 there
// means zero).
constexpr int kManyTerminals = 254;

// One shape's value of one parameter. Which member is meant follows the row's type, or is
// `number` for every slot of a shape whose values are all doubles (the Summator).
union ParamValue {
    double number;
    std::uint8_t index;
    std::uint8_t flag;
    std::int32_t integer;
    char* text;
};
static_assert(sizeof(ParamValue) == 8);

// One shared default cell: the value of its type; rows with the same (type, value) share a cell.
// The cells are constants, so the document has nothing to write when it is constructed.
struct ParamDefault {
    ParamType type;
    double number;          // Number
    std::int32_t integer;   // Integer; Choice: the index; Switch: 1 or 0
    const char* text;       // Text (Windows-1251)
};

struct CLibParamDesc {
    ParamType type;
    const char* format;      // never null; "" for text and switch rows
    const char* longName;    // the label in the parameter dialog
    const char* shortName;
    const ParamDefault* defaultValue;
    const char* hint;        // the dialog's help line; may hold line feeds
};

struct CLibBlockDesc {
    std::int32_t libId;
    std::int16_t outputs;        // defaults of a new shape
    std::int16_t inputs;
    std::uint16_t paramCount;
    std::int16_t minOutputs;
    std::int16_t maxOutputs;
    std::int16_t minInputs;
    std::int16_t maxInputs;
    const CLibParamDesc* params; // the first of paramCount rows; null when there are none
    std::int32_t bodyWidth;      // cells
    const char* caption;         // shared between kinds: never an identity (isKind)
};
