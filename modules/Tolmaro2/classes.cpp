/*
 * Builds the table from which the library's module object creates and registers its three classes:
 * a kernel object and two visual controls. Each entry ties a class identifier to its ProgIDs,
 * title, threading model, a creation function and a list of registry values. Creation requests end
 * in the entry's lambda, which passes the caller's interface id and out pointer to the class's
 * CreateInstance together with the shared module object.
 */
#include "modules/Tolmaro2/classes.h"

#include "kernel/Q7_Numcore.h"
#include "modules/Tolmaro2/resources.h"
#include "modules/guids.h"
#include "viz/Meter.h"
#include "viz/Oscillograf.h"

// Runs while the static module object is being constructed from its result. The lambdas therefore
// call Tolmaro2Module() only when an object is requested; calling it while the table is built
// would re-enter that unfinished initialisation.
std::vector<ClassEntry> Tolmaro2Classes() {
    // Entries hold the addresses of the CLSID constants, so these must outlive the table. The
    // MiscStatus value is a sum of flag bits: 131072 + 256 + 128 + 16 + 1 = 131473.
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
        // The oscilloscope, an insertable control. The ProgID keys' own texts and Insertable
        // subkey are kept with the class, under the key they belong to.
        {&CLSID_SV_Oscillograf, "Tolmaro2.SV_Oscillograf.1", "Tolmaro2.SV_Oscillograf",
         "Tolmaro SV_Oscillograf Control", "Apartment",
         [](REFIID riid, void** ppv) { return CSV_Oscillograf::CreateInstance(&Tolmaro2Module(), riid, ppv); },
         {
             {"ProgID.Description", "Tolmaro SV_Oscillograf  Control"},
             {"ProgID.Insertable", ""},
             {"VersionIndependentProgID.Description", "Tolmaro SV_Oscillograf Control"},
             {"Programmable", ""},
             {"AppID", GuidToString(LIBID_Tolmaro2Lib)},
             {"Control", ""},
             {"Insertable", ""},
             {"ToolboxBitmap32", "%MODULE%, 202"},
             // OLEMISC: recompose on resize, can't link inside, inside-out, activate when
             // visible, set client site first.
             {"MiscStatus", "0"},
             {"MiscStatus\\1", "131473"},
             {"TypeLib", GuidToString(LIBID_Tolmaro2Lib)},
             {"Version", "1.0"},
         }},
        {&CLSID_SV_Meter, "Tolmaro2.SV_Meter.1", "Tolmaro2.SV_Meter", "Tolmaro SV_Meter Control", "Apartment",
         [](REFIID riid, void** ppv) { return CSV_Meter::CreateInstance(&Tolmaro2Module(), riid, ppv); },
         {
             {"ProgID.Description", "Tolmaro SV_Meter Control"},
             {"ProgID.Insertable", ""},
             {"VersionIndependentProgID.Description", "Tolmaro SV_Meter Control"},
             {"Programmable", ""},
             {"AppID", GuidToString(LIBID_Tolmaro2Lib)},
             {"Control", ""},
             {"Insertable", ""},
             {"ToolboxBitmap32", "%MODULE%, 204"},
             {"MiscStatus", "0"},
             {"MiscStatus\\1", "131473"},
             {"TypeLib", GuidToString(LIBID_Tolmaro2Lib)},
             {"Version", "1.0"},
         }},
    };
}
