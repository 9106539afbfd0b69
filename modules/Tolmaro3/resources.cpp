/*
 * Creates the drawing library's module instance on first use and binds its context menu before
 * handing it out.
 */
#include "modules/Tolmaro3/resources.h"

#include "modules/Tolmaro3/menus.h"

HINSTANCE Tolmaro3Instance() {
    static HINSTANCE__ instance{{1, "Tolmaro3"}};
    static const bool menusBound = [] {
        RegisterMenuResource(&instance, IDR_BLOCKPAD_MENU, kBlockpadMenuRows, kBlockpadMenuRowCount);
        return true;
    }();
    (void)menusBound;
    return &instance;
}
