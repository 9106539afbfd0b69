// The model text loader: reads a Tovax model, records its blocks, wires, parameters and
// simulation properties into the engine and asks the container to bind its servers.
#pragma once

#include "platform/com/oleauto.h"

class CQ7_Numcore2;
class CSimEngine;

// Called by CQ7_Numcore2::loadTovax on the caller's thread with the engine guarded
// against the worker. `mode` comes unchanged from the script.
void LoadTovaxModel(CQ7_Numcore2* kernel, CSimEngine* engine, BSTR text, unsigned char mode);
