// The rows that the palette's link templates are held to, generated from
// shapes/templates/links.tsv and dialogs.tsv into CmpTemplateTables.h (Windows-1251 texts).
#pragma once

#include <cstdint>

// One link template as its palette row gives it.
struct CmpLinkRow {
    std::int32_t command;
    const char* menuCaption;   // '&&' is the menu's literal '&'
    const char* caption;       // the compound's caption (its label parameter)
    std::int32_t nLabels;      // the description label, then any further labels
    const char* labels[3];
};

// One parameter that the compound dialog gathers from a link template's dlgConst shapes; a
// parameter the template holds twice has two rows.
struct CmpDialogRow {
    std::int32_t command;
    const char* name;
    double value;              // the default
    const char* hint;          // "\n" is the two-character line-break mark
};
