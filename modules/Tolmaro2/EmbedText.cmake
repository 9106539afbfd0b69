# Writes a C++ source that carries the bytes of the file IN as an array and returns them from
# the function SYMBOL, so that a library holds the file the way a resource compiler would
# bind it. Run at build time: cmake -DIN=... -DOUT=... -DSYMBOL=... -P EmbedText.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
"// Generated from ${name} at build time; do not edit.
#include <cstddef>
#include <string_view>

namespace {
const char kBytes[] = {
    ${bytes}'\\0'};
constexpr std::size_t kSize = ${size};
}  // namespace

std::string_view ${SYMBOL}() { return std::string_view(kBytes, kSize); }
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
