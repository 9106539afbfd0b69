// tolmaro-run: loads the kernel library the way a host application does (through the class
// registry, by ProgID), drives it through IDispatch as a script would, hosts an oscilloscope or
// meter for every instrument of the model in a headless window, runs the model to its end and
// writes what the instruments show.
#include "host/common/libfolder.h"
#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"
#include "platform/text/codepage.h"
#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKernelProgId = "Tolmaro2.Q7_Numcore.1.0";
constexpr const char* kOscillografProgId = "Tolmaro2.SV_Oscillograf.1";
constexpr const char* kMeterProgId = "Tolmaro2.SV_Meter.1";
constexpr LONG kOscillographBlock = 805;
constexpr LONG kMeterBlock = 806;
// How many oscilloscopes and meters the kernel's server registries hold.
constexpr int kOscillSlots = 23;
constexpr int kMeterSlots = 43;
// A model text larger than this is refused before the kernel sees it.
constexpr std::uintmax_t kMaxModelBytes = 64u << 20;

const char* const kUsage =
    "usage: tolmaro-run [MODEL.xml] [options]\n"
    "  Runs a model text to its end and writes what its instruments show: each oscilloscope\n"
    "  as oscN.png and oscN.csv, each meter as meterN.png and its last value in meters.csv\n"
    "  (N counts the instruments in the order of the model). Without MODEL, runs a ramp.\n"
    "options:\n"
    "  -o, --out DIR          folder for the pictures and tables (default: the current one)\n"
    "  -p, --print B[:K]      print output K (default 1) of block B at the end time: the value\n"
    "                         the last step started from, which the oscilloscope's last sample\n"
    "                         shows; repeatable\n"
    "  -t, --timeout SECONDS  stop the run when it has not ended by then (default 600)\n"
    "  -s, --size WxH         oscilloscope picture size in pixels (default 640x400; meters are\n"
    "                         560x56)\n"
    "  -h, --help             this text\n"
    "  On a time limit, Ctrl-C (SIGINT) or SIGTERM the run is stopped and everything it took\n"
    "  so far is written.\n"
    "exit codes:\n"
    "  0  the run ended and everything was written\n"
    "  1  the model, the kernel or an output failed (the kernel's messages are on stderr),\n"
    "     or an oscilloscope took no sample from the run\n"
    "  2  the command line is wrong\n"
    "  3  the run was cut short by the time limit or a signal; what it took is written\n";

std::string hresultText(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

void fail(const std::string& what) { std::fprintf(stderr, "tolmaro-run: %s\n", what.c_str()); }

// Registers a library by calling its own DllRegisterServer, as regsvr32 does.
HRESULT registerLibrary(const fs::path& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fail("cannot load " + path.string() + ": " + ::dlerror());
        return CO_E_DLLNOTFOUND;
    }
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    return reg ? reg() : CO_E_ERRORINDLL;
}

// The class registered under the ProgID, registering the build's libraries when the ProgID is
// unknown or names a library file that is gone.
HRESULT findKernel(CLSID& clsid) {
    HRESULT hr = CLSIDFromProgID(kKernelProgId, &clsid);
    ClassRegistration reg;
    if (SUCCEEDED(hr) && registry::Find(clsid, reg) && fs::exists(reg.library)) return S_OK;
    if (hr == REGDB_E_READREGDB) return hr;
    for (const char* lib : {"libTolmaro2.so", "libTolmaro3.so"}) {
        HRESULT r = registerLibrary(hostLibraryFolder() / lib);
        if (FAILED(r)) {
            fail(std::string("registering ") + lib + " failed (" + hresultText(r) + ")");
            return r;
        }
    }
    return CLSIDFromProgID(kKernelProgId, &clsid);
}

const char* stageName(LONG stage) {
    switch (stage) {
        case 1: return "model absent";
        case 2: return "running";
        case 3: return "one step";
        case 5: return "suspended";
        case 6: return "ended";
        case 7: return "ready";
        default: return "?";
    }
}

LONG argLong(const std::vector<VARIANT>& args, size_t i) {
    if (i >= args.size()) return 0;
    CComVariant v(args[i]);
    return SUCCEEDED(v.changeType(VT_I4)) ? v.lVal : 0;
}

// The script's RunIn handler. Stages arrive on the kernel's threads; the main thread prints
// them, so that they never cut into the progress line.
class StageWatcher {
public:
    StageWatcher() {
        FunctionDispatch* d = FunctionDispatch::create();
        d->add(DISPID_VALUE, "", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            LONG stage = argLong(args, 0);
            {
                std::lock_guard<std::mutex> g(lock_);
                pending_.push_back(stage);
                // 6: the run ended; 5: a run mode that keeps the states suspended it for good.
                if (stage == 6 || stage == 5) ++ended_;
            }
            changed_.notify_all();
            return S_OK;
        });
        handler_ = ComPtr<IDispatch>(d);
    }
    IDispatch* handler() const { return handler_.get(); }
    // Waits up to `limit` for the end of the run; true when it has ended.
    bool waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] { return ended_ > 0; });
    }
    void printStages() {
        std::deque<LONG> stages;
        {
            std::lock_guard<std::mutex> g(lock_);
            stages.swap(pending_);
        }
        for (LONG s : stages) std::printf("RunIn(%d) %s\n", static_cast<int>(s), stageName(s));
        if (!stages.empty()) std::fflush(stdout);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<LONG> pending_;
    int ended_ = 0;
    ComPtr<IDispatch> handler_;
};

// Message boxes of the kernel: printed on standard error, counted, and remembered while the
// model is being loaded (a load that failed says so only by its box).
class MessageWatcher {
public:
    MessageWatcher() {
        SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            std::string text = r.text;
            for (char& c : text)
                if (c == '\n') c = ' ';
            std::fprintf(stderr, "tolmaro-run: message from the kernel: %s: %s\n", r.caption.c_str(), text.c_str());
            ++boxes_;
            if (loading_) loadFailed_ = true;
            return DefaultMessageBoxButton(r.type);
        });
    }
    ~MessageWatcher() { SetMessageBoxPresenter({}); }
    MessageWatcher(const MessageWatcher&) = delete;
    MessageWatcher& operator=(const MessageWatcher&) = delete;
    void loading(bool on) { loading_ = on; }
    bool isLoading() const { return loading_; }
    bool loadFailed() const { return loadFailed_; }
    int boxes() const { return boxes_; }

private:
    std::atomic<bool> loading_{false};
    std::atomic<bool> loadFailed_{false};
    std::atomic<int> boxes_{0};
};

// One instrument of the model: the server hosted in a headless window of the main thread.
struct Instrument {
    LONG kind = 0;   // 805 oscilloscope, 806 meter
    LONG idBlk = 0;  // the kernel block it stands for (as the kernel numbers it)
    int number = 0;  // 1, 2, ... per kind, in the order of the model
    HWND host = nullptr;
    ComPtr<IDispatch> server;
    // An oscilloscope's samples as it was created: its demonstration figure. A block that binds
    // it starts its buffers afresh, so samples still equal to these were never the run's.
    std::vector<double> demonstration;
};

struct Scope {
    LONG count = 0, capacity = 0, width = 0, layout = 0;
};
Scope readScope(IDispatch* osc);
std::vector<double> readSamples(IDispatch* osc, const Scope& s);

// Creates one server per SV_Add, in the order they arrive, which is the order of the blocks in
// the model: the kernel's display blocks that carry no server id bind to the servers in that
// order of creation.
class Instruments {
public:
    Instruments(MessageWatcher& messages, int oscWidth, int oscHeight)
        : messages_(messages), oscWidth_(oscWidth), oscHeight_(oscHeight) {
        FunctionDispatch* d = FunctionDispatch::create();
        d->add(DISPID_VALUE, "", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            add(argLong(args, 0), argLong(args, 1));
            return S_OK;
        });
        handler_ = ComPtr<IDispatch>(d);
    }
    ~Instruments() {
        // A window is destroyed by its own thread; destroying the host releases its server.
        for (Instrument& i : list_) {
            i.server.reset();
            if (i.host) DestroyWindow(i.host);
        }
    }
    Instruments(const Instruments&) = delete;
    Instruments& operator=(const Instruments&) = delete;

    IDispatch* handler() const { return handler_.get(); }
    std::vector<Instrument>& list() { return list_; }
    const std::string& error() const { return error_; }

private:
    void add(LONG kind, LONG idBlk) {
        if (kind != kOscillographBlock && kind != kMeterBlock) return;
        if (!error_.empty()) return;
        const bool osc = kind == kOscillographBlock;
        // The kernel reaches only as many servers as its registries hold.
        if (osc ? oscCount_ == kOscillSlots : meterCount_ == kMeterSlots) {
            error_ = "the model has more " + std::string(osc ? "oscilloscopes" : "meters") + " than the " +
                     std::to_string(osc ? kOscillSlots : kMeterSlots) + " the kernel can reach";
            return;
        }
        // A box shown while the server is made is about the server, not about the model text.
        const bool wasLoading = messages_.isLoading();
        messages_.loading(false);
        create(osc, kind, idBlk);
        messages_.loading(wasLoading);
    }

    void create(bool osc, LONG kind, LONG idBlk) {
        Instrument in;
        in.kind = kind;
        in.idBlk = idBlk;
        in.number = osc ? ++oscCount_ : ++meterCount_;
        if (!AtlAxWinInit()) {
            error_ = "cannot register the control host window class";
            return;
        }
        in.host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, osc ? oscWidth_ : 560,
                                  osc ? oscHeight_ : 56, nullptr, nullptr, nullptr, nullptr);
        if (!in.host) {
            error_ = "cannot create a host window";
            return;
        }
        std::u16string name = text::Utf8ToUtf16(osc ? kOscillografProgId : kMeterProgId);
        ComPtr<IUnknown> unk;
        HRESULT hr = AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), in.host, nullptr, nullptr,
                                          unk.put());
        if (SUCCEEDED(hr)) hr = unk->QueryInterface(IID_IDispatch, in.server.putVoid());
        if (FAILED(hr)) {
            error_ = std::string("cannot create ") + (osc ? kOscillografProgId : kMeterProgId) + " (" +
                     hresultText(hr) + ") " + CoLastLoadError();
            DestroyWindow(in.host);
            return;
        }
        PumpMessages();  // the control's own start-up messages
        if (osc) in.demonstration = readSamples(in.server.get(), readScope(in.server.get()));
        list_.push_back(std::move(in));
    }

    MessageWatcher& messages_;
    int oscWidth_, oscHeight_;
    int oscCount_ = 0, meterCount_ = 0;
    std::vector<Instrument> list_;
    std::string error_;
    ComPtr<IDispatch> handler_;
};

HRESULT call(IDispatch* target, const char* name, std::vector<VARIANT> args = {}) {
    HRESULT hr = DispInvokeByName(target, name, DISPATCH_METHOD, std::move(args), nullptr);
    if (FAILED(hr)) fail(std::string(name) + " failed (" + hresultText(hr) + ")");
    return hr;
}

std::optional<double> readDouble(IDispatch* target, const char* name, std::vector<VARIANT> args = {}) {
    CComVariant v;
    if (FAILED(DispInvokeByName(target, name, DISPATCH_PROPERTYGET, std::move(args), &v)) ||
        FAILED(v.changeType(VT_R8)))
        return std::nullopt;
    return v.dblVal;
}

LONG readLong(IDispatch* target, const char* name) {
    std::optional<double> v = readDouble(target, name);
    return v ? static_cast<LONG>(*v) : -1;
}

LONG readVersion(IDispatch* kernel) { return readLong(kernel, "Version"); }

// ---- options ------------------------------------------------------------------------------

struct BlockOutput {
    LONG idBlk;
    SHORT output;
};

struct Options {
    std::string model;  // empty: the ramp
    fs::path out = ".";
    std::vector<BlockOutput> prints;
    double timeoutSeconds = 600;
    int width = 640, height = 400;
};

bool parseLong(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Returns 0 to go on, otherwise the exit code (the text has been printed).
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                fail("option " + a + " needs a value\n" + kUsage);
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "-o" || a == "--out") {
            if (!value(v)) return 2;
            if (v.empty()) {
                fail("the output folder name is empty");
                return 2;
            }
            o.out = v;
        } else if (a == "-p" || a == "--print") {
            if (!value(v)) return 2;
            std::string blk = v, outp = "1";
            if (size_t c = v.find(':'); c != std::string::npos) {
                blk = v.substr(0, c);
                outp = v.substr(c + 1);
            }
            long b, k;
            if (!parseLong(blk, 1, LONG_MAX, b) || !parseLong(outp, 1, SHRT_MAX, k)) {
                fail("--print takes BLOCK or BLOCK:OUTPUT with positive numbers, not '" + v + "'");
                return 2;
            }
            o.prints.push_back({static_cast<LONG>(b), static_cast<SHORT>(k)});
        } else if (a == "-t" || a == "--timeout") {
            if (!value(v)) return 2;
            char* end = nullptr;
            double s = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(s > 0) || s > 1e6) {
                fail("--timeout takes a number of seconds, not '" + v + "'");
                return 2;
            }
            o.timeoutSeconds = s;
        } else if (a == "-s" || a == "--size") {
            if (!value(v)) return 2;
            size_t x = v.find('x');
            long w, h;
            if (x == std::string::npos || !parseLong(v.substr(0, x), 160, 4096, w) ||
                !parseLong(v.substr(x + 1), 100, 4096, h)) {
                fail("--size takes WIDTHxHEIGHT between 160x100 and 4096x4096, not '" + v + "'");
                return 2;
            }
            o.width = static_cast<int>(w);
            o.height = static_cast<int>(h);
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a + "\n" + kUsage);
            return 2;
        } else if (o.model.empty()) {
            o.model = a;
        } else {
            fail("only one model can be run at a time ('" + o.model + "' and '" + a + "')");
            return 2;
        }
    }
    return 0;
}

// Reads the model text; false with the reason printed.
bool readModel(const std::string& path, std::string& text) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        fail("model file " + path + " does not exist");
        return false;
    }
    if (!fs::is_regular_file(st)) {
        fail(path + " is not a file");
        return false;
    }
    std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kMaxModelBytes) {
        fail(path + " is too large for a model text (" + std::to_string(size) + " bytes)");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        fail("cannot read " + path);
        return false;
    }
    text = s.str();
    return true;
}

// Makes the output folder and proves it writable before anything runs.
bool prepareOutput(const fs::path& out) {
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out)) {
        fail("cannot create the output folder " + out.string() + (ec ? ": " + ec.message() : ""));
        return false;
    }
    fs::path probe = out / ".tolmaro-run-probe";
    {
        std::ofstream f(probe);
        if (!f) {
            fail("cannot write into the output folder " + out.string() + ": " + std::strerror(errno));
            return false;
        }
    }
    fs::remove(probe, ec);
    return true;
}

// ---- outputs -----------------------------------------------------------------------------

Scope readScope(IDispatch* osc) {
    Scope s;
    s.count = readLong(osc, "SampleCount");
    s.capacity = readLong(osc, "SampleCapacity");
    s.width = readLong(osc, "SampleWidth");
    s.layout = readLong(osc, "SampleLayout");
    return s;
}

std::string csvHeader(const Scope& s) {
    std::string h;
    auto col = [&](const std::string& name) { h += (h.empty() ? "" : ",") + name; };
    if (s.layout == 3) {
        for (LONG c = 1; 2 * c <= s.width; ++c) {
            col("x" + std::to_string(c));
            col("y" + std::to_string(c));
        }
    } else {
        col(s.layout == 1 ? "t" : "x");
        for (LONG c = 1; c < s.width; ++c) col("y" + std::to_string(c));
    }
    return h;
}

// The stored samples, row by row (count x width values); a value that cannot be read is NaN.
std::vector<double> readSamples(IDispatch* osc, const Scope& s) {
    std::vector<double> values;
    for (LONG i = 0; i < s.count; ++i)
        for (LONG k = 0; k < s.width; ++k) {
            std::optional<double> v =
                readDouble(osc, "Sample", {CComVariant(LONG{i}), CComVariant(static_cast<SHORT>(k))});
            values.push_back(v ? *v : std::nan(""));
        }
    return values;
}

// True when the oscilloscope holds a sample that the run gave it: its buffers were started
// afresh by a block (which leaves no demonstration sample behind) and took at least one.
bool tookSamplesFromRun(const Instrument& in, const Scope& s, const std::vector<double>& samples) {
    if (s.count == 0) return false;
    if (samples.size() != in.demonstration.size()) return true;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::bit_cast<std::uint64_t>(samples[i]) != std::bit_cast<std::uint64_t>(in.demonstration[i])) return true;
    return false;
}

// The oscilloscope's samples, one row per sample; false with the reason printed.
bool writeCsv(const fs::path& path, const Scope& s, const std::vector<double>& samples) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        fail("cannot write " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    f << csvHeader(s) << '\n';
    char buf[32];
    for (LONG i = 0; i < s.count; ++i) {
        for (LONG k = 0; k < s.width; ++k) {
            std::snprintf(buf, sizeof buf, "%.12g", samples[static_cast<std::size_t>(i * s.width + k)]);
            if (k) f << ',';
            f << buf;
        }
        f << '\n';
    }
    f.flush();
    if (!f) {
        fail("writing " + path.string() + " failed");
        return false;
    }
    return true;
}

// Repaints the control whole (the run drew its newest segments straight into the window) and
// writes the host window with it as PNG.
bool writePng(const Instrument& in, const fs::path& path) {
    ComPtr<IUnknown> unk;
    ComPtr<IWindowedControl> wc;
    if (SUCCEEDED(AtlAxGetControl(in.host, unk.put())) &&
        SUCCEEDED(unk->QueryInterface(IID_IWindowedControl, wc.putVoid())))
        if (HWND w = wc->GetControlWindow()) InvalidateRect(w, nullptr, TRUE);
    PumpMessages();
    if (!SaveWindowPng(in.host, path.c_str())) {
        fail("cannot write " + path.string());
        return false;
    }
    return true;
}

// The progress line: shown on a terminal once a run takes longer than a moment.
class Progress {
public:
    explicit Progress(bool on) : on_(on), start_(std::chrono::steady_clock::now()) {}
    void update(std::vector<Instrument>& list) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        double elapsed = std::chrono::duration<double>(now - start_).count();
        if (elapsed < 0.5 || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        std::string line = "  running " + fixed(elapsed, 1) + " s";
        for (Instrument& i : list) {
            if (i.kind != kOscillographBlock) continue;
            Scope s = readScope(i.server.get());
            if (s.capacity > 0) {
                line += ", osc" + std::to_string(i.number) + " " + std::to_string(s.count) + "/" +
                        std::to_string(s.capacity) + " samples (" +
                        std::to_string(static_cast<int>(100.0 * s.count / s.capacity)) + "%)";
                if (s.layout == 1 && s.count > 0)
                    if (auto t = readDouble(i.server.get(), "Sample", {CComVariant(LONG{s.count - 1}), CComVariant(SHORT{0})}))
                        line += ", t = " + fixed(*t, 3);
            }
            break;
        }
        std::printf("\r%s\033[K", line.c_str());
        std::fflush(stdout);
        shown_ = true;
    }
    void clear() {
        if (!shown_) return;
        std::printf("\r\033[K");
        std::fflush(stdout);
        shown_ = false;
    }

private:
    static std::string fixed(double v, int digits) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.*f", digits, v);
        return buf;
    }
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// Exit codes, one table: the usage text and the README show the same.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;  // the model, the kernel or an output failed
constexpr int kExitCutShort = 3;  // a time limit or a signal stopped the run; what it took is written

// SIGINT or SIGTERM, once: the run is stopped and written. A second one ends the program at once.
std::atomic<int> gSignal{0};

extern "C" void onStopSignal(int sig) { gSignal.store(sig); }

void catchStopSignals() {
    struct sigaction a {};
    a.sa_handler = onStopSignal;
    a.sa_flags = SA_RESETHAND;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

using Clock = std::chrono::steady_clock;

// Dispatches this thread's pending messages, but no longer than until `deadline` or a stop
// signal: a server repainting at every step keeps the queue full for as long as the run lasts.
void pumpUntil(Clock::time_point deadline) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessage(&m);
        if (gSignal.load() || Clock::now() >= deadline) return;
    }
}

// The blocks the host records ahead of the model for -p: block 1 is a constant 1, and block
// 1 + i a sample-and-hold strobed by it, reading the i-th printed output. A sample-and-hold
// takes its input at the first stage of every step, where the oscilloscope takes its sample,
// so after the run it holds the value at the last step's time and not that of a later stage.
class Samplers {
public:
    explicit Samplers(std::vector<BlockOutput> prints) : prints_(std::move(prints)) {}
    // How many blocks come before the model's own: its ids are shifted by this.
    LONG offset() const { return prints_.empty() ? 0 : static_cast<LONG>(prints_.size()) + 1; }

    bool record(IDispatch* kernel) const {
        if (prints_.empty()) return true;
        if (FAILED(call(kernel, "createBlock", {CComVariant(LONG{700}), CComVariant(SHORT{0}), CComVariant(SHORT{1}),
                                                CComVariant(SHORT{1})})) ||
            FAILED(call(kernel, "setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(1.0)})))
            return false;
        for (std::size_t i = 0; i < prints_.size(); ++i)
            if (FAILED(call(kernel, "createBlock", {CComVariant(LONG{151}), CComVariant(SHORT{2}), CComVariant(SHORT{1}),
                                                    CComVariant(SHORT{1})})))
                return false;
        return true;
    }
    // After the model: the wires to the printed outputs, which exist only now.
    bool wire(IDispatch* kernel) const {
        for (std::size_t i = 0; i < prints_.size(); ++i) {
            const LONG sh = static_cast<LONG>(i) + 2;
            if (FAILED(call(kernel, "createWire", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(SHORT{1}),
                                                   CComVariant(sh)})) ||
                FAILED(call(kernel, "createWire", {CComVariant(offset() + prints_[i].idBlk), CComVariant(prints_[i].output),
                                                   CComVariant(SHORT{2}), CComVariant(sh)})))
                return false;
        }
        return true;
    }
    // Prints every value; false when one cannot be read.
    bool print(IDispatch* kernel) const {
        bool ok = true;
        for (std::size_t i = 0; i < prints_.size(); ++i) {
            const BlockOutput& p = prints_[i];
            auto v = readDouble(kernel, "getBlkState", {CComVariant(static_cast<LONG>(i) + 2), CComVariant(SHORT{1})});
            if (v)
                std::printf("block %d output %d = %.12g\n", static_cast<int>(p.idBlk), static_cast<int>(p.output), *v);
            else {
                fail("block " + std::to_string(p.idBlk) + " output " + std::to_string(p.output) + " cannot be read");
                ok = false;
            }
        }
        return ok;
    }

private:
    std::vector<BlockOutput> prints_;
};

// Why the run stopped.
enum class RunEnd { Ended, TimedOut, Interrupted };

// Runs the windows' messages until the run ends, the time limit passes or a stop signal comes;
// a run stopped early is broken off, so that what the servers hold no longer changes.
RunEnd runToEnd(IDispatch* kernel, StageWatcher& watcher, Instruments& instruments, double timeoutSeconds) {
    Progress progress(::isatty(STDOUT_FILENO) == 1);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    RunEnd end = RunEnd::Ended;
    for (;;) {
        pumpUntil(deadline);
        watcher.printStages();
        if (watcher.waitForEnd(std::chrono::milliseconds(10))) break;
        if (gSignal.load()) {
            end = RunEnd::Interrupted;
            break;
        }
        if (Clock::now() >= deadline) {
            end = RunEnd::TimedOut;
            break;
        }
        progress.update(instruments.list());
    }
    progress.clear();
    watcher.printStages();
    if (end == RunEnd::Ended) {
        PumpMessages();
        return end;
    }
    if (end == RunEnd::TimedOut)
        fail("the run did not end within " + std::to_string(static_cast<long>(timeoutSeconds)) +
             " s; stopping it (--timeout sets the limit)");
    else
        fail(std::string("stopped by ") + (gSignal.load() == SIGTERM ? "SIGTERM" : "SIGINT") + "; stopping the run");
    call(kernel, "Break");
    // The worker ends after the step in progress; the windows keep taking its drawing meanwhile.
    const auto stopDeadline = Clock::now() + std::chrono::seconds(5);
    while (!watcher.waitForEnd(std::chrono::milliseconds(10)) && Clock::now() < stopDeadline)
        pumpUntil(stopDeadline);
    watcher.printStages();
    PumpMessages();
    return end;
}

// Writes every instrument; false when a file could not be written or an oscilloscope took
// nothing from the run (its demonstration figure is not the model's data).
bool writeInstruments(Instruments& instruments, const fs::path& out, LONG offset) {
    bool ok = true;
    std::vector<std::string> meterRows;
    for (Instrument& in : instruments.list()) {
        const std::string n = std::to_string(in.number);
        const int block = static_cast<int>(in.idBlk - offset);
        if (in.kind == kOscillographBlock) {
            Scope s = readScope(in.server.get());
            std::vector<double> samples = readSamples(in.server.get(), s);
            if (!tookSamplesFromRun(in, s, samples)) {
                fail("oscilloscope " + n + " (block " + std::to_string(block) +
                     ") took no sample from the run (does the block have its parameters?); osc" + n +
                     ".png and osc" + n + ".csv are not written");
                ok = false;
                continue;
            }
            fs::path png = out / ("osc" + n + ".png"), csv = out / ("osc" + n + ".csv");
            if (!writePng(in, png) || !writeCsv(csv, s, samples)) ok = false;
            else
                std::printf("oscilloscope %s (block %d): %d samples -> %s, %s\n", n.c_str(), block,
                            static_cast<int>(s.count), png.c_str(), csv.c_str());
        } else {
            std::optional<double> v = readDouble(in.server.get(), "value");
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.12g", v ? *v : std::nan(""));
            fs::path png = out / ("meter" + n + ".png");
            if (!writePng(in, png)) ok = false;
            std::printf("meter %s (block %d) = %s -> %s\n", n.c_str(), block, buf, png.c_str());
            meterRows.push_back(n + "," + std::to_string(block) + "," + buf);
        }
    }
    if (!meterRows.empty()) {
        fs::path path = out / "meters.csv";
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << "meter,block,value\n";
        for (const std::string& r : meterRows) f << r << '\n';
        f.flush();
        if (!f) {
            fail("cannot write " + path.string());
            ok = false;
        }
    }
    if (instruments.list().empty()) std::printf("the model has no oscilloscope or meter\n");
    return ok;
}

// The class registry's own failure, said as what it is.
void reportMissingKernel(HRESULT hr) {
    if (hr == REGDB_E_READREGDB) {
        std::vector<ClassRegistration> none;
        std::string why;
        registry::Load(none, &why);
        fail("the class registry is damaged (" + hresultText(hr) + "): " + (why.empty() ? registry::Path() : why) +
             "; it is left as it is: mend or remove it");
        return;
    }
    fail(std::string(kKernelProgId) + " is not registered (" + hresultText(hr) + ", registry " + registry::Path() + ")");
}

int runHost(const Options& o) {
    std::string text;
    if (!o.model.empty() && !readModel(o.model, text)) return kExitError;
    if (!o.model.empty() && !prepareOutput(o.out)) return kExitError;

    CLSID clsid;
    HRESULT hr = findKernel(clsid);
    if (FAILED(hr)) {
        reportMissingKernel(hr);
        return kExitError;
    }
    // Declared before the kernel so that they outlive it: its release still reports a stage.
    MessageWatcher messages;
    StageWatcher watcher;
    Instruments instruments(messages, o.width, o.height);
    ComPtr<IDispatch> kernel;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, kernel.putVoid());
    if (FAILED(hr)) {
        fail(std::string("cannot create ") + kKernelProgId + " (" + hresultText(hr) + ") " + CoLastLoadError());
        return kExitError;
    }
    LONG version = readVersion(kernel.get());
    if (version < 0) {
        fail("Version could not be read");
        return kExitError;
    }
    std::printf("%s Version %d\n", kKernelProgId, static_cast<int>(version));

    if (FAILED(DispInvokeByName(kernel.get(), "onRunIn", DISPATCH_PROPERTYPUT, {CComVariant(watcher.handler())},
                                nullptr)) ||
        FAILED(DispInvokeByName(kernel.get(), "onSV_Add", DISPATCH_PROPERTYPUT,
                                {CComVariant(instruments.handler())}, nullptr))) {
        fail("the kernel does not take the event handlers");
        return kExitError;
    }
    // Declares the client version, as the drawing does.
    DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYPUT, {CComVariant(LONG{2107})}, nullptr);

    // Without a model, the ramp's single block is printed.
    std::vector<BlockOutput> prints = o.prints;
    if (o.model.empty() && prints.empty()) prints.push_back({1, 1});
    const Samplers samplers(prints);
    if (!samplers.record(kernel.get())) return kExitError;

    if (!o.model.empty()) {
        messages.loading(true);
        // The file's bytes go as they are, so that the parser decodes them by the text's own
        // declaration and refuses what is malformed. Mode 1: the model's own simulation
        // properties apply.
        CComVariant bytes;
        bytes.vt = VT_BSTR;
        bytes.bstrVal = SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
        hr = call(kernel.get(), "loadTovax", {bytes, CComVariant(SHORT{1})});
        messages.loading(false);
        if (FAILED(hr)) return kExitError;
        if (messages.loadFailed()) {
            fail("the kernel did not load " + o.model + " (see its message above)");
            return kExitError;
        }
        if (!instruments.error().empty()) {
            fail(instruments.error());
            return kExitError;
        }
    } else {
        // A ramp: out = (t - 0) * 1, from 0 to 1 by 0.01.
        const LONG ramp = samplers.offset() + 1;
        if (FAILED(call(kernel.get(), "createBlock",
                        {CComVariant(LONG{703}), CComVariant(SHORT{0}), CComVariant(SHORT{1}), CComVariant(SHORT{2})})) ||
            FAILED(call(kernel.get(), "setBlkParam", {CComVariant(ramp), CComVariant(SHORT{2}), CComVariant(1.0)})) ||
            FAILED(call(kernel.get(), "setSimProp", {CComVariant(0.0), CComVariant(1.0), CComVariant(0.01)})))
            return kExitError;
    }
    if (!samplers.wire(kernel.get())) return kExitError;

    if (FAILED(call(kernel.get(), "ReStart"))) return kExitError;
    // The servers draw and ask for repaints through this thread's windows: pump while waiting.
    const RunEnd end = runToEnd(kernel.get(), watcher, instruments, o.timeoutSeconds);

    int status = kExitOk;
    if (!samplers.print(kernel.get())) status = kExitError;

    // The statistics read-out: arm with 999999, then nine reads.
    static const char* const kStatistics[] = {"blocks", "with memory", "integrators", "registers and delays",
                                              "free variables", "constraints", "Newton size", "flow levels",
                                              "widest level"};
    DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYPUT, {CComVariant(LONG{999999})}, nullptr);
    for (const char* name : kStatistics) std::printf("  %-22s %d\n", name, static_cast<int>(readVersion(kernel.get())));
    if (samplers.offset() > 0)
        std::printf("  (%d of the blocks are the host's, holding the printed values)\n",
                    static_cast<int>(samplers.offset()));

    if (!o.model.empty() && !writeInstruments(instruments, o.out, samplers.offset())) status = kExitError;
    if (messages.boxes() > 0) {
        fail("the kernel reported " + std::to_string(messages.boxes()) + " problem(s), see above");
        status = kExitError;
    }

    kernel.reset();  // the worker ends with RunIn(7)
    watcher.printStages();
    if (end != RunEnd::Ended) {
        fail("the run was cut short: the pictures and tables hold the samples taken until then");
        status = kExitCutShort;
    }
    return status;
}

}  // namespace

// tolmaro-run [MODEL.xml] [options]: runs the model text (or, without one, a ramp out = t) from
// start to end, printing every stage the kernel reports, the model statistics and what the
// model's instruments show.
int main(int argc, char** argv) {
    Options o;
    if (int code = parseOptions(argc, argv, o)) return code < 0 ? 0 : code;
    catchStopSignals();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = runHost(o);
    CoUninitialize();
    return status;
}
