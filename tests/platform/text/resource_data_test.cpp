/*
 * Stores resources in a module object built by hand and looks them up again by type and id,
 * comparing presence first and then content. The lookups cover differing letter case, unknown ids
 * and types, and null arguments.
 */
#include "platform/text/resources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResourceData, FoundByTypeAndIdWithTheTypeInAnyCase) {
    HINSTANCE__ module{{1, "Tolmaro2"}};
    // The explicit length, 4 + 1 + 4 + 1 = 10, is needed because construction from a plain literal
    // would stop at the zero.
    const std::string bytes("<x/>\0tail\xFF", 10);  // taken as they are, zero and high bytes included
    module.addResource("XLST", 251, bytes);
    module.addResource("XLST", 252, "other");
    module.addResource("REGISTRY", 251, "script");

    struct Case {
        HINSTANCE module;
        UINT id;
        const char* type;
        std::optional<std::string> expected;
    } cases[] = {
        {&module, 251, "XLST", bytes},
        {&module, 251, "xlst", bytes},
        {&module, 252, "XLST", std::string("other")},
        {&module, 251, "Registry", std::string("script")},
        {&module, 253, "XLST", std::nullopt},
        {&module, 251, "TYPELIB", std::nullopt},
        {&module, 251, nullptr, std::nullopt},
        {nullptr, 251, "XLST", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = FindResourceText(c.module, c.id, c.type);
        // Presence must match before the content is read, since expected is dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.id << " " << (c.type ? c.type : "null");
        if (found) {
            EXPECT_EQ(std::string(*found), *c.expected);
        }
    }
    // Strings and typed resources share ids without meeting.
    char buf[16];
    // The result is the length of "Tolmaro2" without its terminating zero.
    EXPECT_EQ(LoadStringA(&module, 1, buf, sizeof buf), 8);
    EXPECT_FALSE(FindResourceText(&module, 1, "XLST"));
}

}  // namespace
