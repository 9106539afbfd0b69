// The rows that the palette's compound templates are held to, generated from
// shapes/templates/links.tsv, devices.tsv and dialogs.tsv into CmpTemplateTables.h (Windows-1251 texts).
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

// One pin of a device model: the rTmnlRef terminal number and its label.
struct CmpPinRow {
    std::int32_t terminal;
    const char* label;
};

// One device-model command as its palette row gives it. Two commands may share one template's
// tables (`table`) under roots of their own.
struct CmpDeviceRow {
    std::int32_t command;
    const char* menuCaption;
    std::int32_t table;        // the command whose CLibCmp_ class holds the tables
    std::int32_t rootLibId;
    std::int32_t placement;    // the root's placement word
    std::int32_t nPins;
    CmpPinRow pins[7];
    std::int32_t nLabels;      // the description label, then any further labels
    const char* labels[4];
};
