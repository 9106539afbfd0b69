// libFuzzer target for the dialog template reader: any bytes, read from a block of exactly
// their size (so that the address sanitizer catches a read past it); what is accepted must
// lie inside the block. Built only with clang (tests/platform/CMakeLists.txt); run by hand:
//   build/bin/dlgtemplate_fuzz -max_total_time=60
#include "platform/win/dialog.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto block = std::make_unique<std::uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(block.get(), data, size);
    DialogTemplateInfo t;
    if (!ParseDialogTemplate(block.get(), size, &t)) return 0;
    if (t.size > size || t.items.size() != t.count) std::abort();
    for (const auto& item : t.items)
        if (item.offset >= size || item.offset % 4 || item.creationOffset + 2 + item.creationData.size() > size)
            std::abort();
    return 0;
}
