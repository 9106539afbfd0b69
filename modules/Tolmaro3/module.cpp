// Module code of libTolmaro3.so, the drawing library: the class table and the four exported
// entry points.
#include "editor/Q7_Blockpad.h"
#include "modules/guids.h"
#include "platform/com/module.h"

namespace {

ComModule& module();

// The editor control, an insertable control marked safe for scripting and initialising
// through its component categories.
std::vector<ClassEntry> classes() {
    const std::string typeLib = GuidToString(LIBID_Tolmaro3Lib);
    return {
        {&CLSID_Q7_Blockpad, "Tolmaro3.Q7_Blockpad.1", "Tolmaro3.Q7_Blockpad", "Tolmaro Q7_Blockpad Control",
         "Apartment",
         [](REFIID riid, void** ppv) { return CQ7_Blockpad::CreateInstance(&module(), riid, ppv); },
         {
             {"ProgID.Description", "Tolmaro Q7_Blockpad Control"},
             {"ProgID.Insertable", ""},
             {"VersionIndependentProgID.Description", "Tolmaro Q7_Blockpad Control"},
             {"Programmable", ""},
             {"AppID", typeLib},
             {"AppID.Description", "Tolmaro Q7 Blockpad Control"},
             {"Control", ""},
             {"Insertable", ""},
             {"ToolboxBitmap32", "%MODULE%, 102"},
             // OLEMISC: recompose on resize, can't link inside, inside-out, activate when
             // visible, set client site first.
             {"MiscStatus", "0"},
             {"MiscStatus\\1", "131473"},
             {"TypeLib", typeLib},
             {"Version", "1.0"},
             // Safe for scripting and for initialising.
             {"Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", ""},
             {"Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", ""},
         }},
    };
}

ComModule& module() {
    static ComModule m(classes());
    return m;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return module().getClassObject(clsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return module().canUnloadNow(); }
STDAPI DllRegisterServer() {
    return module().registerServer(reinterpret_cast<const void*>(&DllRegisterServer));
}
STDAPI DllUnregisterServer() { return module().unregisterServer(); }
