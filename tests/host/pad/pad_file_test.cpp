// The editor host's diagram file: its text read and written, a control's export saved and
// loaded again to the same text, damaged files refused by line, failed writes that keep the
// old file, and the examples run to their closed forms.
#include "host/pad/PadFile.h"

#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"
#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Both ids travel as the wParam of WM_COMMAND to the control's window. The export is sent, so its
// result can be read as soon as the call returns; the start is posted and takes effect only while
// messages are pumped.
constexpr UINT kComExport = 32779;
constexpr UINT kSimStart = 32786;

// A failed read is recorded as a test failure but does not stop the caller, which goes on with
// whatever text was read.
std::string slurp(const fs::path& p) {
    std::string s, e;
    EXPECT_TRUE(pad::readFile(p.string(), s, e)) << e;
    return s;
}

// The process id keeps test processes running at the same time out of each other's files. An
// existing folder is no error, so this may be called repeatedly.
fs::path scratch() {
    const fs::path d = fs::temp_directory_path() / ("tolmaro-pad-test-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// ---- the text ----

TEST(PadFileText, DamagedFilesNameTheLineAndTheReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"begin\nshape 700 2 2 0 0\nblock 1\nend 1\n", "line 3: unknown line 'block'"},
        {"begin\nshape 700 2 x 0 0\nend 1\n", "line 2: bad number 'x'"},
        {"begin\nshape 700 2 2.5 0 0\nend 1\n", "line 2: bad number '2.5'"},
        {"begin\nshape 700 2 2 0 99999999999\nend 1\n", "line 2: bad number '99999999999'"},
        {"begin\nshape 700 2 2 0 0\nwire 1 70000 1 1\nend 1\n", "line 3: bad number '70000'"},
        {"begin\nparam 0 1 r8 0,01\nend 0\n", "line 2: bad number '0,01'"},
        {"begin\nparam 1 1 str \"open\nend 0\n", "line 2: unterminated text"},
        {"begin\nparam 1 1 str \"a\\tb\"\nend 0\n", "line 2: unknown escape \\t in a text"},
        {"begin\nparam 1 1 str plain\nend 0\n", "line 2: a text value must be in quotes"},
        {"begin\nparam 1 1 i8 3\nend 0\n", "line 2: unknown value type 'i8' (i4, r8 or str)"},
        {"begin\nwire 1 1 1\nend 0\n", "line 2: 'wire' takes 4 values, not 3"},
        {"shape 700 2 2 0 0\n", "line 1: the file must start with 'begin', not 'shape'"},
        {"begin\nshape 700 2 2 0 0\n", "line 3: the file ends without its 'end' line"},
        {"begin\nshape 700 2 2 0 0\nend 2\n", "line 3: the end line counts 2 shapes, the file has 1"},
        {"begin\nend 0\nshape 700 2 2 0 0\n", "line 3: 'shape' after the end line"},
        {"", "the file is empty: it must start with 'begin'"},
    };
    for (const Case& c : cases) {
        pad::Diagram d;
        std::string error;
        EXPECT_FALSE(pad::parse(c.text, d, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(PadFileText, ValuesReadBackAsWritten) {
    pad::Diagram d;
    std::string error;
    // The text must already be in the exact form the writer produces, because it is compared whole
    // at the end. Three shape lines stand against "end 2": the all-zero shape takes an event of
    // its own but is not counted.
    const std::string text =
        "begin\n"
        "shape 700 2 3 -256 -2147483648\n"
        "shape 0 0 0 0 0\n"
        "shape 951 5 6 -256 -2147483648\n"
        "wire 1 1 2 2\n"
        "param 0 1 r8 0.1\n"
        "param 0 9 r8 1e-07\n"
        "param 1 1 r8 -0.30000000000000004\n"
        "param 1 2 i4 -7\n"
        "param 2 1 str \"Напряжение \\\"U\\\"\\nC:\\\\tmp\"\n"
        "end 2\n";
    ASSERT_TRUE(pad::parse(text, d, error)) << error;
    // Events keep file order: 0 to 2 are the shapes, 3 is the wire and 4 to 8 are the parameters.
    ASSERT_EQ(d.events.size(), 9u);
    EXPECT_EQ(d.events[0].word[4], INT32_MIN);
    EXPECT_EQ(d.events[4].real, 0.1);
    EXPECT_EQ(d.events[5].real, 1e-7);
    // The reals are compared exactly on purpose. 0.1 + 0.2 is 0.30000000000000004 as a double, so
    // a writer that rounded to fewer digits would read back a different value.
    EXPECT_EQ(d.events[6].real, -(0.1 + 0.2));
    EXPECT_EQ(d.events[7].integer, -7);
    EXPECT_EQ(d.events[8].text, "Напряжение \"U\"\nC:\\tmp");
    EXPECT_EQ(pad::format(d), text);
}

// ---- files ----

// Root may write anywhere, so the write is made to fail by a folder standing where the
// temporary file goes.
TEST(PadFileWrite, AFailedWriteSaysSoInABoxAndKeepsTheOldFile) {
    const fs::path file = scratch() / "kept.pad";
    std::string error;
    ASSERT_TRUE(pad::writeFile(file.string(), "begin\nend 0\n", error)) << error;
    // This must be the very name the writer gives its temporary file: the target path, ".tmp" and
    // the process id. With any other name the save would succeed and the test would prove nothing.
    const fs::path blocker = file.string() + ".tmp" + std::to_string(::getpid());
    fs::create_directories(blocker);
    std::vector<std::string> boxes;
    // The presenter takes the place of a real box, so nobody has to press a button; it records the
    // text and answers with the default one.
    SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return DefaultMessageBoxButton(r.type);
    });
    pad::Diagram d;
    d.events.push_back(pad::Event{});
    d.events.back().word[0] = 700;
    d.shapes = 1;
    EXPECT_FALSE(pad::save(file.string(), d, nullptr));
    // The presenter holds a reference to the local list of boxes, so it has to be taken out before
    // that list goes away.
    SetMessageBoxPresenter({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("kept.pad"), std::string::npos) << boxes[0];
    EXPECT_EQ(slurp(file), "begin\nend 0\n");
    // With the folder gone the same save must succeed, which shows that the blocked temporary name
    // was the cause of the failure.
    fs::remove(blocker);
    EXPECT_TRUE(pad::save(file.string(), d, nullptr));
    EXPECT_EQ(slurp(file), "begin\nshape 700 0 0 0 0\nend 1\n");
    EXPECT_FALSE(fs::exists(blocker));
}

// ---- with the real libraries ----

bool registerLibrary(const char* path) {
    // RTLD_NOW resolves every symbol here, so a library with a missing one is refused at once
    // instead of failing in a later call. The handle is not closed, so the library stays loaded.
    void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    return reg != nullptr && SUCCEEDED(reg());
}

void pump(int ms) {
    // The division drops the remainder: 100 ms makes 10 rounds, and anything under 10 ms pumps
    // nothing.
    for (int i = 0; i < ms / 10; ++i) {
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The editor control created by its ProgID in a headless window of the test's thread.
struct HostedPad {
    // Fatal assertions cannot be used in a constructor, so failures are only recorded. If the
    // creation fails, the control pointer stays null.
    HostedPad() {
        EXPECT_TRUE(AtlAxWinInit());
        holder = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                 nullptr);
        const std::u16string name = u"Tolmaro3.Q7_Blockpad.1";
        ComPtr<IUnknown> unk;
        EXPECT_EQ(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), holder, nullptr, nullptr, unk.put()),
                  S_OK)
            << CoLastLoadError();
        if (unk) {
            unk->QueryInterface(IID_IDispatch, control.putVoid());
            EXPECT_TRUE(sink.advise(unk.get()));
        }
        PumpMessages();
    }
    ~HostedPad() {
        // The sink is disconnected first, while the control still exists; then the reference is
        // released and the window destroyed. The last pump handles messages this leaves in the
        // queue.
        sink.unadvise();
        control.reset();
        DestroyWindow(holder);
        PumpMessages();
    }
    HWND window() const { return GetWindow(holder, GW_CHILD); }
    void command(UINT id) { SendMessage(window(), WM_COMMAND, id, 0); }
    // Loads a file's text; false with the reason.
    bool load(const std::string& text, std::string& error) {
        pad::Diagram d;
        if (!pad::parse(text, d, error) || !pad::replay(control.get(), d, error)) return false;
        // Clearing the last result first means that an export which delivers nothing is checked as
        // an empty diagram, not as the one from an earlier load.
        built = pad::Diagram{};
        command(kComExport);
        return pad::checkBuilt(d, built, error);
    }
    std::string exported() {
        // An empty result therefore means that no export arrived.
        saved.clear();
        command(kComExport);
        return saved;
    }
    // The oscilloscopes hosted in the control's child windows.
    std::vector<ComPtr<IDispatch>> scopes() {
        std::vector<ComPtr<IDispatch>> out;
        for (HWND c = GetWindow(window(), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            ComPtr<IUnknown> unk;
            ComPtr<IDispatch> d;
            // Child windows that host no control, or one without IDispatch, are skipped.
            if (SUCCEEDED(AtlAxGetControl(c, unk.put())) && unk && SUCCEEDED(unk->QueryInterface(IID_IDispatch, d.putVoid())))
                out.push_back(std::move(d));
        }
        return out;
    }

    HWND holder = nullptr;
    ComPtr<IDispatch> control;
    std::string saved;
    pad::Diagram built;
    // The callback writes through this, so the object must stay where it was built. The sink is
    // declared after the two members it fills and so is destroyed before them.
    pad::ExportSink sink{[this](const pad::Diagram& d) {
        saved = pad::format(d);
        built = d;
    }};
};

LONG sampleCount(IDispatch* osc) {
    CComVariant r;
    // A failure gives -1, which the waiting loop treats like 0: not yet a result.
    if (FAILED(DispInvokeByName(osc, "SampleCount", DISPATCH_PROPERTYGET, {}, &r)) || FAILED(r.changeType(VT_I4))) return -1;
    return r.lVal;
}

double sample(IDispatch* osc, LONG i, LONG column) {
    CComVariant r;
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = b.vt = VT_I4;
    a.lVal = i;
    b.lVal = column;
    // A failed call gives NAN, which no nearness check accepts, so the error cannot pass as a
    // sample.
    if (FAILED(DispInvokeByName(osc, "Sample", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {a, b}, &r)) ||
        FAILED(r.changeType(VT_R8)))
        return NAN;
    return r.dblVal;
}

class PadWithLibraries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
        ASSERT_TRUE(registerLibrary(TOLMARO3_PATH));
    }
    // S_OK exactly: S_FALSE would mean that COM was already initialized on this thread, left over
    // from elsewhere.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(PadWithLibraries, ASavedDiagramLoadsAndSavesToTheSameText) {
    for (const char* example : {"lag.pad", "rc-circuit.pad"}) {
        std::string first, error;
        {
            // The inner scope destroys the first editor before the second exists, so only the text
            // carries the diagram over.
            HostedPad p;
            ASSERT_TRUE(p.load(slurp(fs::path(EXAMPLES_DIR) / example), error)) << example << ": " << error;
            first = p.exported();
        }
        ASSERT_FALSE(first.empty());
        // The whole drawing is in the saved text, settings and parameters with it.
        EXPECT_EQ(first.rfind("begin\nshape ", 0), 0u) << first;
        EXPECT_NE(first.find("param 0 7 i4 7\n"), std::string::npos) << first;
        HostedPad again;
        ASSERT_TRUE(again.load(first, error)) << error;
        EXPECT_EQ(again.exported(), first) << example;
    }
}

// The control answers a shape it cannot build without an error; the export after the replay
// finds it missing, by the line it stands on (blank lines counted).
TEST_F(PadWithLibraries, AShapeTheControlCannotBuildNamesItsLine) {
    const char* cases[][2] = {
        {"begin\nshape 700 2 2 -256 -2147483648\n\nshape 3000 1 1 0 0\nend 2\n", "line 4: the editor has no shape 3000"},
        {"begin\nshape 700 1073741824 1 0 0\nshape 951 2 2 0 0\nend 2\n", "line 2: the editor has no shape 700"},
    };
    for (const auto& c : cases) {
        HostedPad p;
        std::string error;
        EXPECT_FALSE(p.load(c[0], error)) << c[0];
        // Only the beginning of the message is compared; it may go on after the shape's number.
        EXPECT_EQ(error.rfind(c[1], 0), 0u) << error;
    }
}

// Each example started with the Start command: the oscilloscope's last sample is the closed
// form at the end time.
TEST_F(PadWithLibraries, TheExamplesRunToTheirClosedForms) {
    struct Case {
        const char* file;
        double end;
        double (*closed)(double t);
    };
    const Case cases[] = {
        // 1 into the lag y' = 1 - y: y = 1 - e^-t.
        {"lag.pad", 5, [](double t) { return 1 - std::exp(-t); }},
        // 10 V onto 1 kOhm and 100 uF: the charging current 10 mA e^(-t / 0.1 s).
        {"rc-circuit.pad", 0.5, [](double t) { return 0.01 * std::exp(-t / 0.1); }},
    };
    for (const Case& c : cases) {
        HostedPad p;
        std::string error;
        ASSERT_TRUE(p.load(slurp(fs::path(EXAMPLES_DIR) / c.file), error)) << c.file << ": " << error;
        auto scopes = p.scopes();
        ASSERT_EQ(scopes.size(), 1u) << c.file;
        // A borrowed pointer: the vector above holds the reference for the rest of the round.
        IDispatch* osc = scopes[0].get();
        PostMessage(p.window(), WM_COMMAND, kSimStart, 0);
        // Until the count stays the same, not 0, 100 ms apart; 20 s at most.
        LONG last = 0, now = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pump(100);
            now = sampleCount(osc);
            // Since the last count starts at 0, the first positive reading cannot end the wait: 0,
            // 40, 90, 90 stops at the fourth.
            if (now > 0 && now == last) break;
            last = now;
        }
        ASSERT_GT(now, 10) << c.file;
        // Samples count from 0, so the last is one below the count. Column 0 is the time and
        // column 1 the recorded value.
        const double t = sample(osc, now - 1, 0);
        // This also catches a wait that ended too early, since the last sample would then lie
        // before the end time.
        EXPECT_NEAR(t, c.end, 1e-9) << c.file;
        // The closed form is taken at the time read back. For the lag at t = 5 it is 1 - e^-5,
        // about 0.993262; for the circuit at 0.5 s it is 0.01 e^-5, about 6.74e-5.
        EXPECT_NEAR(sample(osc, now - 1, 1), c.closed(t), 1e-6) << c.file;
    }
}

}  // namespace
