// Global memory blocks and the reading of classic dialog templates: a template written byte
// by byte reads back to its fields, malformed templates are refused or their items skipped,
// and no mutation of a template makes the reader step outside its block.
#include "platform/win/dialog.h"
#include "platform/win/globalmem.h"
#include "dlgtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

TEST(GlobalMemory, ZeroInitialisedBlocksKeepTheirSizeAndCountLocks) {
    for (UINT flags : {GHND, GPTR}) {
        HGLOBAL h = GlobalAlloc(flags, 300);
        ASSERT_TRUE(h);
        EXPECT_EQ(GlobalSize(h), 300u);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        ASSERT_TRUE(p);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
        if (flags == GPTR) EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(p));  // a fixed block's handle is its address
        else EXPECT_NE(static_cast<void*>(h), static_cast<void*>(p));
        EXPECT_EQ(GlobalLock(h), p);  // the block does not move
        EXPECT_TRUE(GlobalUnlock(h));   // still locked once
        EXPECT_FALSE(GlobalUnlock(h));  // the count is back at 0
        EXPECT_FALSE(GlobalUnlock(h));  // and stays there
        // The extent runs from a pointer to the block's end, and is 0 outside it.
        EXPECT_EQ(GlobalBlockExtent(p), 300u);
        EXPECT_EQ(GlobalBlockExtent(p + 299), 1u);
        EXPECT_EQ(GlobalBlockExtent(p + 300), 0u);
        EXPECT_EQ(GlobalFree(h), nullptr);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GlobalFree(h), h);  // a freed handle is a bad one
    }
    int local = 0;
    EXPECT_EQ(GlobalBlockExtent(&local), 0u);
    EXPECT_EQ(GlobalAlloc(GHND, 0), nullptr);
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_T{1} << 40), nullptr);
}

// Two items: an edit by atom with 3 bytes of creation data, a static by its name in lower
// case with an ordinal title; a menu ordinal in the header and padding before each item.
const BYTE kTemplate[] = {
    0xC0, 0x10, 0xC8, 0x80,  // style 0x80C810C0
    0x00, 0x00, 0x00, 0x00,  // extended style
    0x02, 0x00,              // two items
    0x0A, 0x00, 0x0A, 0x00,  // x 10, y 10
    0xC3, 0x00, 0x4E, 0x00,  // cx 195, cy 78
    0xFF, 0xFF, 0x07, 0x00,  // menu: ordinal 7
    0x00, 0x00,              // default class
    0x1F, 0x04, 0x30, 0x04, 0x00, 0x00,  // title "Па"
    0x08, 0x00,                          // 8 points
    0x4D, 0x00, 0x53, 0x00, 0x00, 0x00,  // face "MS"
    0x00, 0x00,                          // to offset 40
    // item 1 at 40
    0x80, 0x00, 0x81, 0x50, 0x00, 0x00, 0x00, 0x00,  // style 0x50810080
    0x5A, 0x00, 0x05, 0x00, 0x5F, 0x00, 0x0D, 0x00,  // 90, 5, 95, 13
    0x66, 0x00,                                      // id 102
    0xFF, 0xFF, 0x81, 0x00,                          // class: Edit by atom
    0x00, 0x00,                                      // no title
    0x03, 0x00, 0xAA, 0xBB, 0xCC,                    // 3 bytes of creation data
    0x00, 0x00, 0x00,                                // to offset 72
    // item 2 at 72
    0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00,  // style 0x50000000
    0x0A, 0x00, 0x07, 0x00, 0x4B, 0x00, 0x0D, 0x00,  // 10, 7, 75, 13
    0x67, 0x00,                                      // id 103
    0x73, 0x00, 0x74, 0x00, 0x61, 0x00, 0x74, 0x00, 0x69, 0x00, 0x63, 0x00, 0x00, 0x00,  // "static"
    0xFF, 0xFF, 0x05, 0x00,  // title: ordinal 5
    0x00, 0x00,              // no creation data
};

TEST(DialogTemplate, BytesWrittenByHandReadBackToEveryField) {
    DialogTemplateInfo t;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(kTemplate, sizeof kTemplate, &t, &error)) << error;
    EXPECT_EQ(t.style, 0x80C810C0u);
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.x, 10);
    EXPECT_EQ(t.y, 10);
    EXPECT_EQ(t.cx, 195);
    EXPECT_EQ(t.cy, 78);
    EXPECT_EQ(t.menu, (DialogTemplateName{DialogTemplateName::Ordinal, 7, u""}));
    EXPECT_EQ(t.cls.kind, DialogTemplateName::None);
    EXPECT_EQ(t.title, (DialogTemplateName{DialogTemplateName::String, 0, u"Па"}));
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.face, u"MS");
    EXPECT_EQ(t.size, sizeof kTemplate);
    ASSERT_EQ(t.items.size(), 2u);

    const DialogTemplateItem& edit = t.items[0];
    EXPECT_EQ(edit.offset, 40u);
    EXPECT_EQ(edit.style, 0x50810080u);
    EXPECT_EQ(edit.x, 90);
    EXPECT_EQ(edit.y, 5);
    EXPECT_EQ(edit.cx, 95);
    EXPECT_EQ(edit.cy, 13);
    EXPECT_EQ(edit.id, 102);
    EXPECT_EQ(edit.cls, (DialogTemplateName{DialogTemplateName::Ordinal, 0x81, u""}));
    EXPECT_EQ(edit.className, "Edit");
    EXPECT_EQ(edit.title.kind, DialogTemplateName::None);
    EXPECT_EQ(edit.creationData, (std::vector<BYTE>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(edit.creationOffset, 64u);
    EXPECT_FALSE(edit.skipped);

    const DialogTemplateItem& label = t.items[1];
    EXPECT_EQ(label.offset, 72u);
    EXPECT_EQ(label.style, 0x50000000u);
    EXPECT_EQ(label.id, 103);
    EXPECT_EQ(label.cls, (DialogTemplateName{DialogTemplateName::String, 0, u"static"}));
    EXPECT_EQ(label.className, "Static");
    EXPECT_EQ(label.title, (DialogTemplateName{DialogTemplateName::Ordinal, 5, u""}));
    EXPECT_TRUE(label.creationData.empty());
}

// A change made to a copy of the template, and whether the reader accepts it.
struct BadCase {
    const char* what;
    size_t size;                        // bytes handed to the reader (0: all)
    std::vector<std::pair<size_t, BYTE>> pokes;
    bool accepted;
    int skippedItem;  // with accepted: the item that is skipped, or -1
};

TEST(DialogTemplate, MalformedTemplatesAreRefusedOrTheirItemsSkipped) {
    const BadCase cases[] = {
        {"shorter than the header", 17, {}, false, -1},
        {"extended template", 0, {{0, 0x01}, {1, 0x00}, {2, 0xFF}, {3, 0xFF}}, false, -1},
        {"title without its terminator", 29, {}, false, -1},
        {"face without its terminator", 38, {}, false, -1},
        {"item count beyond the block", 0, {{8, 0x03}}, false, -1},
        {"block ends inside the first item", 50, {}, false, -1},
        {"creation data past the block", 0, {{64, 0xFF}}, false, -1},
        {"negative dialog width", 0, {{15, 0x80}}, false, -1},
        {"negative dialog height", 0, {{17, 0xFF}}, false, -1},
        {"unknown class atom", 0, {{60, 0x83}}, true, 0},   // a list box: left out
        {"unknown class name", 0, {{90, 0x75}}, true, 1},   // "utatic"
        {"negative item width", 0, {{53, 0xFF}}, true, 0},
        {"no items", 0, {{8, 0x00}}, true, -1},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes(kTemplate, kTemplate + sizeof kTemplate);
        for (auto [at, value] : c.pokes) bytes[at] = value;
        size_t size = c.size ? c.size : bytes.size();
        // An exact-size copy, so that a sanitizer sees any read past the block.
        auto block = std::make_unique<BYTE[]>(size);
        std::memcpy(block.get(), bytes.data(), size);
        DialogTemplateInfo t;
        std::string error;
        bool ok = ParseDialogTemplate(block.get(), size, &t, &error);
        EXPECT_EQ(ok, c.accepted) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        for (size_t i = 0; i < t.items.size(); ++i) EXPECT_EQ(t.items[i].skipped, static_cast<int>(i) == c.skippedItem) << i;
    }
}

// Deterministic mutations of a valid template: every truncation, then many runs of random
// byte changes. Each is read from a block of exactly its size; whatever the reader accepts
// must lie inside that block. (A libFuzzer target does the same without bounds when the
// compiler is clang: see tests/platform/win/fuzz.)
TEST(DialogTemplate, MutatedTemplatesNeverLeadTheReaderOutOfTheBlock) {
    auto check = [](const std::vector<BYTE>& bytes) {
        auto block = std::make_unique<BYTE[]>(std::max<size_t>(bytes.size(), 1));
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
        DialogTemplateInfo t;
        if (!ParseDialogTemplate(block.get(), bytes.size(), &t)) return;
        ASSERT_LE(t.size, bytes.size());
        ASSERT_EQ(t.items.size(), t.count);
        for (const auto& item : t.items) {
            ASSERT_LT(item.offset, bytes.size());
            ASSERT_EQ(item.offset % 4, 0u);
            ASSERT_LE(item.creationOffset + 2 + item.creationData.size(), bytes.size());
        }
    };
    std::vector<BYTE> base(kTemplate, kTemplate + sizeof kTemplate);
    for (size_t n = 0; n <= base.size(); ++n) check(std::vector<BYTE>(base.begin(), base.begin() + static_cast<long>(n)));
    std::uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    const BYTE interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE};
    for (int run = 0; run < 20000; ++run) {
        std::vector<BYTE> m = base;
        int changes = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < changes; ++k) {
            size_t at = next() % m.size();
            m[at] = (next() & 1) ? interesting[next() % std::size(interesting)] : static_cast<BYTE>(next());
        }
        if (next() % 4 == 0) m.resize(next() % (m.size() + 1));
        check(m);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
