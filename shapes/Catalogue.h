// The catalogue of shape kinds: 138 CLibBlockDesc rows, 221 CLibParamDesc rows and 73 shared
// default cells, generated at build time from shapes/catalogue/blocks.tsv and params.tsv by
// gen_catalogue.py. A kind's parameter rows are consecutive; 557 and 558 share one run, so the
// kinds' parameter counts add up to 223.
//
// Texts are constant Windows-1251 and shared between rows: the device-model roots 2001..2051
// carry the captions of their elements ("R" of 2001 is the "R" of 1001), so a kind is told by
// its library id (isKind), never by its caption pointer.
//
// Threads: constant data, read from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "shapes/CatalogueRows.h"
#include "shapes/CatalogueTables.h"

// Every block row, in catalogue order.
constexpr std::span<const CLibBlockDesc> catalogueBlocks() { return catalogue_tables::kBlockRows; }
// Every parameter row, in catalogue order.
constexpr std::span<const CLibParamDesc> catalogueParams() { return catalogue_tables::kParamRows; }
// The shared default cells.
constexpr std::span<const ParamDefault> catalogueDefaults() { return catalogue_tables::kDefaults; }

// The row of a library id, or null for an id that no kind has (0, negative ids, 1035 ...):
// callers then build nothing.
constexpr const CLibBlockDesc* findBlockDesc(std::int32_t libId) {
    const auto& index = catalogue_tables::kBlocksById;
    const auto* it = std::lower_bound(std::begin(index), std::end(index), libId,
                                      [](const auto& e, std::int32_t id) { return e.id < id; });
    if (it == std::end(index) || it->id != libId) return nullptr;
    return &catalogue_tables::kBlockRows[it->row];
}

// True when the row is the row of that kind. Compares library ids: captions are shared between
// kinds and cannot tell them apart.
constexpr bool isKind(const CLibBlockDesc* row, std::int32_t libId) {
    return row != nullptr && row->libId == libId;
}

// Parameter row k (from 0) of a kind, or null past the kind's rows: a Summator holds one value
// per input but has rows for two only.
constexpr const CLibParamDesc* paramRow(const CLibBlockDesc& row, unsigned k) {
    return k < row.paramCount ? &row.params[k] : nullptr;
}

// Copies a row's default into a value slot, clearing the slot's other bytes. A text row needs
// the shape's buffer of kParamTextSize bytes: the default text goes into it (cut to 134
// characters) and the slot points to it; without a buffer the slot holds null.
void copyDefault(const CLibParamDesc& row, ParamValue& slot, char* textBuffer);
