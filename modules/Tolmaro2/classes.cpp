#include "modules/Tolmaro2/classes.h"

std::vector<ClassEntry> Tolmaro2Classes() {
    return {};
}
