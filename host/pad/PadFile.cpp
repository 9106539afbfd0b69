/*
 * Keeps diagrams as line-based text and carries them into and out of the editor control. On the
 * way in, readFile gets the bytes, parse turns them into a Diagram of shape, wire and parameter
 * events, and replay makes each event a method call on the control. On the way out, ExportSink
 * gathers the control's export events into a Diagram, which format writes as text and save stores
 * through writeFile. The order of events is kept throughout, as wires and parameters refer to
 * shapes by index. checkBuilt compares a file with an export to find shapes the control did not
 * take.
 */
#include "host/pad/PadFile.h"

#include "editor/IQ7_Blockpad.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pad {
namespace {

// The first argument of onCommand: the events between these two values make up one export.
constexpr LONG kExportBegins = 1;
constexpr LONG kExportEnds = 2;

// The words of a line, a quoted text kept as one word (unescaped) with `quoted` set.
struct Word {
    std::string text;
    // Tells a text from a bare word: a number in quotes is refused, and so is a str value without
    // them.
    bool quoted = false;
};

// Splits at spaces, tabs and carriage returns, so files with CRLF line ends read the same. The
// line param 3 1 str "a\"b" gives five words, the last being a"b with quoted set. An empty text ""
// still counts as a word. On false, reason is set and words may be partly filled.
bool splitLine(const std::string& line, std::vector<Word>& words, std::string& reason) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        Word w;
        if (line[i] == '"') {
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    w.text += c;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so it is
                // reported as an unterminated text.
                if (i >= line.size()) break;
                const char e = line[i++];
                if (e == '"' || e == '\\') w.text += e;
                else if (e == 'n') w.text += '\n';
                else {
                    reason = std::string("unknown escape \\") + e + " in a text";
                    return false;
                }
            }
            if (!closed) {
                reason = "unterminated text";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.text += line[i++];
        }
        words.push_back(std::move(w));
    }
    return true;
}

// Accepts a bare decimal number within lo and hi that fills the whole word: 12x, +5 and a value
// too big for long are all refused. out is written only on success.
bool integer(const Word& w, long lo, long hi, long& out) {
    if (w.quoted) return false;
    const char* b = w.text.data();
    const char* e = b + w.text.size();
    long v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Reads with a decimal point whatever the locale. The whole word must be used up, but out may
// already be overwritten when it is not: 1.5x stores 1.5 and returns false.
bool real(const Word& w, double& out) {
    if (w.quoted || w.text.empty()) return false;
    const char* b = w.text.data();
    const char* e = b + w.text.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e;
}

// The reverse of splitLine's unescaping. A line feed must become \n here, because parse cuts the
// content into lines before it looks at quotes.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + '"';
}

constexpr auto i4 = VariantI4;
constexpr auto i2 = VariantI2;  // the words are longs; an i2 takes their low 16 bits

// Converts a copy, so the caller's argument stays as it was. What cannot be converted counts as 0.
LONG asLong(const VARIANT& v) {
    CComVariant c(v);
    return SUCCEEDED(c.changeType(VT_I4)) ? c.lVal : 0;
}

}  // namespace

// Reads line by line into a local Diagram and moves it to out only when everything was accepted,
// so a bad file leaves out unchanged. Blank lines are skipped but counted, which keeps the line
// numbers in errors true.
bool parse(const std::string& content, Diagram& out, std::string& error) {
    Diagram d;
    std::size_t start = 0;
    long lineNo = 0;
    bool begun = false, ended = false;
    long numbered = 0;
    // Returns false so that a caller can report and leave in one statement.
    auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(lineNo) + ": " + reason;
        return false;
    };
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        // The last line may lack its line feed; start then goes past the end and the loop stops.
        if (nl == std::string::npos) nl = content.size();
        const std::string line = content.substr(start, nl - start);
        start = nl + 1;
        ++lineNo;
        std::vector<Word> w;
        std::string reason;
        if (!splitLine(line, w, reason)) return fail(reason);
        if (w.empty()) continue;
        const std::string& key = w[0].text;
        if (ended) return fail("'" + key + "' after the end line");
        if (!begun && key != "begin") return fail("the file must start with 'begin', not '" + key + "'");
        // n includes the keyword: a shape line has 6 words and takes 5 values.
        auto count = [&](std::size_t n) {
            return w.size() == n ? true : fail("'" + key + "' takes " + std::to_string(n - 1) + " values, not " + std::to_string(w.size() - 1));
        };
        if (key == "begin") {
            if (begun) return fail("a second 'begin'");
            if (!count(1)) return false;
            begun = true;
        } else if (key == "shape") {
            if (!count(6)) return false;
            Event e;
            e.kind = Event::Shape;
            for (int k = 0; k < 5; ++k)
                if (!integer(w[k + 1], INT32_MIN, INT32_MAX, e.word[k])) return fail("bad number '" + w[k + 1].text + "'");
            // Shape lines whose first number is 0 are kept as events but left out of the total
            // that the end line states.
            if (e.word[0] != 0) ++numbered;
            e.line = lineNo;
            d.events.push_back(e);
        } else if (key == "wire") {
            if (!count(5)) return false;
            Event e;
            e.kind = Event::Wire;
            // The ranges of addWire's LONG, SHORT, SHORT and LONG parameters. A pin index of 40000
            // is refused here, so replay can narrow it to 16 bits without changing it.
            const long lo[4] = {INT32_MIN, SHRT_MIN, SHRT_MIN, INT32_MIN};
            const long hi[4] = {INT32_MAX, SHRT_MAX, SHRT_MAX, INT32_MAX};
            for (int k = 0; k < 4; ++k)
                if (!integer(w[k + 1], lo[k], hi[k], e.word[k])) return fail("bad number '" + w[k + 1].text + "'");
            e.line = lineNo;
            d.events.push_back(e);
        } else if (key == "param") {
            if (!count(5)) return false;
            Event e;
            e.kind = Event::Param;
            if (!integer(w[1], INT32_MIN, INT32_MAX, e.word[0])) return fail("bad number '" + w[1].text + "'");
            if (!integer(w[2], SHRT_MIN, SHRT_MAX, e.word[1])) return fail("bad number '" + w[2].text + "'");
            const std::string& type = w[3].text;
            if (type == "i4") {
                e.type = VT_I4;
                if (!integer(w[4], INT32_MIN, INT32_MAX, e.integer)) return fail("bad number '" + w[4].text + "'");
            } else if (type == "r8") {
                e.type = VT_R8;
                if (!real(w[4], e.real)) return fail("bad number '" + w[4].text + "'");
            } else if (type == "str") {
                e.type = VT_BSTR;
                if (!w[4].quoted) return fail("a text value must be in quotes");
                e.text = w[4].text;
            } else {
                return fail("unknown value type '" + type + "' (i4, r8 or str)");
            }
            e.line = lineNo;
            d.events.push_back(e);
        } else if (key == "end") {
            if (!count(2)) return false;
            if (!integer(w[1], 0, INT32_MAX, d.shapes)) return fail("bad number '" + w[1].text + "'");
            // A check against a cut or edited file. Three shape lines, one of them starting with
            // 0, need an end line of 2.
            if (d.shapes != numbered)
                return fail("the end line counts " + std::to_string(d.shapes) + " shapes, the file has " + std::to_string(numbered));
            ended = true;
        } else {
            return fail("unknown line '" + key + "'");
        }
    }
    if (!begun) {
        error = "the file is empty: it must start with 'begin'";
        return false;
    }
    if (!ended) {
        // The error names the line after the last one, where the end line was expected.
        ++lineNo;
        return fail("the file ends without its 'end' line");
    }
    out = std::move(d);
    return true;
}

// Writes the form that parse reads, with d.shapes taken as given for the end line and not counted
// again from the events.
std::string format(const Diagram& d) {
    std::string s = "begin\n";
    char buf[64];
    for (const Event& e : d.events) {
        switch (e.kind) {
        case Event::Shape:
            std::snprintf(buf, sizeof buf, "shape %ld %ld %ld %ld %ld\n", e.word[0], e.word[1], e.word[2], e.word[3], e.word[4]);
            s += buf;
            break;
        case Event::Wire:
            std::snprintf(buf, sizeof buf, "wire %ld %ld %ld %ld\n", e.word[0], e.word[1], e.word[2], e.word[3]);
            s += buf;
            break;
        case Event::Param:
            std::snprintf(buf, sizeof buf, "param %ld %ld ", e.word[0], e.word[1]);
            s += buf;
            if (e.type == VT_BSTR) {
                s += "str " + quote(e.text);
            } else if (e.type == VT_R8) {
                // Shortest text that reads back as the same double.
                char num[32];
                // to_chars ignores the locale and gives 0.1 as 0.1, not as a row of 17 digits. The
                // longest double takes 24 characters, so 32 are enough.
                auto [p, ec] = std::to_chars(num, num + sizeof num, e.real);
                s += "r8 " + std::string(num, ec == std::errc() ? p : num);
            } else {
                s += "i4 " + std::to_string(e.integer);
            }
            s += '\n';
            break;
        }
    }
    return s + "end " + std::to_string(d.shapes) + "\n";
}

// Writes a temporary file beside the target and renames it over the target as the last step, so a
// failure on the way leaves the old file whole. The same folder keeps both on one file system,
// which rename needs; the process id keeps two programs from sharing a temporary file.
bool writeFile(const std::string& path, const std::string& content, std::string& error) {
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // errno is saved at the first failure, because the calls that follow may overwrite it; each
    // later step records its error only while ok still holds.
    int err = ok ? 0 : errno;
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // fflush hands the data to the system and fsync puts it on the disk. Renaming before that
    // could leave an empty or partial file under the real name after a crash.
    if (ok && ::fsync(::fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
    // Called after a failure too, so the handle is closed in every case.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(err);
    }
    return ok;
}

// Reports a failure twice: as UTF-8 on stderr and, converted to code page 1251, in a message box
// over owner.
bool save(const std::string& path, const Diagram& d, HWND owner) {
    std::string error;
    if (writeFile(path, format(d), error)) return true;
    std::fprintf(stderr, "tolmaro-pad: %s\n", error.c_str());
    MessageBoxA(owner, text::Utf8ToCp1251(error + "\nThe file on disk is unchanged.").c_str(), "Tolmaro Blockpad",
                MB_OK | MB_ICONERROR);
    return false;
}

bool readFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    // An empty file puts the failure flag on s, not on in, so it is read as empty content and left
    // for parse to refuse.
    s << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    content = s.str();
    return true;
}

// Stops at the first event the control answers with a failure code; the events before it stay
// applied. A success code does not prove that anything was built, since the control also answers
// S_OK when it did nothing, which is why checkBuilt exists.
bool replay(IDispatch* control, const Diagram& d, std::string& error) {
    for (const Event& e : d.events) {
        std::vector<VARIANT> args;
        DISPID method = DISPID_Blockpad_addShape;
        switch (e.kind) {
        case Event::Shape:
            for (int k = 0; k < 5; ++k) args.push_back(i4(e.word[k]));
            break;
        case Event::Wire:
            method = DISPID_Blockpad_addWire;
            args = {i4(e.word[0]), i2(e.word[1]), i2(e.word[2]), i4(e.word[3])};
            break;
        case Event::Param: {
            method = DISPID_Blockpad_setShpParam;
            VARIANT v;
            VariantInit(&v);
            // Sets the type by hand and then the matching member. A text allocates a BSTR that
            // belongs to args from then on.
            v.vt = e.type;
            if (e.type == VT_I4) v.lVal = e.integer;
            else if (e.type == VT_R8) v.dblVal = e.real;
            else v.bstrVal = SysAllocStringUtf8(e.text);
            args = {i4(e.word[0]), i2(e.word[1]), v};
            break;
        }
        }
        const HRESULT hr = DispInvoke(control, method, DISPATCH_METHOD, args, nullptr);
        // Frees the text of a parameter whether the call succeeded or not, so it must come before
        // the early return.
        for (VARIANT& a : args) VariantClear(&a);
        if (FAILED(hr)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
            error = "line " + std::to_string(e.line) + ": the control refused the event (" + buf + ")";
            return false;
        }
    }
    return true;
}

// Pairs the shapes of both diagrams in order and compares their first numbers only, not their
// places. If the file has 5, 7, 9 and the export 5, 9, the second pair differs and the error names
// the line of 7. Further shapes in the export are not reported.
bool checkBuilt(const Diagram& file, const Diagram& exported, std::string& error) {
    std::vector<const Event*> built;
    for (const Event& e : exported.events)
        if (e.kind == Event::Shape) built.push_back(&e);
    std::size_t k = 0;
    for (const Event& e : file.events) {
        if (e.kind != Event::Shape) continue;
        if (k >= built.size() || built[k]->word[0] != e.word[0]) {
            error = "line " + std::to_string(e.line) + ": the editor has no shape " + std::to_string(e.word[0]) +
                    " or cannot place it there";
            return false;
        }
        ++k;
    }
    return true;
}

// Builds a dispatch object whose handlers fill current_. They capture this, so the ExportSink must
// stay at its address while a control may still call them.
ExportSink::ExportSink(Handler onExport) : onExport_(std::move(onExport)) {
    FunctionDispatch* d = FunctionDispatch::create();
    d->alsoAnswers(DIID__IQ7_BlockpadEvents);
    d->add(DISPID_BlockpadEvents_onCommand, "onCommand", [this](WORD, std::vector<VARIANT>& a, VARIANT*) {
        const LONG what = a.empty() ? 0 : asLong(a[0]);
        if (what == kExportBegins) {
            // A new beginning drops whatever an unfinished export had gathered.
            current_ = Diagram{};
            inExport_ = true;
        } else if (what == kExportEnds && inExport_) {
            // Cleared before the handler runs, so events that arrive while it works are not added
            // to current_. The handler gets a reference that the next export overwrites, so it
            // must copy what it wants to keep.
            inExport_ = false;
            current_.shapes = a.size() > 2 ? asLong(a[2]) : 0;
            if (onExport_) onExport_(current_);
        }
        return S_OK;
    });
    d->add(DISPID_BlockpadEvents_onSinkShape, "onSinkShape", [this](WORD, std::vector<VARIANT>& a, VARIANT*) {
        // Events outside an export are answered with S_OK and dropped.
        if (!inExport_) return S_OK;
        Event e;
        e.kind = Event::Shape;
        for (std::size_t k = 0; k < 5 && k < a.size(); ++k) e.word[k] = asLong(a[k]);
        current_.events.push_back(e);
        return S_OK;
    });
    d->add(DISPID_BlockpadEvents_onSinkWire, "onSinkWire", [this](WORD, std::vector<VARIANT>& a, VARIANT*) {
        if (!inExport_) return S_OK;
        Event e;
        e.kind = Event::Wire;
        for (std::size_t k = 0; k < 4 && k < a.size(); ++k) e.word[k] = asLong(a[k]);
        current_.events.push_back(e);
        return S_OK;
    });
    d->add(DISPID_BlockpadEvents_onSinkShpParam, "onSinkShpParam", [this](WORD, std::vector<VARIANT>& a, VARIANT*) {
        // An event without its value cannot be written as a param line, so it is dropped.
        if (!inExport_ || a.size() < 3) return S_OK;
        Event e;
        e.kind = Event::Param;
        e.word[0] = asLong(a[0]);
        e.word[1] = asLong(a[1]);
        const VARIANT& v = a[2];
        if (v.vt == VT_BSTR) {
            e.type = VT_BSTR;
            e.text = text::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)));
        } else if (v.vt == VT_R8 || v.vt == VT_R4) {
            // A float is widened to double, because the file knows only i4, r8 and str. Every
            // other type becomes an i4, with 0 where no conversion exists.
            e.type = VT_R8;
            CComVariant c(v);
            e.real = SUCCEEDED(c.changeType(VT_R8)) ? c.dblVal : 0;
        } else {
            e.type = VT_I4;
            e.integer = asLong(v);
        }
        current_.events.push_back(e);
        return S_OK;
    });
    sink_ = d;
    sink_->AddRef();
}

ExportSink::~ExportSink() {
    // The connection is cut before the sink is released and the members its handlers use are
    // destroyed.
    unadvise();
    sink_->Release();
}

// Listens to one control at a time: an earlier connection is ended first. If advising fails,
// source_ stays null and a later unadvise does nothing.
bool ExportSink::advise(IUnknown* control) {
    unadvise();
    if (FAILED(AtlAdvise(control, sink_, DIID__IQ7_BlockpadEvents, &cookie_))) return false;
    source_ = control;
    // Keeps the control alive until unadvise, which needs it to end the connection.
    source_->AddRef();
    return true;
}

// May be called at any time and repeatedly; without a connection it returns at once.
void ExportSink::unadvise() {
    if (source_ == nullptr) return;
    AtlUnadvise(source_, DIID__IQ7_BlockpadEvents, cookie_);
    source_->Release();
    source_ = nullptr;
    cookie_ = 0;
}

}  // namespace pad
