#include "modules/Tolmaro2/resources.h"

HINSTANCE Tolmaro2Instance() {
    static HINSTANCE__ instance{
        {1, "Tolmaro2"},
    };
    return &instance;
}
