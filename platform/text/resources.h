// Stands in for a library's string resources and LoadString. A library's module instance
// (HINSTANCE) is the holder of its resources: the string table is written in the source as
// UTF-8 and converted once, when the module is constructed, to the Windows-1251 text the
// libraries use inside. Buffer sizes count characters, as LoadString's do.
#pragma once

#include "platform/com/oleauto.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct StringResource {
    UINT id;
    const char* utf8;
};

struct HINSTANCE__ {
    HINSTANCE__(std::initializer_list<StringResource> strings);
    // The CP1251 text of string `id`, or null.
    const std::string* findString(UINT id) const;

    // Resources of a named type ("XLST", ...) by id, as the resource compiler would have
    // bound them into the library: bytes taken as they are. A library adds its own once,
    // when its instance is first asked for, and only reads them afterwards.
    void addResource(const char* type, UINT id, std::string_view bytes);
    const std::string* findResource(const char* type, UINT id) const;

private:
    std::map<UINT, std::string> strings_;
    std::map<std::pair<std::string, UINT>, std::string> resources_;  // type in upper case
};

// Copies at most cchBufferMax - 1 characters of string `id` and a terminating 0 into buffer;
// returns the characters copied, 0 when the string does not exist.
int LoadStringA(HINSTANCE module, UINT id, char* buffer, int cchBufferMax);
int LoadStringW(HINSTANCE module, UINT id, OLECHAR* buffer, int cchBufferMax);

// FindResource, LoadResource and LockResource in one: the bytes of resource (type, id) of the
// module, or nothing. Resource type names compare without regard to case, as on Windows.
std::optional<std::string_view> FindResourceText(HINSTANCE module, UINT id, const char* type);
