// A small DOM over libxml2 and libxslt with what the model text loader needs: parse a text,
// select nodes by XPath 1.0, read attributes by name or by position, apply a stylesheet and
// save a document.
//
// Texts come from scripts and files we do not control, so the parser never touches the
// network, never loads a DTD, and refuses entity declarations outright: a model text has no
// use for them, and refusing them bounds entity expansion at zero. Stylesheets may not read
// or write files or the network. A saved file goes only to one of the fixed names below in
// the current directory; no text decides a path.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;
struct _xsltStylesheet;

namespace xml {

// What went wrong: the line of the text (0 when it does not apply) and the reason.
struct Error {
    int line = 0;
    std::string reason;
    // "line 3: Opening and ending tag mismatch: a line 1 and b", or the reason alone.
    std::string describe() const;
};

// An element (or other node) inside a Document; valid while the document lives.
class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }

    std::string name() const;
    // The attribute's value, or nothing when the element has no such attribute.
    std::optional<std::string> attribute(std::string_view name) const;
    // Attributes in the order of the text; index counts from 0.
    std::size_t attributeCount() const;
    std::optional<std::string> attributeAt(std::size_t index) const;
    // The concatenated text of the node and its descendants.
    std::string text() const;

private:
    _xmlNode* node_ = nullptr;
};

// The only files a document may be saved to, in the current directory.
enum class SaveName {
    Tables,      // "toNC.xml"
    Stylesheet,  // "XLST4Tovax.xsl"
};
const char* FileName(SaveName which);

class Document {
public:
    Document() = default;
    ~Document();
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parses UTF-8 text; an encoding declaration inside the text is ignored, since the text
    // has already been decoded. Nothing on failure, with the line and reason in error.
    static std::optional<Document> parse(std::string_view utf8, Error* error = nullptr);
    // Parses the bytes of a file as they are: the byte order mark or the encoding declaration
    // decides how they are decoded, UTF-8 without either. Bytes that are not valid in that
    // encoding are refused with their line, never replaced.
    static std::optional<Document> parseBytes(std::string_view bytes, Error* error = nullptr);

    // The root element, or an empty node when the document has none (an empty transform).
    Node root() const;
    // Nodes of an XPath 1.0 expression in document order; nothing when the expression is
    // bad or does not give a node-set.
    std::optional<std::vector<Node>> select(std::string_view xpath, Error* error = nullptr) const;
    // The first node of select, or an empty node.
    Node selectFirst(std::string_view xpath, Error* error = nullptr) const;

    // The document as UTF-8 text with an XML declaration, indented where that changes no text.
    std::string serialize() const;
    // Writes serialize() to the fixed file name, replacing it; a symbolic link in its place
    // is not followed. False with the reason on failure.
    bool save(SaveName which, Error* error = nullptr) const;

    _xmlDoc* raw() const { return doc_; }

private:
    explicit Document(_xmlDoc* doc) : doc_(doc) {}
    static std::optional<Document> parseText(std::string_view text, const char* encoding, Error* error);
    friend class Stylesheet;
    _xmlDoc* doc_ = nullptr;
};

class Stylesheet {
public:
    Stylesheet() = default;
    ~Stylesheet();
    Stylesheet(Stylesheet&& other) noexcept;
    Stylesheet& operator=(Stylesheet&& other) noexcept;
    Stylesheet(const Stylesheet&) = delete;
    Stylesheet& operator=(const Stylesheet&) = delete;

    // Compiles an XSLT 1.0 stylesheet from a copy of the document (the document stays usable,
    // for example to be saved). The EXSLT node-set function is available.
    static std::optional<Stylesheet> compile(const Document& stylesheet, Error* error = nullptr);

    // Transforms input. A transform that reports an error or is stopped by xsl:message with
    // terminate="yes" gives nothing, with its messages in error.
    std::optional<Document> apply(const Document& input, Error* error = nullptr) const;

private:
    explicit Stylesheet(_xsltStylesheet* style) : style_(style) {}
    std::optional<Document> applyHere(const Document& input, Error* error) const;
    _xsltStylesheet* style_ = nullptr;
};

}  // namespace xml
