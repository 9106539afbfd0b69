#include "shapes/templates/CmpTemplateMap.h"

#include <new>

#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateTables.h"

namespace {

template <class Builder>
CmpTemplatePtr build() {
    return CmpTemplatePtr(new (std::nothrow) Builder,
                          [](CCmpTemplate* record) { delete static_cast<Builder*>(record); });
}

constexpr CmpLinkTemplate kLinkTemplates[] = {
#define TOLMARO_LINK_ENTRY(id) {id, CLibCmp_##id{}},
    TOLMARO_LINK_TEMPLATES(TOLMARO_LINK_ENTRY)
#undef TOLMARO_LINK_ENTRY
};

constexpr const CmpLinkRow* rowOf(std::int32_t command) {
    for (const CmpLinkRow& row : kLinkRows)
        if (row.command == command) return &row;
    return nullptr;
}

// Every link template keeps its record's invariants and its row, or the library does not build.
constexpr bool allLinkTemplatesHold() {
    if (std::size(kLinkTemplates) != std::size(kLinkRows)) return false;
    for (const CmpLinkTemplate& t : kLinkTemplates) {
        const CmpLinkRow* row = rowOf(t.command);
        if (row == nullptr || !checkLinkTemplate(t.record, *row, kDialogRows).ok()) return false;
    }
    return true;
}
// GCC's sanitizer instrumentation keeps comparisons of constant addresses with null out of
// constant expressions, so the sanitizer build leaves this to the same checker in shapes_tests.
#ifndef __SANITIZE_ADDRESS__
static_assert(allLinkTemplatesHold(), "a link template breaks an invariant: run shapes_tests");
#endif

}  // namespace

CmpTemplatePtr buildCompoundTemplate(std::int32_t command) {
    switch (command) {
#define TOLMARO_LINK_CASE(id) \
    case id: return build<CLibCmp_##id>();
        TOLMARO_LINK_TEMPLATES(TOLMARO_LINK_CASE)
#undef TOLMARO_LINK_CASE
    default: return CmpTemplatePtr(nullptr, [](CCmpTemplate*) {});
    }
}

std::span<const CmpLinkTemplate> linkTemplates() { return kLinkTemplates; }
std::span<const CmpLinkRow> linkRows() { return kLinkRows; }
std::span<const CmpDialogRow> linkDialogRows() { return kDialogRows; }
const CmpLinkRow* findLinkRow(std::int32_t command) { return rowOf(command); }
