#include "kernel/KernelMessage.h"

#include "modules/Tolmaro2/resources.h"
#include "platform/win/msgbox.h"

void KernelMessage(int textId, int captionId, unsigned type) {
    char caption[60] = {};
    char text[512] = {};
    LoadStringA(Tolmaro2Instance(), static_cast<UINT>(captionId), caption, sizeof caption);
    LoadStringA(Tolmaro2Instance(), static_cast<UINT>(textId), text, sizeof text);
    MessageBoxA(nullptr, text, caption, type);
}
