/*
 * Turns two string ids into a message box; zeroed buffers make an id that fails to load show as
 * empty text.
 */
#include "kernel/KernelMessage.h"

#include "modules/Tolmaro2/resources.h"
#include "platform/win/msgbox.h"

int KernelMessage(unsigned textId, unsigned captionId, unsigned type) {
    char caption[60] = {};
    char text[512] = {};
    LoadStringA(Tolmaro2Instance(), captionId, caption, sizeof caption);
    LoadStringA(Tolmaro2Instance(), textId, text, sizeof text);
    return MessageBoxA(nullptr, text, caption, type);
}
