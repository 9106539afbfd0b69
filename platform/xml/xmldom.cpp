/*
 * Wraps libxml2 and libxslt trees in owning objects that parse, query, serialize, save and
 * transform XML. An operation that calls into the libraries first runs the one-time setup, then
 * installs a per-thread error collector, and on failure turns what was collected into a single
 * Error for the caller. Text becomes a Document; a Document is queried through Node pointers into
 * its tree, or compiled from a copy into a Stylesheet; applying that to another Document gives a
 * new one. Transforms run on a thread with a large stack. Nodes are usable only while the tree
 * they point into lives.
 */
#include "platform/xml/xmldom.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace xml {

namespace {

// Errors of libxml2 and libxslt arrive through callbacks; each operation of this file
// collects them for its own thread, so that concurrent loads do not mix their reasons and
// nothing is printed behind the caller's back.
struct Capture {
    // Set by the first structured error. From then on `first` is final, and `messages` no longer
    // counts in result().
    bool has = false;
    Error first;
    std::string messages;  // free text of libxslt (xsl:message, transform errors)

    // Keeps the first error only, since later ones are often consequences of it. An empty reason
    // is ignored and does not take the place of a later, useful one.
    void add(int line, std::string reason) {
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        if (has || reason.empty()) return;
        // One line per refusal: libxml2 puts the offending bytes on a line of their own.
        for (char& c : reason)
            if (c == '\n') c = ' ';
        has = true;
        first.line = line;
        first.reason = std::move(reason);
    }
    // One line per refusal: a deep recursion makes libxslt list every frame.
    Error result(const char* fallback) const {
        // A structured error wins because it carries a line number. Without one, the first
        // non-blank line of the free text is used and the line stays 0.
        if (has) return first;
        Error e;
        std::size_t b = messages.find_first_not_of("\n ");
        if (b != std::string::npos) {
            std::size_t end = messages.find('\n', b);
            e.reason = messages.substr(b, end == std::string::npos ? std::string::npos : end - b);
            // libxslt names the element first and the cause on the next line.
            if (end != std::string::npos && e.reason.starts_with("runtime error: element")) {
                // Joins the two lines: "runtime error: element value-of\nbad call\n" gives
                // "runtime error: element value-of: bad call". When nothing follows the first
                // newline the second part is empty, which substr allows at the very end of the
                // string.
                std::size_t end2 = messages.find('\n', end + 1);
                e.reason += ": " + messages.substr(end + 1, end2 == std::string::npos ? std::string::npos : end2 - end - 1);
            }
        }
        while (!e.reason.empty() && e.reason.back() == ' ') e.reason.pop_back();
        // Reached with an empty reason when the library failed silently, so a refusal still says
        // something.
        if (e.reason.empty()) e.reason = fallback;
        return e;
    }
};

// The collector of the operation running on this thread, null between operations. It points to a
// local variable of that operation, so CaptureScope must reset it before the variable dies.
thread_local Capture* tCapture = nullptr;

// Warnings are dropped here. Otherwise they would set `has`, and parseText would refuse a document
// that merely caused a warning.
void onStructured(void*, xmlErrorPtr err) {
    if (!tCapture || !err || err->level < XML_ERR_ERROR) return;
    tCapture->add(err->line, err->message ? err->message : "unknown error");
}

// The libraries may deliver one message in several calls, so the pieces are appended as they come
// and split into lines only in result().
void onGeneric(void*, const char* format, ...) {
    if (!tCapture) return;
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. For 3000 characters only 1023 are
    // in the buffer, so the count is capped there; a negative result means a formatting error and
    // adds nothing.
    if (n > 0) tCapture->messages.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// Installs the collectors on this thread for the life of one operation.
class CaptureScope {
public:
    // The previous handlers are read before the new ones are set, so scopes can nest. Declare the
    // Capture before its scope: locals are destroyed in reverse order, and the handlers must be
    // gone first.
    explicit CaptureScope(Capture& capture)
        : prevCapture_(tCapture),
          prevStructured_(xmlStructuredError),
          prevStructuredCtx_(xmlStructuredErrorContext),
          prevGeneric_(xmlGenericError),
          prevGenericCtx_(xmlGenericErrorContext) {
        tCapture = &capture;
        xmlSetStructuredErrorFunc(nullptr, onStructured);
        xmlSetGenericErrorFunc(nullptr, onGeneric);
    }
    ~CaptureScope() {
        xmlSetStructuredErrorFunc(prevStructuredCtx_, prevStructured_);
        xmlSetGenericErrorFunc(prevGenericCtx_, prevGeneric_);
        tCapture = prevCapture_;
    }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    Capture* prevCapture_;
    xmlStructuredErrorFunc prevStructured_;
    void* prevStructuredCtx_;
    xmlGenericErrorFunc prevGeneric_;
    void* prevGenericCtx_;
};

// Created once in EnsureInit and then shared by all transforms; it is not freed, as the libxslt
// default refers to it too.
xsltSecurityPrefsPtr gForbidAll = nullptr;

// Nesting that valid texts reach: compounds inside compounds (two elements a level) and chains
// of thousands of wire positioners, which the stylesheet traces one template call (and a few
// variables) per link. Entity declarations stay refused, so no limit guards expansion.
constexpr unsigned kMaxElementDepth = 4096;
// Both limits are set on each transform's context. Together they leave an average of ten variables
// per nested call (1200000 / 120000). Raising the depth also needs more stack, see
// kTransformStack.
constexpr int kMaxTemplateDepth = 120000;
constexpr int kMaxTemplateVars = 1200000;
// The stack a transform runs on: a chain of 10,000 wire positioners takes about 70 MB of it,
// the depth limit above about 250 MB.
constexpr std::size_t kTransformStack = std::size_t{512} << 20;

// Threads that arrive during the first call wait in call_once until the setup is complete, so none
// works with half-set process-wide state. Whatever can be the first use of the libraries must call
// this.
void EnsureInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlParserMaxDepth = kMaxElementDepth;
        xsltInit();
        // Makes the EXSLT common functions, such as exsl:node-set, available to stylesheets; the
        // other EXSLT modules are not registered.
        exsltCommonRegister();
        // libxslt reports through one process-wide function; ours forwards to the thread's
        // collector.
        xsltSetGenericErrorFunc(nullptr, onGeneric);
        // Neither a stylesheet's imports nor document() may reach a file or the network.
        gForbidAll = xsltNewSecurityPrefs();
        for (xsltSecurityOption o : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                     XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(gForbidAll, o, xsltSecurityForbid);
        // Compiling has no transform context to carry preferences, so imports are checked against
        // this default.
        xsltSetDefaultSecurityPrefs(gForbidAll);
    });
}

// Callers may pass a null `error` when they do not want the reason.
void Fill(Error* error, Error e) {
    if (error) *error = std::move(e);
}

void Fill(Error* error, const char* reason) {
    if (error) *error = Error{0, reason};
}

// The parser's entity declaration callback: a model text may not declare entities.
void RefuseEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    // The parser passes its own context as the user data of its callbacks, which gives access to
    // the current line.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (tCapture) {
        int line = ctxt->input ? ctxt->input->line : 0;
        tCapture->add(line, std::string("entity declarations are not accepted (entity '") +
                                (name ? reinterpret_cast<const char*>(name) : "") + "')");
    }
    // The reason is recorded before the stop, so it is the first error and the one reported. The
    // recorded error is also what makes parseText refuse the text.
    xmlStopParser(ctxt);
}

void RefuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
    RefuseEntityDecl(ctx, name, 0, nullptr, nullptr, nullptr);
}

// Takes ownership of a string allocated by libxml2 and frees it with xmlFree. Null becomes an
// empty string.
std::string TakeString(xmlChar* s) {
    if (!s) return {};
    std::string out(reinterpret_cast<const char*>(s));
    xmlFree(s);
    return out;
}

}  // namespace

std::string Error::describe() const {
    if (line > 0) return "line " + std::to_string(line) + ": " + reason;
    return reason;
}

// ---- Node ----

std::string Node::name() const {
    return node_ && node_->name ? reinterpret_cast<const char*>(node_->name) : std::string();
}

// An absent attribute gives nullopt, while one present with an empty value gives an empty string.
std::optional<std::string> Node::attribute(std::string_view name) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
    // A string_view need not end in a zero byte, which the C interface requires, hence the copy.
    std::string n(name);
    xmlAttrPtr a = xmlHasProp(node_, reinterpret_cast<const xmlChar*>(n.c_str()));
    if (!a) return std::nullopt;
    return TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
}

std::size_t Node::attributeCount() const {
    // Other node types have a different layout in libxml2 without a `properties` field, so the
    // type must be checked before reading it.
    if (!node_ || node_->type != XML_ELEMENT_NODE) return 0;
    std::size_t n = 0;
    for (xmlAttrPtr a = node_->properties; a; a = a->next) ++n;
    return n;
}

// Walks the list from its start, so reading all attributes by index takes quadratic time. An index
// at or past attributeCount() gives nullopt.
std::optional<std::string> Node::attributeAt(std::size_t index) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
    xmlAttrPtr a = node_->properties;
    for (std::size_t i = 0; a && i < index; ++i) a = a->next;
    if (!a) return std::nullopt;
    return TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
}

// For an element this joins the text of all its descendants: <a>x<b>y</b></a> gives "xy".
std::string Node::text() const {
    return node_ ? TakeString(xmlNodeGetContent(node_)) : std::string();
}

// ---- Document ----

const char* FileName(SaveName which) {
    switch (which) {
    case SaveName::Tables: return "toNC.xml";
    case SaveName::Stylesheet: return "XLST4Tovax.xsl";
    }
    return "toNC.xml";
}

Document::~Document() {
    if (doc_) xmlFreeDoc(doc_);
}

// The source is left without a tree, so its destructor frees nothing. The tree itself does not
// move, and Nodes taken from it stay usable with the new owner.
Document::Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (doc_) xmlFreeDoc(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

// Fixes the encoding to UTF-8, which overrides the one named in the XML declaration.
std::optional<Document> Document::parse(std::string_view utf8, Error* error) {
    return parseText(utf8, "UTF-8", error);
}

// With a null encoding the parser finds it from the byte order mark or the XML declaration.
std::optional<Document> Document::parseBytes(std::string_view bytes, Error* error) {
    return parseText(bytes, nullptr, error);
}

std::optional<Document> Document::parseText(std::string_view utf8, const char* encoding, Error* error) {
    EnsureInit();
    // libxml2 takes the length as an int, so a larger size would not survive the cast below.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        Fill(error, "the text is too large");
        return std::nullopt;
    }
    Capture capture;
    CaptureScope scope(capture);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        Fill(error, "out of memory");
        return std::nullopt;
    }
    // The handler table belongs to this context, so other parsers are unaffected. Both handlers
    // must be in place before reading starts.
    ctxt->sax->entityDecl = RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_XINCLUDE or
    // XML_PARSE_HUGE: nothing is fetched, and libxml2's size and depth limits stay in force.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, encoding,
                                      XML_PARSE_NONET);
    // libxml2 can return a tree despite an error, for instance for an undeclared namespace prefix.
    // Anything captured therefore refuses the text, even if it counts as well-formed.
    bool ok = doc && ctxt->wellFormed && !capture.has;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (doc) xmlFreeDoc(doc);
        Fill(error, capture.result("the text is not well-formed XML"));
        return std::nullopt;
    }
    return Document(doc);
}

Node Document::root() const {
    return Node(doc_ ? xmlDocGetRootElement(doc_) : nullptr);
}

// An expression that matches nothing gives an empty vector. One that fails, or yields a number or
// string such as count(//a), gives nullopt. No namespace prefixes are registered, so //p:a fails
// too.
std::optional<std::vector<Node>> Document::select(std::string_view xpath, Error* error) const {
    EnsureInit();
    if (!doc_) {
        Fill(error, "no document");
        return std::nullopt;
    }
    Capture capture;
    CaptureScope scope(capture);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    if (!ctx) {
        Fill(error, "out of memory");
        return std::nullopt;
    }
    std::string expr(xpath);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx);
    xmlXPathFreeContext(ctx);
    if (!result || result->type != XPATH_NODESET) {
        if (result) xmlXPathFreeObject(result);
        Fill(error, capture.result("the expression does not select nodes"));
        return std::nullopt;
    }
    std::vector<Node> nodes;
    // The set may be null when nothing matched.
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(static_cast<std::size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) nodes.emplace_back(set->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    return nodes;
}

// Gives a null Node both when nothing matches and when the expression fails; `error` is filled
// only in the second case.
Node Document::selectFirst(std::string_view xpath, Error* error) const {
    auto nodes = select(xpath, error);
    return nodes && !nodes->empty() ? nodes->front() : Node();
}

std::string Document::serialize() const {
    if (!doc_) return {};
    xmlChar* mem = nullptr;
    int size = 0;
    // Writes UTF-8 whatever the encoding of the source was, and the final 1 asks for indentation.
    xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, "UTF-8", 1);
    std::string out = mem ? std::string(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size)) : "";
    if (mem) xmlFree(mem);
    return out;
}

bool Document::save(SaveName which, Error* error) const {
    if (!doc_) {
        Fill(error, "no document");
        return false;
    }
    const char* name = FileName(which);
    std::string data = serialize();
    // The name is relative, so the file lands in the current directory. O_NOFOLLOW makes the open
    // fail when the name is a symbolic link.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fill(error, Error{0, std::string(name) + ": " + std::strerror(errno)});
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so `done` advances by what was accepted and the
        // loop goes on from there. An interrupted call is simply repeated.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is kept before close can overwrite it. A write of zero bytes sets no errno,
            // and EIO stands in so that the loop ends with a reason.
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            Fill(error, Error{0, std::string(name) + ": " + std::strerror(e)});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is not certain before
    // this.
    if (::close(fd) != 0) {
        Fill(error, Error{0, std::string(name) + ": " + std::strerror(errno)});
        return false;
    }
    return true;
}

// ---- Stylesheet ----

Stylesheet::~Stylesheet() {
    if (style_) xsltFreeStylesheet(style_);
}

Stylesheet::Stylesheet(Stylesheet&& other) noexcept : style_(other.style_) { other.style_ = nullptr; }

Stylesheet& Stylesheet::operator=(Stylesheet&& other) noexcept {
    if (this != &other) {
        if (style_) xsltFreeStylesheet(style_);
        style_ = other.style_;
        other.style_ = nullptr;
    }
    return *this;
}

std::optional<Stylesheet> Stylesheet::compile(const Document& stylesheet, Error* error) {
    EnsureInit();
    if (!stylesheet.doc_) {
        Fill(error, "no document");
        return std::nullopt;
    }
    Capture capture;
    CaptureScope scope(capture);
    // A compiled stylesheet owns its document and libxslt changes it while compiling. Working on a
    // copy leaves the caller's Document intact and independent.
    xmlDocPtr copy = xmlCopyDoc(stylesheet.doc_, 1);
    if (!copy) {
        Fill(error, "out of memory");
        return std::nullopt;
    }
    xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
    if (!style) {
        xmlFreeDoc(copy);  // not taken over on failure
        Fill(error, capture.result("the stylesheet does not compile"));
        return std::nullopt;
    }
    return Stylesheet(style);
}

namespace {

// Runs `f` on a thread of its own with a stack of `bytes` and waits for it; on the calling
// thread when no such thread can be had.
template <class F>
void RunWithStack(std::size_t bytes, F&& f) {
    // Carries the callable through pthread's void pointer. It lives on the caller's stack, which
    // is valid because the caller joins the thread before returning. `f` must not throw, since no
    // handler of the caller could catch it on the other thread.
    struct Call {
        F* f;
        static void* run(void* self) {
            (*static_cast<Call*>(self)->f)();
            return nullptr;
        }
    } call{&f};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, bytes) == 0 &&
              pthread_create(&thread, &attr, &Call::run, &call) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    else f();
}

}  // namespace

std::optional<Document> Stylesheet::apply(const Document& input, Error* error) const {
    EnsureInit();
    if (!style_ || !input.doc_) {
        Fill(error, "no stylesheet or no document");
        return std::nullopt;
    }
    // Deep recursion of the templates needs a deep stack.
    std::optional<Document> out;
    // The join inside makes `out` and `error`, written on the other thread, ready to read here.
    RunWithStack(kTransformStack, [&] { out = applyHere(input, error); });
    return out;
}

std::optional<Document> Stylesheet::applyHere(const Document& input, Error* error) const {
    // The collector and the handlers are per thread, so they are installed here, on the thread
    // that runs the transform, and not in apply.
    Capture capture;
    CaptureScope scope(capture);
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style_, input.doc_);
    if (!ctxt) {
        Fill(error, "out of memory");
        return std::nullopt;
    }
    xsltSetCtxtSecurityPrefs(gForbidAll, ctxt);
    ctxt->maxTemplateDepth = kMaxTemplateDepth;
    ctxt->maxTemplateVars = kMaxTemplateVars;
    xsltSetTransformErrorFunc(ctxt, nullptr, onGeneric);
    xmlDocPtr result = xsltApplyStylesheetUser(style_, input.doc_, nullptr, nullptr, nullptr, ctxt);
    // A transform can stop early and still return a partial tree, as with xsl:message
    // terminate="yes". The state must be read before the context is freed.
    bool failed = !result || ctxt->state != XSLT_STATE_OK;
    xsltFreeTransformContext(ctxt);
    if (failed) {
        if (result) xmlFreeDoc(result);
        Fill(error, capture.result("the transform failed"));
        return std::nullopt;
    }
    return Document(result);
}

}  // namespace xml
