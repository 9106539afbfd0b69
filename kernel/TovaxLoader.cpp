// Placeholder until the loader lands: a model text records nothing.
#include "kernel/TovaxLoader.h"

void LoadTovaxModel(CQ7_Numcore2*, CSimEngine*, BSTR, unsigned char) {}
