// Where a host program finds the libraries: bin/../lib beside its own executable.
#pragma once

#include <unistd.h>

#include <climits>
#include <filesystem>

inline std::filesystem::path hostLibraryFolder() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "lib";
    self[n] = 0;
    return std::filesystem::path(self).parent_path().parent_path() / "lib";
}
