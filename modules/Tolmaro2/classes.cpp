#include "modules/Tolmaro2/classes.h"

#include "kernel/Q7_Numcore.h"
#include "modules/guids.h"

std::vector<ClassEntry> Tolmaro2Classes() {
    return {
        {&CLSID_Q7_Numcore, "Tolmaro2.Q7_Numcore.1.0", "Tolmaro2.Q7_Numcore", "Q7_Numcore Class", "Free",
         [](REFIID riid, void** ppv) { return CQ7_Numcore2::CreateInstance(&Tolmaro2Module(), riid, ppv); },
         {
             {"AppID", GuidToString(LIBID_Tolmaro2Lib)},
             {"TypeLib", GuidToString(LIBID_Tolmaro2Lib)},
             {"Version", "1.0"},
             {"Programmable", ""},
             {"ToolboxBitmap32", "%MODULE%, 206"},
         }},
    };
}
