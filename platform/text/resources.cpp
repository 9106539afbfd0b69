/*
 * Stores a module's strings and typed resources in maps and serves them by id. Lookups hand out
 * pointers or views into those maps without copying, so they hold only while the module lives and
 * the entry is not replaced; the LoadString functions copy into the caller's buffer instead.
 */
#include "platform/text/resources.h"

#include "platform/text/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string UpperType(const char* type) {
    std::string t = type ? type : "";
    // toupper is undefined for negative values, which a plain char above 0x7F can have.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

}  // namespace

HINSTANCE__::HINSTANCE__(std::initializer_list<StringResource> strings) {
    // When an id occurs twice, the later string replaces the earlier one.
    for (const StringResource& s : strings) strings_[s.id] = text::Utf8ToCp1251(s.utf8);
}

const std::string* HINSTANCE__::findString(UINT id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : &it->second;
}

void HINSTANCE__::addResource(const char* type, UINT id, std::string_view bytes) {
    resources_[{UpperType(type), id}] = std::string(bytes);
}

const std::string* HINSTANCE__::findResource(const char* type, UINT id) const {
    auto it = resources_.find({UpperType(type), id});
    return it == resources_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> FindResourceText(HINSTANCE module, UINT id, const char* type) {
    const std::string* r = module && type ? module->findResource(type, id) : nullptr;
    if (!r) return std::nullopt;
    return std::string_view(*r);
}

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int cchBufferMax) {
    if (!buffer || cchBufferMax <= 0) return 0;
    // Cleared before the lookup, so a missing string leaves an empty buffer.
    buffer[0] = 0;
    const std::string* s = module ? module->findString(id) : nullptr;
    if (!s) return 0;
    // One place is kept for the terminator: "Hello" with a size of 4 stores "Hel" and returns 3.
    std::size_t n = std::min(s->size(), static_cast<std::size_t>(cchBufferMax - 1));
    std::memcpy(buffer, s->data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int LoadStringW(HINSTANCE module, UINT id, OLECHAR* buffer, int cchBufferMax) {
    if (!buffer || cchBufferMax <= 0) return 0;
    buffer[0] = 0;
    const std::string* s = module ? module->findString(id) : nullptr;
    if (!s) return 0;
    // Converted before cutting; one byte gives one unit, so the count matches LoadStringA's.
    std::u16string w = text::Cp1251ToUtf16(*s);
    std::size_t n = std::min(w.size(), static_cast<std::size_t>(cchBufferMax - 1));
    std::copy_n(w.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
