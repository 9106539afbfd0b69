// Stands in for a library's string resources and LoadString. A library's module instance
// (HINSTANCE) is the holder of its resources: the string table is written in the source as
// UTF-8 and converted once, when the module is constructed, to the Windows-1251 text the
// libraries use inside. Buffer sizes count characters, as LoadString's do.
#pragma once

#include "platform/com/oleauto.h"

#include <initializer_list>
#include <map>
#include <string>

struct StringResource {
    UINT id;
    const char* utf8;
};

struct HINSTANCE__ {
    HINSTANCE__(std::initializer_list<StringResource> strings);
    // The CP1251 text of string `id`, or null.
    const std::string* findString(UINT id) const;

private:
    std::map<UINT, std::string> strings_;
};

// Copies at most cchBufferMax - 1 characters of string `id` and a terminating 0 into buffer;
// returns the characters copied, 0 when the string does not exist.
int LoadStringA(HINSTANCE module, UINT id, char* buffer, int cchBufferMax);
int LoadStringW(HINSTANCE module, UINT id, OLECHAR* buffer, int cchBufferMax);
