// cmp-review COMMAND [DIR]: writes each level of the compound template that COMMAND builds as
// DIR/COMMAND-levelK.png (K = 0 the compound's own level, then its nested levels).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shapes/templates/CmpReview.h"
#include "shapes/templates/CmpTemplateMap.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: cmp-review COMMAND [DIR]\n");
        return 2;
    }
    const long command = std::strtol(argv[1], nullptr, 10);
    const CmpTemplatePtr t = buildCompoundTemplate(static_cast<std::int32_t>(command));
    if (!t) {
        std::fprintf(stderr, "cmp-review: command %s builds no template\n", argv[1]);
        return 1;
    }
    const std::string dir = argc == 3 ? argv[2] : ".";
    for (int level = 0; cmp_review::levelSize(*t, level).cx > 0; ++level) {
        const std::string path = dir + "/" + std::to_string(command) + "-level" + std::to_string(level) + ".png";
        if (!cmp_review::saveLevelPng(*t, level, path)) {
            std::fprintf(stderr, "cmp-review: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
