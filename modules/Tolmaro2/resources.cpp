#include "modules/Tolmaro2/resources.h"

#include "modules/Tolmaro2/stylesheet.h"

HINSTANCE Tolmaro2Instance() {
    static HINSTANCE__ instance{
        {1, "Tolmaro2"},
        {9, "Неуспешный вызов MSXML-COM-сервера."},
    };
    // Typed resources, bound once, before the first caller can read them.
    static const bool typedResources = (instance.addResource(RT_XLST, IDR_XLST4TOVAX, Xlst4TovaxText()), true);
    (void)typedResources;
    return &instance;
}
