// The editor host's diagram file: the control's export stream as UTF-8 text, one event a line.
//
//   begin
//   shape LIBID x y word1 word2     (LIBID 0: the separator that opens the next level)
//   wire o out in i
//   param shape index i4|r8|str VALUE
//   end N                           (N: the shapes numbered by the export)
//
// A text value is quoted, with \" \\ and \n for a quote, a backslash and a line feed. Loading
// reads the whole file before anything reaches a control, so a damaged file changes nothing.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/win/window.h"

#include <functional>
#include <string>
#include <vector>

namespace pad {

struct Event {
    enum Kind { Shape, Wire, Param } kind = Shape;
    long word[5] = {0, 0, 0, 0, 0};  // shape: LIBID x y a b; wire: o out in i; param: shape index
    VARTYPE type = VT_I4;            // a parameter's value: VT_I4, VT_R8 or VT_BSTR
    long integer = 0;
    double real = 0;
    std::string text;  // UTF-8
    long line = 0;     // where it stands in the file it was read from
};

struct Diagram {
    std::vector<Event> events;
    long shapes = 0;  // the end frame's count
};

// Parses a file's text; false with "line N: reason" in `error`.
bool parse(const std::string& content, Diagram& out, std::string& error);
std::string format(const Diagram& d);

// Writes `content` to a temporary file beside `path` and renames it over `path`, so that a
// failed write leaves the old file as it was. false with the reason in `error`.
bool writeFile(const std::string& path, const std::string& content, std::string& error);
// The whole file; false with the reason in `error`.
bool readFile(const std::string& path, std::string& content, std::string& error);

// Writes the diagram to `path`; on failure says why in a message box owned by `owner` (and on
// standard error) and leaves the old file as it was. false when it failed.
bool save(const std::string& path, const Diagram& d, HWND owner);

// Replays the events into a control through addShape, addWire and setShpParam; false with
// the failing event's line (counted as in the file) and its HRESULT in `error`.
bool replay(IDispatch* control, const Diagram& d, std::string& error);

// Compares what a control exported after a replay with the file replayed: the control answers
// a shape it cannot build without an error, so a shape missing from the export is found here.
// false with the line of the first shape the control did not build in `error`.
bool checkBuilt(const Diagram& file, const Diagram& exported, std::string& error);

// A sink on a control's events that gathers each export and hands it over at its end frame.
class ExportSink {
public:
    using Handler = std::function<void(const Diagram&)>;
    explicit ExportSink(Handler onExport);
    ~ExportSink();
    ExportSink(const ExportSink&) = delete;
    ExportSink& operator=(const ExportSink&) = delete;
    // Connects to the control's event source; false when it refuses.
    bool advise(IUnknown* control);
    void unadvise();

private:
    Handler onExport_;
    IDispatch* sink_ = nullptr;
    IUnknown* source_ = nullptr;
    DWORD cookie_ = 0;
    bool inExport_ = false;
    Diagram current_;
};

}  // namespace pad
