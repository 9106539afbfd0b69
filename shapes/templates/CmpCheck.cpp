/*
 * Looks up a fault's printable name in a table kept in the enum's order, giving "?" for values
 * outside it.
 */
#include "shapes/templates/CmpCheck.h"

#include <iterator>

const char* cmpFaultName(CmpFault fault) {
    static constexpr const char* kNames[] = {
        "None", "Counts", "Placeholder", "Root", "UnknownKind", "Marker", "EmptyLevel",
        "CountByte", "WireShape", "WireLevel", "WirePin", "InputTwice", "OrdinalOrder",
        "OrdinalRange", "PrmIndex", "Reserved", "Text", "Choice", "Caption", "Label",
        "Terminals", "DialogType", "Dialog", "Pins"};
    // Compares counts, not order, and works only while Pins stays the last enumerator.
    static_assert(std::size(kNames) == static_cast<std::size_t>(CmpFault::Pins) + 1);
    // A negative value becomes a huge index, so the upper bound alone rejects it.
    const auto i = static_cast<std::size_t>(fault);
    return i < std::size(kNames) ? kNames[i] : "?";
}
