// The link templates through the whole editor: each inserted by its palette command into a
// hosted control, fed by sources and watched by oscilloscopes drawn beside it, compiled and run
// on the real kernel by the Start command. Expected values are closed forms, each with its
// tolerance; samples are read from the hosted oscilloscopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "fake_kernel.h"
#include "hosted_run.h"
#include "kernel/IQ7_Numcore.h"
#include "level_contents.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

constexpr std::int32_t kCompound = 552, kConstant = 700, kRamp = 703, kSine = 708, kScope = 805, kDlgConst = 714;
constexpr int kScopeInputs = 3;

// The run's settings: step, end and RK4 (the kernel's code for ERK44a).
void setRun(HostedPad& p, double step, double end) {
    p.pad()->setShpParam(0, 1, number(step));
    p.pad()->setShpParam(0, 3, number(end));
    p.pad()->setShpParam(0, 7, number(ERK44a));
}

// Inserts template `command` through its palette command with the menu opened at (x, y).
void insert(HostedPad& p, UINT command, int x, int y) {
    p.control->document()->storeMousePos(x, y, false);
    p.command(command);
}

// One link between a source and an oscilloscope: template `command` inserted as shape 1, the
// source `source` as shape 2 on its input 1, its first `outputs` outputs on the oscilloscope 3.
void drawLink(HostedPad& p, UINT command, std::int32_t source, int outputs = 1) {
    insert(p, command, 150, 100);
    p.add(source, 2, 10);
    p.add(kScope, 30, 10);
    p.pad()->addWire(2, 1, 1, 1);
    for (int out = 1; out <= outputs; ++out) p.pad()->addWire(1, static_cast<SHORT>(out), static_cast<SHORT>(out), 3);
}

// The number of the first shape after `from` that is a dialog constant named `name`, or 0.
std::int32_t dlgConstNamed(CModelSpace& doc, const char* name, std::int32_t from = 0) {
    for (std::int32_t n = from + 1;; ++n) {
        const CShaTemplate* s = doc.shapeByNumber(n);
        if (s == nullptr) return 0;
        if (s->m_pDesc->libId == kDlgConst && s->m_params.count > 1 && s->m_params.values[1].text != nullptr &&
            std::strcmp(s->m_params.values[1].text, name) == 0)
            return n;
    }
}

}  // namespace

// Every link template: inserted, a sine on each of its inputs, its outputs on oscilloscopes,
// started for 0.2 s at dT 10 ms. It compiles and runs without a single message box, and every
// output shows 21 finite samples, not all zero.
TEST(TemplateProof, EveryLinkTemplateCompilesAndRunsWithoutAKernelMessage) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    for (const CmpLinkTemplate& t : linkTemplates()) {
        SCOPED_TRACE(t.command);
        onStaThread(30, [&] {
            BoxRecorder boxes;
            HostedPad p;
            CModelSpace& doc = *p.control->document();
            ASSERT_NE(doc.m_pKernel, nullptr);
            insert(p, t.command, 150, 100);
            const CShaTemplate* compound = doc.shapeByNumber(1);
            ASSERT_NE(compound, nullptr);
            ASSERT_EQ(compound->m_pDesc->libId, kCompound);
            const int inputs = compound->m_inputs, outputs = compound->m_outputs;
            ASSERT_GE(outputs, 1);
            // Root shapes come first in the numbering: sources 2 .. 1 + inputs, then the scopes.
            for (int i = 1; i <= inputs; ++i) {
                p.add(kSine, 2, 2 + 5 * i);
                p.pad()->addWire(1 + i, 1, static_cast<SHORT>(i), 1);
            }
            const int scopes = (outputs + kScopeInputs - 1) / kScopeInputs;
            for (int j = 0; j < scopes; ++j) p.add(kScope, 30, 2 + 12 * j);
            for (int out = 1; out <= outputs; ++out)
                p.pad()->addWire(1, static_cast<SHORT>(out), static_cast<SHORT>((out - 1) % kScopeInputs + 1),
                                 2 + inputs + (out - 1) / kScopeInputs);
            setRun(p, 0.01, 0.2);
            p.command(cmd::SimStart);
            for (int j = 0; j < scopes; ++j) {
                const Samples s = settledSamples(p, 2 + inputs + j);
                ASSERT_EQ(s.size(), 21u) << "scope " << j + 1;
                const int shown = std::min(kScopeInputs, outputs - j * kScopeInputs);
                std::vector<bool> moved(static_cast<std::size_t>(shown) + 1, false);
                for (const auto& row : s) {
                    ASSERT_GT(static_cast<int>(row.size()), shown);
                    for (int v = 1; v <= shown; ++v) {
                        ASSERT_TRUE(std::isfinite(row[v])) << "t " << row[0];
                        if (row[v] != 0) moved[static_cast<std::size_t>(v)] = true;
                    }
                }
                // A link whose output is traced to nothing would read 0 throughout.
                for (int v = 1; v <= shown; ++v) EXPECT_TRUE(moved[static_cast<std::size_t>(v)]) << "output " << v;
            }
            EXPECT_TRUE(doc.m_bModelBuilt);
            const auto shown = boxes.texts();
            EXPECT_TRUE(shown.empty()) << shown.front();
        });
    }
}

// PI (Kp 10, Ki 100) inserted twice: the two compounds are equal shape for shape, value for
// value and wire for wire, and under one unit step both give 10 + 100 t. Then Kp of the first
// becomes 20: once the model is marked changed, the first gives 20 + 100 t, the second still
// 10 + 100 t and still holds 10.
// RK4 integrates the constant exactly: tolerance 1e-9 relative to max(1, |y|).
TEST(TemplateProof, ATemplateInsertedTwiceGivesTwoEqualIndependentCompounds) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    onStaThread(60, [] {
        HostedPad p;
        CModelSpace& doc = *p.control->document();
        ASSERT_NE(doc.m_pKernel, nullptr);
        insert(p, 32918, 150, 50);   // 1
        insert(p, 32918, 150, 200);  // 2
        p.add(kConstant, 2, 5);      // 3
        p.add(kConstant, 2, 20);     // 4
        p.add(kScope, 30, 10);       // 5
        p.pad()->addWire(3, 1, 1, 1);
        p.pad()->addWire(4, 1, 1, 2);
        p.pad()->addWire(1, 1, 1, 5);
        p.pad()->addWire(2, 1, 2, 5);

        CShaTemplate *a = doc.shapeByNumber(1), *b = doc.shapeByNumber(2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(doc.levelOf(a), nullptr);
        ASSERT_NE(doc.levelOf(a), doc.levelOf(b));
        EXPECT_TRUE(sameValues(*a, *b));
        Contents ca, cb;
        gather(doc, doc.levelOf(a), ca);
        gather(doc, doc.levelOf(b), cb);
        ASSERT_FALSE(ca.shapes.empty());
        ASSERT_EQ(ca.shapes.size(), cb.shapes.size());
        for (std::size_t k = 0; k < ca.shapes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_NE(ca.shapes[k], cb.shapes[k]);
            EXPECT_EQ(ca.shapes[k]->m_pDesc->libId, cb.shapes[k]->m_pDesc->libId);
            EXPECT_EQ(ca.shapes[k]->m_column, cb.shapes[k]->m_column);
            EXPECT_EQ(ca.shapes[k]->m_row, cb.shapes[k]->m_row);
            EXPECT_EQ(ca.shapes[k]->m_flip, cb.shapes[k]->m_flip);
            EXPECT_TRUE(sameValues(*ca.shapes[k], *cb.shapes[k]));
        }
        EXPECT_EQ(ca.wires, cb.wires);

        const std::int32_t kpA = dlgConstNamed(doc, "Kp"), kpB = dlgConstNamed(doc, "Kp", kpA);
        ASSERT_NE(kpA, 0);
        ASSERT_NE(kpB, 0);
        ASSERT_EQ(doc.shapeByNumber(kpA)->m_params.values[0].number, 10.0);
        ASSERT_EQ(doc.shapeByNumber(kpB)->m_params.values[0].number, 10.0);

        setRun(p, 0.01, 0.5);
        const auto check = [](const Samples& s, double kpA, double kpB) {
            ASSERT_EQ(s.size(), 51u);
            for (const auto& row : s) {
                const double t = row[0];
                EXPECT_NEAR(row[1], kpA + 100 * t, 1e-9 * std::max(1.0, kpA + 100 * t)) << "t " << t;
                EXPECT_NEAR(row[2], kpB + 100 * t, 1e-9 * std::max(1.0, kpB + 100 * t)) << "t " << t;
            }
        };
        check(startAndRead(p, 5), 10, 10);
        p.pad()->setShpParam(kpA, 1, number(20));
        EXPECT_EQ(doc.shapeByNumber(kpA)->m_params.values[0].number, 20.0);
        EXPECT_EQ(doc.shapeByNumber(kpB)->m_params.values[0].number, 10.0);
        // setShpParam leaves the compiled model standing, so Start only restarts it; an
        // accepted parameter dialog is what marks the model changed.
        check(startAndRead(p, 5), 10, 10);
        doc.m_bModelBuilt = false;
        check(startAndRead(p, 5), 20, 10);
    });
}

// "s-PID" (Kp 10, Ki 100, Kd 0.1) under the ramp u = t at dT 10 ms, RK4, 0 to 2 s:
// Kp t + Ki t^2 / 2 + Kd. The differentiator is a one-step lag on the input, whose error on a
// ramp falls as 0.375^n under RK4 (below 1e-40 after 100 steps); RK4 integrates the ramp
// exactly. Tolerance 1e-9 from t = 1 s on.
TEST(TemplateProof, SPidUnderARampGivesItsThreeChannels) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    onStaThread(60, [] {
        BoxRecorder boxes;
        HostedPad p;
        ASSERT_NE(p.control->document()->m_pKernel, nullptr);
        drawLink(p, 32919, kRamp);
        setRun(p, 0.01, 2);
        const Samples s = startAndRead(p, 3);
        ASSERT_EQ(s.size(), 201u);
        int checked = 0;
        for (const auto& row : s) {
            const double t = row[0];
            if (t < 1 - 1e-9) continue;
            EXPECT_NEAR(row[1], 10 * t + 100 * t * t / 2 + 0.1, 1e-9) << "t " << t;
            ++checked;
        }
        EXPECT_EQ(checked, 101);
        EXPECT_TRUE(boxes.texts().empty());
    });
}

// Linear links under a unit step at dT 1 ms (RK4), 0 to 0.2 s, against their closed-form step
// responses: the lag 1/(1 + 0.01 s), the oscillatory link (w 20, z 0.2), PI 10 + 100/s.
// Tolerance 2e-6 relative to max(1, |y|): RK4's global error on e^(-t/T) at dT/T = 0.1 is about
// (t/T) (dT/T)^4 / 120 = 8e-7 of the value at t = T.
TEST(TemplateProof, LinearLinksThroughTheEditorFollowTheirStepResponses) {
    const double zeta = 0.2, w = 20, wd = w * std::sqrt(1 - zeta * zeta);
    struct Case {
        UINT command;
        std::function<double(double)> y;
    };
    const Case cases[] = {
        {32914, [](double t) { return 1 - std::exp(-t / 0.01); }},
        {32915,
         [=](double t) {
             return 1 - std::exp(-zeta * w * t) *
                            (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
         }},
        {32918, [](double t) { return 10 + 100 * t; }},
    };
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        onStaThread(60, [&] {
            HostedPad p;
            ASSERT_NE(p.control->document()->m_pKernel, nullptr);
            drawLink(p, c.command, kConstant);
            setRun(p, 1e-3, 0.2);
            const Samples s = startAndRead(p, 3);
            ASSERT_EQ(s.size(), 201u);
            for (const auto& row : s) {
                const double t = row[0], want = c.y(t);
                ASSERT_NEAR(row[1], want, 2e-6 * std::max(1.0, std::fabs(want))) << "t " << t;
            }
        });
    }
}

// Two links whose shape is their point: "s на 1/s" is the compound and seven shapes (terminals,
// label, Summator, the step variable, 1/s, the divider) with six wires; "Фурье-фильтр" takes one
// input and gives two outputs, and its two nested moving averages each hold a "Length" of 20.
TEST(TemplateProof, TheDifferentiatorAndTheFourierFilterInsertAsTheirTemplatesLayThemDown) {
    struct Case {
        UINT command;
        std::size_t shapesInside, wiresInside;  // 0: the template's own counts, which may vary
        int inputs, outputs, lengths;
    };
    const Case cases[] = {{32912, 7, 6, 1, 1, 0}, {32931, 0, 0, 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FakeKernelRegistration reg(currentTestName(), false);
        HostedPad p;
        CModelSpace& doc = *p.control->document();
        insert(p, c.command, 150, 100);
        const auto top = shapesOf(doc.m_pRootLevel);
        ASSERT_EQ(top.size(), 1u);
        const CShaTemplate* compound = top[0];
        EXPECT_EQ(compound->m_pDesc->libId, kCompound);
        EXPECT_EQ(compound->m_inputs, c.inputs);
        EXPECT_EQ(compound->m_outputs, c.outputs);
        Contents inside;
        gather(doc, doc.levelOf(compound), inside);
        if (c.shapesInside != 0) {
            EXPECT_EQ(inside.shapes.size(), c.shapesInside);
            EXPECT_EQ(inside.wires.size(), c.wiresInside);
        }
        std::int32_t lengths = 0;
        for (std::int32_t n = dlgConstNamed(doc, "Length"); n != 0; n = dlgConstNamed(doc, "Length", n)) {
            EXPECT_EQ(doc.shapeByNumber(n)->m_params.values[0].number, 20.0);
            ++lengths;
        }
        EXPECT_EQ(lengths, c.lengths);
    }
}

// "Фурье-фильтр" on 3 sin(2 pi 50 t + 30 deg) at dT 1 ms, RK4, 0 to 0.1 s: 20 samples span one
// period, so once its window is full the filter shows amplitude 3 and phase 30 degrees exactly
// up to rounding; tolerance 1e-9 from t = 40 ms on.
TEST(TemplateProof, TheFourierFilterThroughTheEditorReturnsAmplitudeAndPhase) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    onStaThread(60, [] {
        BoxRecorder boxes;
        HostedPad p;
        ASSERT_NE(p.control->document()->m_pKernel, nullptr);
        drawLink(p, 32931, kSine, 2);
        p.pad()->setShpParam(2, 1, number(30));
        p.pad()->setShpParam(2, 2, number(50));
        p.pad()->setShpParam(2, 3, number(3));
        setRun(p, 1e-3, 0.1);
        const Samples s = startAndRead(p, 3);
        ASSERT_EQ(s.size(), 101u);
        int checked = 0;
        for (const auto& row : s) {
            if (row[0] < 0.04 - 1e-9) continue;
            EXPECT_NEAR(row[1], 3.0, 1e-9) << "t " << row[0];
            EXPECT_NEAR(row[2], 30.0, 1e-9) << "t " << row[0];
            ++checked;
        }
        EXPECT_EQ(checked, 61);
        EXPECT_TRUE(boxes.texts().empty());
    });
}
