// The palette's compound commands and the template records they build. The command id is the
// template's name: command 32914 builds CLibCmp_32914. The editor builds a record for each
// insertion and frees it afterwards; freeing it frees none of the template's tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "shapes/templates/CmpRows.h"
#include "shapes/templates/CmpTemplate.h"

// A record built for one insertion; deleting it frees the record alone.
using CmpTemplatePtr = std::unique_ptr<CCmpTemplate, void (*)(CCmpTemplate*)>;

// The record of a command, or null for a command without a template (32939, 32940 ... and every
// id outside the map). A device command whose template serves two commands gets that
// template's tables under its own root id (32962 the tables of 32960 under 2035). and when the record cannot be allocated: then nothing is inserted.
CmpTemplatePtr buildCompoundTemplate(std::int32_t command);

// One link template of the palette with its record, for callers that look at all of them.
struct CmpLinkTemplate {
    std::int32_t command;
    CCmpTemplate record;
};

// The link templates in command order (32912 ... 32938).
std::span<const CmpLinkTemplate> linkTemplates();
// Their rows: caption, labels and the dialog parameters (CmpCheck.h holds records to them).
std::span<const CmpLinkRow> linkRows();
std::span<const CmpDialogRow> linkDialogRows();
// The row of a link command, or null.
const CmpLinkRow* findLinkRow(std::int32_t command);

// The device models in command order, one record per command (the two commands of a MOS
// template each with its own root id), their rows, and the row of a device command or null.
std::span<const CmpLinkTemplate> deviceTemplates();
std::span<const CmpDeviceRow> deviceRows();
const CmpDeviceRow* findDeviceRow(std::int32_t command);
