/*
 * Fills a parameter slot with its catalogue default, storing it in the member that matches the
 * parameter's type.
 */
#include "shapes/Catalogue.h"

#include <cstring>

// The row must have a default, as it is dereferenced unchecked. A non-null textBuffer needs
// kParamTextSize bytes; longer text is cut to leave room for the terminator.
void copyDefault(const CLibParamDesc& row, ParamValue& slot, char* textBuffer) {
    const ParamDefault& d = *row.defaultValue;
    slot.number = 0.0;  // all eight bytes zero before a narrower value goes into the first ones
    switch (row.type) {
    case ParamType::Text:
        slot.text = textBuffer;
        if (textBuffer != nullptr) {
            const std::size_t n = std::min(std::strlen(d.text), kParamTextSize - 1);
            std::memcpy(textBuffer, d.text, n);
            textBuffer[n] = '\0';
        }
        break;
    case ParamType::Choice: slot.index = static_cast<std::uint8_t>(d.integer); break;
    case ParamType::Number: slot.number = d.number; break;
    case ParamType::Switch: slot.flag = d.integer != 0 ? 1 : 0; break;
    case ParamType::Integer: slot.integer = d.integer; break;
    }
}
