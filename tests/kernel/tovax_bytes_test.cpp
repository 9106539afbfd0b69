// Model texts handed to the loader as the bytes of a file: the parser decodes them by their
// own declaration, and bytes that are not valid text are refused with their line.
#include "kernel/TovaxLoader.h"
#include "platform/text/codepage.h"
#include "tests/kernel/kernel_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kerneltest;

const std::string kMsg9 = "Неуспешный вызов MSXML-COM-сервера.";

// const 2 -> gain 3, with Russian attribute names, identifiers and parameter names; `decl`
// is the XML declaration (or nothing).
std::string Chain(const std::string& decl) {
    return decl +
           "<Модель><block name=\"model\">\n"
           "<simproperties начало=\"0\" шаг=\"0.5\" конец=\"1\" режим=\"0\" п5=\"\" п6=\"\" метод=\"ERK11\" п8=\"\" "
           "радианы=\"False\" зерно=\"0\"/>\n"
           "<space>\n"
           "<block name=\"const\"><output><wire idref=\"усилитель.вход\"/></output><param value=\"2\" name=\"значение\"/></block>\n"
           "<block name=\"gain\"><input id=\"усилитель.вход\"/><output/><param value=\"3\" name=\"коэффициент\"/></block>\n"
           "</space></block></Модель>\n";
}

struct Tables {
    std::string error;
    std::optional<TovaxTables> t;
};

Tables Read(const std::string& bytes) {
    Tables r;
    r.t = ReadTovaxTables(bytes, 0, &r.error, TovaxText::FileBytes);
    return r;
}

TEST(TovaxBytes, Windows1251AndUtf8FilesGiveTheSameTables) {
    Tables utf8 = Read(Chain("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    Tables undeclared = Read(Chain(""));
    Tables cp1251 = Read(text::Utf8ToCp1251(Chain("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n")));
    for (const Tables* t : {&utf8, &undeclared, &cp1251}) {
        ASSERT_TRUE(t->t) << t->error;
        ASSERT_EQ(t->t->blocks.size(), 2u);
        ASSERT_EQ(t->t->wires.size(), 1u);  // the Cyrillic identifier wires const to gain
        EXPECT_EQ(t->t->wires[0].OBid, 1);
        EXPECT_EQ(t->t->wires[0].IBid, 2);
        ASSERT_EQ(t->t->params.size(), 2u);
        EXPECT_EQ(t->t->params[1].value, 3.0);
        EXPECT_EQ(t->t->settings.dT, 0.5);
        EXPECT_EQ(t->t->settings.timeEnd, 1.0);
    }
}

// Each text is refused whole, and the reason names the line of the bad byte.
TEST(TovaxBytes, MalformedBytesAreRefusedWithTheirLine) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const std::string lag = "<Tovax><block name=\"model\">\n<space>\n"
                            "<block name=\"const\"><output><wire idref=\"o1\"/></output></block>\n"
                            "<block name=\"Oscillograph\"><\xC7nput id=\"o1\"/></block>\n"
                            "</space></block></Tovax>\n";
    const Case cases[] = {
        {"an invalid UTF-8 byte in an element name", lag, "line 4"},
        {"Windows-1251 bytes without their declaration", text::Utf8ToCp1251(Chain("")), "line 1"},
        {"Windows-1251 bytes declared UTF-8",
         text::Utf8ToCp1251(Chain("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")), "line 2"},
    };
    for (const Case& c : cases) {
        Tables t = Read(c.bytes);
        EXPECT_FALSE(t.t) << c.what;
        EXPECT_NE(t.error.find(c.line), std::string::npos) << c.what << ": " << t.error;
    }
}

BSTR Bytes(const std::string& s) { return SysAllocStringByteLen(s.data(), static_cast<UINT>(s.size())); }

TEST(TovaxBytes, TheFirstCharacterTellsTextFromFileBytes) {
    struct Case {
        BSTR s;
        bool bytes;
    };
    const Case cases[] = {
        {SysAllocStringUtf8("<a/>"), false},
        {SysAllocStringUtf8(" \n<a/>"), false},
        {SysAllocStringUtf8("\xEF\xBB\xBF<a/>"), false},  // U+FEFF, the mark, as text
        {Bytes("<a/>"), true},
        {Bytes("<?xml version=\"1.0\"?><a/>"), true},
        {Bytes("\xEF\xBB\xBF<a/>"), true},
        {Bytes("\n<a/>"), true},
        {Bytes("<a/ >"), true},  // an odd count
        {SysAllocStringUtf8(""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFileBytes(c.s), c.bytes) << SysStringByteLen(c.s);
        SysFreeString(c.s);
    }
}

// Through the kernel as the run program calls it: the Windows-1251 file runs, the malformed
// one records nothing and says so with message 9.
TEST(TovaxBytes, TheKernelRunsAWindows1251FileAndRefusesAMalformedOne) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    CComVariant good;
    good.vt = VT_BSTR;
    good.bstrVal = Bytes(text::Utf8ToCp1251(Chain("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n")));
    ASSERT_EQ(k.call("loadTovax", {good, CComVariant(SHORT{1})}), S_OK);
    EXPECT_EQ(boxes.count(kMsg9), 0);
    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));
    EXPECT_EQ(k.blkState(2, 1), 6.0);

    CComVariant bad;
    bad.vt = VT_BSTR;
    bad.bstrVal = Bytes(text::Utf8ToCp1251(Chain("")));
    ASSERT_EQ(k.call("ReInitKernel"), S_OK);
    ASSERT_EQ(k.call("loadTovax", {bad, CComVariant(SHORT{1})}), S_OK);
    EXPECT_EQ(boxes.count(kMsg9), 1);
    BoxRecorder after;
    k.blkState(1, 1);  // nothing was recorded: block 1 is unknown
    EXPECT_EQ(after.count(kMsg7), 1);
}

}  // namespace
