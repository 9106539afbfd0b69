/*
 * Checks an XML layer from text to disk: parse builds a document, select and selectFirst reach its
 * nodes, a parsed stylesheet is compiled and applied to another document, and save writes a
 * document out. Calls that fail give an empty or false result and put the reason in an xml::Error
 * passed by pointer. Many cases feed in what must be refused, such as malformed text, entity
 * declarations and stylesheets that read files. The save tests change the current directory, which
 * the whole process shares, so they cannot run beside other threads that depend on it.
 */
#include "platform/xml/xmldom.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Binary mode gives the bytes as they are on disk, for comparison with serialize(). A file that
// cannot be opened yields an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a test body inside a fresh directory, the current one while it lives.
class InTempDir {
public:
    InTempDir() : old_(fs::current_path()) {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal. The path member then keeps its own copy.
        char tmpl[] = "/tmp/xmldom_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    ~InTempDir() {
        // The old directory is restored first so that the process is not left standing in one that
        // is being deleted.
        fs::current_path(old_);
        std::error_code ec;
        // Gives the owner full rights again in case a test took them away, since entries cannot be
        // removed from a directory without write permission. Errors go into ec, because a
        // destructor must not throw them.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path old_;
    fs::path dir_;
};

TEST(XmlParse, MalformedTextsNameTheLineAndTheReason) {
    struct Case {
        const char* text;
        int line;
        const char* reason;  // a part of libxml2's wording
    } cases[] = {
        {"", 1, "empty"},
        {"hello", 1, "Start tag expected"},
        {"<a>\n<b>\n</c>\n</a>", 3, "tag mismatch"},
        {"<a>\n<b x='1'>\n", 3, "end of data"},  // truncated: the text stops after line 2
        {"<a x='1' x='2'/>", 1, "redefined"},
        {"<a/><b/>", 1, "Extra content"},
        {"<a>&undefined;</a>", 1, "not defined"},
    };
    for (const Case& c : cases) {
        xml::Error e;
        EXPECT_FALSE(xml::Document::parse(c.text, &e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.describe();
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.text << " -> " << e.describe();
    }
}

TEST(XmlParse, EntityDeclarationsAreRefusedSoNoExpansionHappens) {
    // The classic expansion bomb: ten levels of ten references, 10^9 copies of "lol".
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    // Each level refers ten times to the one before: lol1 stands for 10 copies, lol2 for 100 and
    // lol9 for 10^9, about 3 GB of text from a short input.
    for (int i = 1; i <= 9; ++i) {
        bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<lolz>&lol9;</lolz>\n";

    const std::string external =
        "<!DOCTYPE a [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n<a>&x;</a>";
    const std::string parameter =
        "<!DOCTYPE a [\n<!ENTITY % p SYSTEM \"http://example.invalid/p.dtd\">\n%p;\n]>\n<a/>";

    // Nothing refers to this entity, so the declaration alone must be enough for the refusal.
    const std::string unparsed =
        "<!DOCTYPE a [\n<!NOTATION gif SYSTEM \"image/gif\">\n<!ENTITY pic SYSTEM \"p.gif\" NDATA gif>\n]>\n<a/>";

    for (const std::string& text : {bomb, external, parameter, unparsed}) {
        xml::Error e;
        EXPECT_FALSE(xml::Document::parse(text, &e));
        EXPECT_NE(e.reason.find("entity declarations are not accepted"), std::string::npos) << e.describe();
        EXPECT_GE(e.line, 2);
    }
}

TEST(XmlParse, AnExternalDtdIsNotFetched) {
    // The address cannot be reached; the parse neither waits for it nor needs it.
    auto doc = xml::Document::parse("<!DOCTYPE a SYSTEM \"http://192.0.2.1/a.dtd\"><a b=\"1\"/>");
    // A DOCTYPE by itself is accepted; only entity declarations inside it lead to refusal.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().attribute("b"), "1");
    EXPECT_EQ(doc->root().attributeCount(), 1u);  // no defaults from a DTD
}

TEST(XmlParse, FiftyMegabytesOfNonXmlBytesFailAtOnce) {
    std::string junk(50u << 20, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (char& c : junk) c = static_cast<char>(gen());
    junk[0] = 'x';  // not even a start tag
    xml::Error e;
    EXPECT_FALSE(xml::Document::parse(junk, &e));
    EXPECT_EQ(e.line, 1);

    std::string bytesAfterTag = "<a>" + junk;  // the first bytes look like XML
    EXPECT_FALSE(xml::Document::parse(bytesAfterTag, &e));
}

TEST(XmlParse, AnEncodingDeclarationDoesNotRedecodeTheText) {
    // The text is already UTF-8; a declared single-byte code page must not turn "Ж" into two
    // characters.
    auto doc = xml::Document::parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a n=\"Ж\"/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().attribute("n"), "Ж");
}

TEST(XmlNodes, AttributesByNameAndByPositionKeepTheOrderOfTheText) {
    // The names are deliberately out of alphabetical order: a sorted list would give "1" at
    // position 0, not "26". The &amp; is predefined in XML, so it needs no declaration and comes
    // back as a plain character.
    auto doc = xml::Document::parse("<r><p z=\"26\" a=\"1\" m=\"13 &amp; x\"/><q/></r>");
    ASSERT_TRUE(doc);
    xml::Node p = doc->selectFirst("/r/p");
    ASSERT_TRUE(p);
    EXPECT_EQ(p.name(), "p");
    ASSERT_EQ(p.attributeCount(), 3u);
    EXPECT_EQ(p.attributeAt(0), "26");
    EXPECT_EQ(p.attributeAt(1), "1");
    EXPECT_EQ(p.attributeAt(2), "13 & x");
    // Position 3 is one past the end. Like an unknown name, it gives nullopt, which keeps a
    // missing attribute distinct from an empty one.
    EXPECT_EQ(p.attributeAt(3), std::nullopt);
    EXPECT_EQ(p.attribute("m"), "13 & x");
    EXPECT_EQ(p.attribute("y"), std::nullopt);
    EXPECT_EQ(doc->selectFirst("/r/q").attributeCount(), 0u);
    EXPECT_FALSE(doc->selectFirst("/r/none"));
}

TEST(XmlNodes, SelectGivesDocumentOrderAndRefusesWhatIsNotANodeSet) {
    auto doc = xml::Document::parse("<r><b i=\"1\"><b i=\"2\"/></b><c><b i=\"3\"/></c></r>");
    ASSERT_TRUE(doc);
    auto all = doc->select("//b");
    ASSERT_TRUE(all);
    // Document order puts a nested b right after its parent, so 2 comes before the 3 found in the
    // later c.
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].attribute("i"), "1");
    EXPECT_EQ((*all)[1].attribute("i"), "2");
    EXPECT_EQ((*all)[2].attribute("i"), "3");
    // A path that matches nothing is a successful query with an empty set. The failures below
    // differ: count() yields a number, and the last expression is not valid XPath.
    EXPECT_EQ(doc->select("/r/x")->size(), 0u);
    EXPECT_EQ(doc->selectFirst("/*/c[1]/b").attribute("i"), "3");

    xml::Error e;
    EXPECT_FALSE(doc->select("count(//b)", &e));
    EXPECT_FALSE(doc->select("//b[", &e));
    EXPECT_FALSE(e.reason.empty());
}

// Works in two passes. The first stores each v doubled in a variable, which in XSLT 1.0 is a tree
// fragment that paths cannot step into. exsl:node-set turns it into nodes, and the second pass
// writes each one's position and value as k and v.
const char* kCopyTwice = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
  <xsl:template match="/">
    <xsl:variable name="first"><list><xsl:for-each select="//v"><n><xsl:value-of select=". * 2"/></n></xsl:for-each></list></xsl:variable>
    <out><xsl:for-each select="exsl:node-set($first)/list/n"><n k="{position()}" v="{.}"/></xsl:for-each></out>
  </xsl:template>
</xsl:stylesheet>)";

TEST(XmlTransform, AppliesAStylesheetWithTheNodeSetExtension) {
    auto style = xml::Document::parse(kCopyTwice);
    ASSERT_TRUE(style);
    auto sheet = xml::Stylesheet::compile(*style);
    ASSERT_TRUE(sheet);
    auto input = xml::Document::parse("<a><v>1</v><b><v>2.5</v></b></a>");
    ASSERT_TRUE(input);
    xml::Error e;
    auto out = sheet->apply(*input, &e);
    ASSERT_TRUE(out) << e.describe();
    auto ns = out->select("/out/n");
    // Both v elements count although one lies inside b, because the stylesheet selects with //v.
    // The results are k=1, v=2 and k=2, v=5; the 5 has no decimal part because XSLT writes whole
    // numbers that way.
    ASSERT_EQ(ns->size(), 2u);
    EXPECT_EQ((*ns)[0].attributeAt(0), "1");
    EXPECT_EQ((*ns)[0].attributeAt(1), "2");  // 1 * 2
    EXPECT_EQ((*ns)[1].attributeAt(1), "5");  // 2.5 * 2
    // The stylesheet document is still usable after compiling.
    EXPECT_EQ(style->root().name(), "stylesheet");
}

TEST(XmlTransform, FailuresGiveNothingWithTheirReason) {
    struct Case {
        const char* body;  // one template for "/"
        const char* reason;
    } cases[] = {
        {"<xsl:message terminate=\"yes\">wire loop at input i7</xsl:message>", "wire loop at input i7"},
        {"<xsl:copy-of select=\"document('/etc/hostname')\"/>", "read for /etc/hostname refused"},
        {"<xsl:copy-of select=\"document('http://192.0.2.1/x.xml')\"/>", "Network file read"},
        {"<xsl:value-of select=\"unknown:f()\" xmlns:unknown=\"urn:x\"/>", "Unregistered function"},
    };
    auto input = xml::Document::parse("<a/>");
    for (const Case& c : cases) {
        // The failing instruction sits inside a literal r element, so a transform that returned
        // partial output would have something to return. The test demands no document at all.
        std::string text = std::string("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                        "<xsl:template match=\"/\"><r>") + c.body + "</r></xsl:template></xsl:stylesheet>";
        auto style = xml::Document::parse(text);
        // To the XML parser the bodies are ordinary elements and attribute strings, so parsing
        // must succeed and the failure has to come from compiling or applying.
        ASSERT_TRUE(style) << text;
        xml::Error e;
        auto sheet = xml::Stylesheet::compile(*style, &e);
        if (!sheet) {  // refused already when compiling: also a failure with a reason
            EXPECT_FALSE(e.reason.empty()) << c.body;
            continue;
        }
        auto out = sheet->apply(*input, &e);
        EXPECT_FALSE(out) << c.body;
        EXPECT_FALSE(e.reason.empty()) << c.body;
        // A terminating xsl:message must pass its own text on as the reason, so a stylesheet can
        // explain why it stopped.
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
    }
}

TEST(XmlTransform, AStylesheetThatDoesNotCompileIsRefused) {
    // Three ways to fail: a root that is not a stylesheet, an XPath expression that is never
    // closed, and an import that needs another file. Each is well-formed XML, so it is compile
    // that has to refuse it.
    const char* texts[] = {
        "<notxslt/>",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:import href=\"/etc/other.xsl\"/></xsl:stylesheet>",
    };
    for (const char* t : texts) {
        auto doc = xml::Document::parse(t);
        ASSERT_TRUE(doc) << t;
        xml::Error e;
        EXPECT_FALSE(xml::Stylesheet::compile(*doc, &e)) << t;
        EXPECT_FALSE(e.reason.empty()) << t;
    }
}

TEST(XmlSave, WritesOnlyTheFixedNamesInTheCurrentDirectory) {
    InTempDir dir;
    auto doc = xml::Document::parse("<Snd_var><x a=\"1\"/></Snd_var>");
    ASSERT_TRUE(doc);
    EXPECT_STREQ(xml::FileName(xml::SaveName::Tables), "toNC.xml");
    EXPECT_STREQ(xml::FileName(xml::SaveName::Stylesheet), "XLST4Tovax.xsl");
    for (xml::SaveName n : {xml::SaveName::Tables, xml::SaveName::Stylesheet}) {
        // The temporary stream closes at the end of this statement, so the old text is on disk
        // before save runs. Should save overwrite without shortening the file, the old tail would
        // remain and the comparison below would fail.
        std::ofstream(dir.path() / xml::FileName(n)) << "old content that is longer than the new one ..............";
        xml::Error e;
        ASSERT_TRUE(doc->save(n, &e)) << e.describe();
        std::string saved = ReadFile(dir.path() / xml::FileName(n));
        EXPECT_EQ(saved, doc->serialize());
        auto again = xml::Document::parse(saved);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->selectFirst("/Snd_var/x").attribute("a"), "1");
    }
}

TEST(XmlSave, AFailedWriteIsReported) {
    InTempDir dir;
    auto doc = xml::Document::parse("<a/>");
    ASSERT_TRUE(doc);

    // A symbolic link in place of the file is not followed.
    fs::create_symlink(dir.path() / "elsewhere.xml", dir.path() / "toNC.xml");
    xml::Error e;
    EXPECT_FALSE(doc->save(xml::SaveName::Tables, &e));
    EXPECT_NE(e.reason.find("toNC.xml"), std::string::npos) << e.reason;
    // The link points to a file that does not exist, and writing through it would have created
    // that file. Its absence shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.xml"));

    // A directory where the file should be.
    fs::create_directory(dir.path() / "XLST4Tovax.xsl");
    EXPECT_FALSE(doc->save(xml::SaveName::Stylesheet, &e));
    // The same Error is used for both attempts. Looking for the second file's name makes sure the
    // reason was replaced and is not left over from the first.
    EXPECT_NE(e.reason.find("XLST4Tovax.xsl"), std::string::npos) << e.reason;
}

}  // namespace
