// The model text loader: reads a Tovax model, records its blocks, wires, parameters and
// simulation properties into the engine and asks the container to bind its servers.
#pragma once

#include "platform/com/oleauto.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CQ7_Numcore2;
class CSimEngine;

// Called by CQ7_Numcore2::loadTovax on the caller's thread with the engine guarded
// against the worker. `mode` comes unchanged from the script. `text` is either a text, as a
// script gives it (UTF-16; an encoding it declares is moot), or the bytes of a model file as
// they are (SysAllocStringByteLen), which the parser decodes by their own declaration.
void LoadTovaxModel(CQ7_Numcore2* kernel, CSimEngine* engine, BSTR text, unsigned char mode);

// True when the BSTR carries the bytes of a file rather than UTF-16 text: a document's first
// character tells the two apart.
bool IsFileBytes(BSTR text);

// ---- the two halves of a load ----
//
// A load first turns the whole text into tables and checks every step; only a text that
// passed all of them is recorded, so a malformed text records nothing.

// The simulation properties of the text, converted as the loader applies them.
struct TovaxSettings {
    double timeStart = 0.0;
    double dT = 0.0;
    double timeEnd = 0.0;
    std::uint8_t mode = 0;
    std::int32_t IntMethod = 1;   // Metod_1s_Enum code after the fallbacks
    std::uint8_t RadHz = 0;       // 0 or 1
    std::int32_t RandomSeed = 0;
};

// Rows of the table document; block ids are positions in the table, counted from 1.
struct TovaxBlockRow {
    std::int32_t ncID;
    std::int16_t nO;
    std::int16_t nI;
    std::int16_t nP;
};
struct TovaxWireRow {
    std::int32_t OBid;
    std::int16_t ixO;
    std::int16_t ixI;
    std::int32_t IBid;
};
struct TovaxParamRow {
    std::int32_t Bid;
    std::int16_t ixP;
    double value;
};

struct TovaxTables {
    TovaxSettings settings;
    std::int32_t amount1S = 0;
    std::vector<TovaxBlockRow> blocks;
    std::vector<TovaxWireRow> wires;
    std::vector<TovaxParamRow> params;
};

// The Metod_1s_Enum code of a method name of the text; 1 for any name not accepted.
std::int32_t TovaxMethodCode(std::string_view name);

// How a model text reaches the loader: already decoded (UTF-8), or the bytes of a file.
enum class TovaxText { Utf8, FileBytes };

// Transforms the model text with the library's stylesheet and reads the tables. Mode
// bit value 2 saves the table document as "toNC.xml", bit value 4 the stylesheet as
// "XLST4Tovax.xsl", in the current directory. Nothing, with the reason in `error`, when the
// text, the stylesheet, a save or any table fails.
std::optional<TovaxTables> ReadTovaxTables(std::string_view text, unsigned char mode, std::string* error = nullptr,
                                           TovaxText form = TovaxText::Utf8);

// Records checked tables into the engine. Table ids are shifted by the engine's lastIdBlk,
// so that a second load wires its own blocks. With mode bit value 1 the settings are applied
// when `settingsAllowed` (the kernel's setSimProp gate), otherwise message 11 is shown and
// they are left alone. `svAdd` (library id, idBlk) is called for every oscilloscope and meter
// right after its block is recorded.
void RecordTovaxTables(const TovaxTables& tables, unsigned char mode, CSimEngine& engine, bool settingsAllowed,
                       const std::function<void(std::int32_t, std::int32_t)>& svAdd);
