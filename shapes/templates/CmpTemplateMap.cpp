/*
 * Ties each palette command to its template record in two forms: constant tables for callers that
 * walk through them, and a switch that allocates a new record for one insertion. Both expand from
 * the same macro lists, so a command added to a list appears in both. The constant records are
 * checked against their rows while compiling, and a mismatch stops the build.
 */
#include "shapes/templates/CmpTemplateMap.h"

#include <new>

#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateTables.h"

namespace {

template <class Builder, class... Root>
CmpTemplatePtr build(Root... root) {
    // The deleter casts back to Builder because CCmpTemplate has no virtual destructor. It
    // captures nothing, so it converts to the plain function pointer that CmpTemplatePtr holds.
    return CmpTemplatePtr(new (std::nothrow) Builder(root...),
                          [](CCmpTemplate* record) { delete static_cast<Builder*>(record); });
}

// Each entry keeps only the CCmpTemplate part of its builder. The copied table pointers stay good
// because the tables are constants.
constexpr CmpLinkTemplate kLinkTemplates[] = {
#define TOLMARO_LINK_ENTRY(id) {id, CLibCmp_##id{}},
    TOLMARO_LINK_TEMPLATES(TOLMARO_LINK_ENTRY)
#undef TOLMARO_LINK_ENTRY
};

// Each device command's record: its template's tables under the command's own root.
constexpr CmpLinkTemplate kDeviceTemplates[] = {
#define TOLMARO_DEVICE_ENTRY(command, table, root) {command, CLibCmp_##table{root}},
    TOLMARO_DEVICE_COMMANDS(TOLMARO_DEVICE_ENTRY)
#undef TOLMARO_DEVICE_ENTRY
};

// A linear search that is constexpr so that the build-time checks can use it as well as
// findDeviceRow. The result points into the constant table.
constexpr const CmpDeviceRow* deviceRowOf(std::int32_t command) {
    for (const CmpDeviceRow& row : kDeviceRows)
        if (row.command == command) return &row;
    return nullptr;
}

constexpr const CmpLinkRow* rowOf(std::int32_t command) {
    for (const CmpLinkRow& row : kLinkRows)
        if (row.command == command) return &row;
    return nullptr;
}

// Every link template keeps its record's invariants and its row, or the library does not build.
constexpr bool allLinkTemplatesHold() {
    // The loop below starts from the templates, so a surplus row would go unnoticed without this
    // comparison of the counts.
    if (std::size(kLinkTemplates) != std::size(kLinkRows)) return false;
    for (const CmpLinkTemplate& t : kLinkTemplates) {
        const CmpLinkRow* row = rowOf(t.command);
        if (row == nullptr || !checkLinkTemplate(t.record, *row, kDialogRows).ok()) return false;
    }
    return true;
}
constexpr bool allDeviceTemplatesHold() {
    if (std::size(kDeviceTemplates) != std::size(kDeviceRows)) return false;
    for (const CmpLinkTemplate& t : kDeviceTemplates) {
        const CmpDeviceRow* row = deviceRowOf(t.command);
        if (row == nullptr || !checkDeviceTemplate(t.record, *row, kDialogRows).ok()) return false;
    }
    return true;
}
// GCC's sanitizer instrumentation keeps comparisons of constant addresses with null out of
// constant expressions, so the sanitizer build leaves this to the same checker in shapes_tests.
#ifndef __SANITIZE_ADDRESS__
static_assert(allLinkTemplatesHold(), "a link template breaks an invariant: run shapes_tests");
static_assert(allDeviceTemplatesHold(), "a device model breaks an invariant: run shapes_tests");
#endif

}  // namespace

CmpTemplatePtr buildCompoundTemplate(std::int32_t command) {
    // A command listed twice, even once in each list, gives a duplicate case label and does not
    // compile.
    switch (command) {
#define TOLMARO_LINK_CASE(id) \
    case id: return build<CLibCmp_##id>();
        TOLMARO_LINK_TEMPLATES(TOLMARO_LINK_CASE)
#undef TOLMARO_LINK_CASE
#define TOLMARO_DEVICE_CASE(command, table, root) \
    case command: return build<CLibCmp_##table>(root);
        TOLMARO_DEVICE_COMMANDS(TOLMARO_DEVICE_CASE)
#undef TOLMARO_DEVICE_CASE
    default: return CmpTemplatePtr(nullptr, [](CCmpTemplate*) {});
    }
}

// The spans look into constant tables that live as long as the program, so callers may keep them
// and free nothing.
std::span<const CmpLinkTemplate> linkTemplates() { return kLinkTemplates; }
std::span<const CmpLinkRow> linkRows() { return kLinkRows; }
std::span<const CmpDialogRow> linkDialogRows() { return kDialogRows; }
const CmpLinkRow* findLinkRow(std::int32_t command) { return rowOf(command); }

std::span<const CmpLinkTemplate> deviceTemplates() { return kDeviceTemplates; }
std::span<const CmpDeviceRow> deviceRows() { return kDeviceRows; }
const CmpDeviceRow* findDeviceRow(std::int32_t command) { return deviceRowOf(command); }
