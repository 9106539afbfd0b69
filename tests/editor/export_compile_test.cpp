// The export and the frequency-response command together with the compiler: a first-order
// lag drawn in the control and swept by the real kernel into the two Bode plots, and the
// export's round trip seen from the kernel's side (what Start sends from the original and from
// its replays).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "export_fixture.h"
#include "fake_kernel.h"
#include "hosted_run.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/win/axhost.h"
#include "platform/win/dialog.h"
#include "platform/win/msgbox.h"
#include "recording_kernel.h"
#include "shapes/InstrumentShapes.h"
#include "viz/ISV_Oscillograf.h"

using namespace exporttest;

namespace {

// A control in a popup of its own, large enough for both Bode plots.
struct BigPad {
    BigPad() {
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        AtlAxWinInit();
        host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
        RECT rc{0, 0, kWidth, kHeight};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~BigPad() {
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    BigPad(const BigPad&) = delete;
    BigPad& operator=(const BigPad&) = delete;
    IQ7_Blockpad* pad() { return control; }
    void command(UINT id) { SendMessage(window, WM_COMMAND, id, 0); }

    static constexpr int kWidth = 700;
    static constexpr int kHeight = 620;
    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};

}  // namespace

// u -> Summator (+u, -y) -> gain k -> 1/s -> y, so y' = k (u - y): H(s) = 1 / (1 + s T) with
// T = 1 / k = 0.5 s. One step of a run, then the command with the settings of a new document:
// Bode, magnitude in dB (offset 0), a logarithmic grid from 10^-1 over 4 decades at 20 points
// a decade, so 81 points with X = -1 + i / 20 and w = 10^X.
TEST(FrequencyResponseKernel, ALagSweptAsBodeFillsBothPlotsWithItsMagnitudeAndPhase) {
    FakeKernelRegistration reg("FrequencyResponseKernel.Lag", false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    withinSeconds(60, [] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            BigPad p;
            CModelSpace& doc = *p.control->document();
            ASSERT_NE(doc.m_pKernel, nullptr);
            IQ7_Blockpad* pad = p.pad();
            pad->addShape(199, 2, 2, kPlacementNotGiven, kSizeNotGiven);   // 1 ABCDInp
            pad->addShape(101, 10, 2, kPlacementNotGiven, kSizeNotGiven);  // 2 Summator
            pad->addShape(100, 18, 2, kPlacementNotGiven, kSizeNotGiven);  // 3 gain
            pad->addShape(951, 26, 2, kPlacementNotGiven, kSizeNotGiven);  // 4 1/s
            pad->addShape(899, 36, 2, kPlacementNotGiven, kSizeNotGiven);  // 5 ABCDOut
            for (auto [from, out, in, to] : {std::array<int, 4>{1, 1, 1, 2}, {2, 1, 1, 3}, {3, 1, 1, 4},
                                             {4, 1, 2, 2}, {4, 1, 1, 5}})
                pad->addWire(from, static_cast<SHORT>(out), static_cast<SHORT>(in), to);
            const double k = 2.0, T = 1 / k;
            pad->setShpParam(3, 1, vR8(k));

            // The kernel linearizes only a model a run has started: one step, then it is parked.
            p.command(cmd::SimByStep);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(p.control->simMenuState() & simmenu::Resume) && std::chrono::steady_clock::now() < until) {
                PumpMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(p.control->simMenuState() & simmenu::Resume) << "the step did not end";

            doc.m_currentPoint = {20, 80};  // the plots at cell (2, 8) and (2, 33)
            int dialogs = 0;
            std::vector<MessageBoxRequest> boxes;
            SetDialogPresenter([&](DialogSession& s) {
                ++dialogs;
                s.click(IDOK);
            });
            MessageBoxPresenter previous = SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
                boxes.push_back(r);
                return IDOK;
            });
            p.command(cmd::FrequencyResponse);
            SetDialogPresenter(nullptr);
            SetMessageBoxPresenter(previous);
            EXPECT_EQ(dialogs, 1);
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;

            std::vector<CLibSha_805*> plots;
            for (CShaTemplate* s : shapesOf(doc.m_pRootLevel))
                if (auto* plot = dynamic_cast<CLibSha_805*>(s)) plots.push_back(plot);
            ASSERT_EQ(plots.size(), 2u);
            Samples magnitude, phase;
            for (int i = 0; i < 100 && (magnitude.size() < 81 || phase.size() < 81); ++i) {
                PumpMessages();
                magnitude = hostedSamples(plots[0]->m_host.m_hWnd);
                phase = hostedSamples(plots[1]->m_host.m_hWnd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_EQ(magnitude.size(), 81u);
            ASSERT_EQ(phase.size(), 81u);

            // The linear model of a linear diagram is exact, so only rounding is left (measured
            // about 1e-14 in both).
            constexpr double kDbTolerance = 1e-9, kDegTolerance = 1e-9;
            double worstDb = 0, worstDeg = 0;
            for (std::size_t i = 0; i < magnitude.size(); ++i) {
                const double x = -1 + static_cast<double>(i) / 20;
                ASSERT_NEAR(magnitude[i][0], x, 1e-12) << i;
                ASSERT_NEAR(phase[i][0], x, 1e-12) << i;
                const double wT = std::pow(10.0, x) * T;
                const double db = -10 * std::log10(1 + wT * wT);
                const double deg = -std::atan(wT) * 180 / std::numbers::pi;
                worstDb = std::max(worstDb, std::abs(magnitude[i][1] - db));
                worstDeg = std::max(worstDeg, std::abs(phase[i][1] - deg));
            }
            EXPECT_LT(worstDb, kDbTolerance);
            EXPECT_LT(worstDeg, kDegTolerance);
            // Hand-checked points: the corner w = 1 / T = 2 (X = log10 2 is off the grid; the
            // points around it), w = 1 (X = 0, i = 20) and w = 100 (X = 2, i = 60).
            EXPECT_NEAR(magnitude[20][1], -10 * std::log10(1.25), kDbTolerance);   // -0.969 dB
            EXPECT_NEAR(phase[20][1], -std::atan(0.5) * 180 / std::numbers::pi, kDegTolerance);  // -26.57 deg
            EXPECT_NEAR(magnitude[60][1], -10 * std::log10(2501.0), kDbTolerance); // -33.98 dB
            EXPECT_NEAR(phase[60][1], -std::atan(50.0) * 180 / std::numbers::pi, kDegTolerance);  // -88.85 deg

            PumpMessages();
            const std::filesystem::path dir =
                std::filesystem::path(TOLMARO3_PATH).parent_path().parent_path() / "editor-png";
            std::filesystem::create_directories(dir);
            const std::string path = (dir / "frequency_response.png").string();
            ASSERT_TRUE(SaveWindowPng(p.window, path.c_str()));
            EXPECT_GT(std::filesystem::file_size(path), 1000u);

            // Chosen pixels of the same rendering. The curves are red on white; at the X of the
            // tick labels 0.0, 1.0 and 2.0 (columns 143, 219, 295) each plot's curve crosses at
            // the row its value has on that plot's own axis, as read from the labels:
            // magnitude 0 dB at row 108, 3.05 px per dB; phase 0 deg at row 352, 1.88 px per deg.
            HDC dc = CreateCompatibleDC(nullptr);
            HBITMAP bmp = CreateCompatibleBitmap(dc, BigPad::kWidth, BigPad::kHeight);
            HGDIOBJ old = SelectObject(dc, bmp);
            ASSERT_TRUE(PrintWindow(p.window, dc, 0));
            auto isRed = [&](int x, int y) {
                const COLORREF c = GetPixel(dc, x, y);
                return GetRValue(c) > 150 && GetGValue(c) < 100 && GetBValue(c) < 100;
            };
            // The middle of the red run in column x between rows y0 and y1, -1 without one.
            auto redRow = [&](int x, int y0, int y1) {
                int first = -1, last = -1;
                for (int y = y0; y <= y1; ++y)
                    if (isRed(x, y)) {
                        if (first < 0) first = y;
                        last = y;
                    }
                return first < 0 ? -1.0 : (first + last) / 2.0;
            };
            const struct { int column; double x; } ticks[] = {{143, 0.0}, {219, 1.0}, {295, 2.0}};
            for (const auto& t : ticks) {
                SCOPED_TRACE(t.x);
                const double wT = std::pow(10.0, t.x) * T;
                const double db = -10 * std::log10(1 + wT * wT);
                const double deg = -std::atan(wT) * 180 / std::numbers::pi;
                EXPECT_NEAR(redRow(t.column, 100, 295), 108 - 3.05 * db, 3.0);
                EXPECT_NEAR(redRow(t.column, 350, 545), 352 - 1.88 * deg, 3.0);
            }
            EXPECT_EQ(GetPixel(dc, 200, 250), RGB(255, 255, 255));  // under the magnitude curve
            EXPECT_EQ(GetPixel(dc, 300, 420), RGB(255, 255, 255));  // above the phase curve
            SelectObject(dc, old);
            DeleteObject(bmp);
            DeleteDC(dc);
        }
        CoUninitialize();
    });
}

// ---- the round trip, seen by the kernel ----

namespace {

// The shapes in the order the export numbers them (levels breadth first).
std::vector<CShaTemplate*> inExportOrder(CModelSpace& doc) {
    doc.orderSubspacesForExport();
    std::vector<CShaTemplate*> out;
    for (CSubspace* l = doc.m_pRootLevel; l != nullptr; l = l->m_pNextExported)
        for (CShaTemplate* s = l->m_pFirstShape; s != nullptr; s = s->m_pNextShape) out.push_back(s);
    return out;
}

// The server-id slot of an instrument block and the id it sent, by the block's number.
struct ServerSlot {
    short slot;
    std::int32_t id;
};
bool serverSlotOf(const CShaTemplate* s, ServerSlot& out) {
    if (auto* o = dynamic_cast<const CLibSha_805*>(s)) return out = {4, o->m_serverId}, true;
    if (auto* m = dynamic_cast<const CLibSha_806*>(s)) return out = {6, m->m_serverId}, true;
    if (auto* k = dynamic_cast<const CLibSha_750*>(s)) return out = {7, k->m_serverId}, true;
    return false;
}

std::vector<std::string> splitArgs(const std::string& call, std::string& name) {
    const std::size_t open = call.find('(');
    name = call.substr(0, open);
    std::vector<std::string> args;
    if (open == std::string::npos) return args;
    std::string rest = call.substr(open + 1, call.size() - open - 2);
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t comma = std::min(rest.find(", ", at), rest.size());
        args.push_back(rest.substr(at, comma - at));
        at = comma + 2;
    }
    return args;
}

// The model a kernel received, with block numbers (and instruments' server ids) renamed by
// `number` and `server`, as a sorted list: the run's first calls in order, then one line per
// block (with its number), wire and parameter.
std::vector<std::string> modelOf(const std::vector<std::string>& calls, const std::map<long, long>& number,
                                 const std::map<long, ServerSlot>& server) {
    auto renamed = [&](const std::string& n) {
        const auto it = number.find(std::stol(n));
        return it != number.end() ? std::to_string(it->second) : "unmatched " + n;
    };
    std::vector<std::string> head, body;
    long blocks = 0;
    for (const std::string& c : calls) {
        std::string name;
        std::vector<std::string> a = splitArgs(c, name);
        if (name == "createBlock") {
            body.push_back("block " + renamed(std::to_string(++blocks)) + " " + c);
        } else if (name == "createWire" && a.size() == 4) {
            body.push_back("wire " + renamed(a[0]) + " " + a[1] + " " + a[2] + " " + renamed(a[3]));
        } else if (name == "setBlkParam" && a.size() == 3) {
            std::string value = a[2];
            const auto it = server.find(std::stol(a[0]));
            if (it != server.end() && std::to_string(it->second.slot) == a[1]) value = std::to_string(it->second.id);
            body.push_back("param " + renamed(a[0]) + " " + a[1] + " " + value);
        } else {
            head.push_back(c);
        }
    }
    std::sort(body.begin(), body.end());
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

}  // namespace

namespace {

// A built by a script in creation order, B the replay of A's export, C the replay of B's.
// Start on A and on B sends the same model once A's block numbers are matched to B's through
// the shapes at the same place in the export; B and C, both replays, send identical calls.
// Returns how many blocks have another number in B than in A.
long checkKernelRoundTrip(const std::function<void(Ctl&)>& build) {
    RecordingKernel ka, kb, kc;
    Ctl a;
    build(a);
    Recorder fromA(a.unknown());
    a.command(cmd::ComExport);
    fromA.unadvise();
    Ctl b;
    b.replay(fromA.events);
    Recorder fromB(b.unknown());
    b.command(cmd::ComExport);
    fromB.unadvise();
    Ctl c;
    c.replay(fromB.events);

    // A's shapes in export order, paired with B's (the replay's order is the export's).
    const std::vector<CShaTemplate*> shapesA = inExportOrder(a.doc()), shapesB = inExportOrder(b.doc());
    EXPECT_EQ(shapesA.size(), shapesB.size());
    if (shapesA.size() != shapesB.size()) return 0;

    for (auto [ctl, kernel] : {std::pair{&a, &ka}, {&b, &kb}, {&c, &kc}}) {
        ctl->doc().m_pKernel = kernel;
        ctl->command(cmd::SimStart);
        ctl->doc().m_pKernel = nullptr;
    }
    EXPECT_FALSE(ka.only("createBlock").empty());

    std::map<long, long> aToB, same;
    std::map<long, ServerSlot> serverA, serverB;
    long moved = 0;
    for (std::size_t i = 0; i < shapesA.size(); ++i) {
        EXPECT_EQ(shapesA[i]->m_pDesc->libId, shapesB[i]->m_pDesc->libId) << i;
        if (!(shapesA[i]->m_params.flags & shaflag::KernelBlock)) continue;
        const long na = shapesA[i]->m_blockNumber, nb = shapesB[i]->m_blockNumber;
        aToB[na] = nb;
        same[nb] = nb;
        moved += na != nb;
        ServerSlot sa{}, sb{};
        if (serverSlotOf(shapesA[i], sa) && serverSlotOf(shapesB[i], sb)) {
            serverA[na] = {sa.slot, sb.id};  // A's server id stands for B's
            serverB[nb] = sb;
        }
    }
    EXPECT_EQ(aToB.size(), ka.only("createBlock").size());
    EXPECT_EQ(modelOf(ka.calls, aToB, serverA), modelOf(kb.calls, same, serverB));
    EXPECT_EQ(kb.calls, kc.calls);
    return moved;
}

}  // namespace

TEST(ExportRoundTrip, TheKernelGetsTheSameModelFromRandomDiagramsAndFromTheirReplays) {
    FakeKernelRegistration reg(testName(), false);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        checkKernelRoundTrip([&](Ctl& a) { buildRandom(a, rng); });
    }
}

// A compound X at the root holding a gain and a compound Y, then a compound Z at the root:
// created root, X, Y, Z, exported root, X, Z, Y, so the blocks in Y and Z change numbers.
TEST(ExportRoundTrip, TheKernelGetsTheSameModelWhenTheReplayNumbersTheBlocksAnotherWay) {
    FakeKernelRegistration reg(testName(), false);
    const long moved = checkKernelRoundTrip([](Ctl& a) {
        IQ7_Blockpad* pad = a.pad();
        auto shape = [&](LONG id, LONG column, LONG row) {
            pad->addShape(id, column, row, kAddShapeWord1Default, kAddShapeWord2Default);
        };
        // Numbered level by level in creation order: root X 1, Z 2; in X the gain 3 and Y 4;
        // in Y 1/s 5 and a constant 6; in Z a constant 7 and a function 8.
        shape(552, 2, 2);    // X
        shape(0, 0, 0);      // into X
        shape(100, 4, 4);    // the gain
        shape(552, 12, 4);   // Y
        shape(0, 0, 0);      // into Y
        shape(951, 4, 4);
        shape(700, 4, 12);
        pad->setShpParam(0, 0, vI4(0));  // back to the root
        shape(552, 2, 12);   // Z
        for (int k = 0; k < 3; ++k) shape(0, 0, 0);  // X, Y, then Z
        shape(700, 4, 4);
        shape(128, 12, 4);
        ASSERT_EQ(a.doc().shapeByNumber(8)->m_pDesc->libId, 128);
        ASSERT_EQ(a.doc().shapeByNumber(5)->m_pDesc->libId, 951);
        pad->addWire(6, 1, 1, 5);
        pad->addWire(7, 1, 1, 8);
        pad->setShpParam(3, 1, vR8(-3.5));
        pad->setShpParam(6, 1, vR8(0.25));
        pad->setShpParam(7, 1, vR8(8));
    });
    EXPECT_GT(moved, 0);
}
