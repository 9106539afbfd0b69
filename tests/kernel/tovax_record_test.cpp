// The model text loader's second half: checked tables recorded into an engine.
#include "kernel/SimEngine.h"
#include "kernel/TovaxLoader.h"
#include "message_log.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using BlockRec = std::tuple<unsigned, int, int, int, int>;  // idBlk, libId, amntInp, amntOut, amntPrm
using WireRec = std::tuple<int, int, int, int>;             // O_idBlk, indexOut, indexInp, I_idBlk
using ParamRec = std::tuple<int, int, double>;              // idBlk, indexPrm, value
using SvAdd = std::pair<int, int>;                          // ID_LIB, idBlk

// Follows the list from its head, so the vector also fixes the order of recording. Inputs come
// before outputs in these tuples.
std::vector<BlockRec> BlockRecords(const CSimEngine& e) {
    std::vector<BlockRec> v;
    for (const BlockRecord* b = e.blockRecordHead; b; b = b->next)
        v.emplace_back(b->idBlk, b->libId, b->amntInp, b->amntOut, b->amntPrm);
    return v;
}
// A tuple reads from source to target: {1, 1, 1, 2} joins output 1 of block 1 to input 1 of block
// 2.
std::vector<WireRec> WireRecords(const CSimEngine& e) {
    std::vector<WireRec> v;
    for (const WireRecord* w = e.wireRecordHead; w; w = w->next) v.emplace_back(w->O_idBlk, w->indexOut, w->indexInp, w->I_idBlk);
    return v;
}
// Parameter places count from 1 within their block, so {2, 1, 3.0} is the first parameter of block
// 2.
std::vector<ParamRec> ParamRecords(const CSimEngine& e) {
    std::vector<ParamRec> v;
    for (const ParamRecord* p = e.paramRecordHead; p; p = p->next) v.emplace_back(p->idBlk, p->indexPrm, p->value);
    return v;
}

// const -> gain -> Oscillograph, with the settings start 0.5, step 0.02, end 3, run mode 2,
// DIRK11 (an implicit method: no integrator, so Euler), RadHz False, seed 17.
const char* kChain =
    "<Tovax><block name=\"model\">"
    "<simproperties a=\"0.5\" b=\"0.02\" c=\"3\" d=\"2\" e=\"\" f=\"\" g=\"DIRK11\" h=\"\" i=\"False\" j=\"17\"/>"
    "<space>"
    "<block name=\"const\"><output><wire idref=\"g1\"/></output><param value=\"2\" name=\"Value\"/></block>"
    "<block name=\"gain\"><input id=\"g1\"/><output><wire idref=\"o1\"/></output><param value=\"3\" name=\"K\"/></block>"
    "<block name=\"Oscillograph\"><input id=\"o1\"/></block>"
    "</space></block></Tovax>";

// The mode given here is 0, but the tables carry the settings all the same; whether they reach the
// engine is decided by the mode later passed to RecordTovaxTables. If reading fails, the failure
// is reported and empty tables are returned, so the caller does not dereference an empty result.
TovaxTables ChainTables() {
    std::string error;
    auto t = ReadTovaxTables(kChain, 0, &error);
    EXPECT_TRUE(t) << error;
    return t ? *t : TovaxTables{};
}

// The fourth argument says whether settings may be changed; with mode 0 it has no effect on this
// test. The callback is expected once, for the Oscillograph, with its library id and the id the
// engine gave it.
TEST(TovaxRecord, RecordsTheChainAsTheIndividualCallsWould) {
    CSimEngine engine;
    std::vector<SvAdd> svAdds;
    RecordTovaxTables(ChainTables(), 0, engine, true, [&](int lib, int id) { svAdds.emplace_back(lib, id); });
    // createBlock takes (ncID, nI, nO, nP).
    EXPECT_EQ(BlockRecords(engine), (std::vector<BlockRec>{{1, 700, 0, 1, 1}, {2, 100, 1, 1, 1}, {3, 805, 1, 0, 0}}));
    EXPECT_EQ(WireRecords(engine), (std::vector<WireRec>{{1, 1, 1, 2}, {2, 1, 1, 3}}));
    EXPECT_EQ(ParamRecords(engine), (std::vector<ParamRec>{{1, 1, 2.0}, {2, 1, 3.0}}));
    EXPECT_EQ(svAdds, (std::vector<SvAdd>{{805, 3}}));
    EXPECT_EQ(engine.modelChanged, 1);
}

// The ids in the tables start at 1 and must be mapped to the engine's own. createRLC has taken 1,
// so the first load maps 1, 2, 3 to 2, 3, 4 and the second maps them to 5, 6, 7. A wire 1 -> 2 of
// the tables becomes 2 -> 3 and then 5 -> 6; without the mapping the second chain would be wired
// into the first.
TEST(TovaxRecord, ASecondLoadWiresItsOwnBlocks) {
    CSimEngine engine;
    engine.createRLC(1, 2, 1, 100.0);  // takes idBlk 1
    std::vector<SvAdd> svAdds;
    auto sv = [&](int lib, int id) { svAdds.emplace_back(lib, id); };
    RecordTovaxTables(ChainTables(), 0, engine, true, sv);
    RecordTovaxTables(ChainTables(), 0, engine, true, sv);
    // First load: 2, 3, 4; second: 5, 6, 7.
    EXPECT_EQ(BlockRecords(engine), (std::vector<BlockRec>{{2, 700, 0, 1, 1}, {3, 100, 1, 1, 1}, {4, 805, 1, 0, 0},
                                                           {5, 700, 0, 1, 1}, {6, 100, 1, 1, 1}, {7, 805, 1, 0, 0}}));
    EXPECT_EQ(WireRecords(engine), (std::vector<WireRec>{{2, 1, 1, 3}, {3, 1, 1, 4}, {5, 1, 1, 6}, {6, 1, 1, 7}}));
    EXPECT_EQ(ParamRecords(engine), (std::vector<ParamRec>{{2, 1, 2.0}, {3, 1, 3.0}, {5, 1, 2.0}, {6, 1, 3.0}}));
    EXPECT_EQ(svAdds, (std::vector<SvAdd>{{805, 4}, {805, 7}}));
}

// The expected values are those the engine starts with. Each differs from the text's own (0.5,
// 0.02, 3 and False), so a setting that slipped through would show. The null callback is accepted
// although the chain has an Oscillograph.
TEST(TovaxRecord, ModeZeroLeavesTheSettingsAlone) {
    CSimEngine engine;
    RecordTovaxTables(ChainTables(), 0, engine, true, nullptr);
    EXPECT_EQ(engine.settingsNotSet, 1);
    EXPECT_EQ(engine.context.timeStart, 0.0);
    EXPECT_EQ(engine.context.dT, 0.01);
    EXPECT_EQ(engine.context.timeEnd, 1.0);
    EXPECT_EQ(engine.context.RadHz, 1);
}

// Mode 1 with the gate open copies the settings without a message. settingsNotSet drops from 1 to
// 0, which is the sign that they were taken.
TEST(TovaxRecord, ModeOneAppliesTheSettings) {
    CSimEngine engine;
    MessageLog log;
    RecordTovaxTables(ChainTables(), 1, engine, true, nullptr);
    EXPECT_TRUE(log.boxes.empty());
    EXPECT_EQ(engine.settingsNotSet, 0);
    EXPECT_EQ(engine.context.timeStart, 0.5);
    EXPECT_EQ(engine.context.dT, 0.02);
    EXPECT_EQ(engine.context.timeEnd, 3.0);
    // With an integrator in the model the same name would give method 42.
    EXPECT_EQ(engine.context.userMethod, 1);  // DIRK11 without an integrator
    EXPECT_EQ(engine.context.mode, 2);
    EXPECT_EQ(engine.context.RadHz, 0);
    EXPECT_EQ(engine.context.RandomSeed, 17);
}

// The closed gate is the `false` passed here. It holds back the settings and shows one box, but it
// does not end the call: the three blocks are recorded afterwards or before, independent of the
// refusal.
TEST(TovaxRecord, ModeOneHonoursTheSetSimPropGate) {
    CSimEngine engine;
    MessageLog log;
    RecordTovaxTables(ChainTables(), 1, engine, false, nullptr);
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0].text, "Математическое ядро активно. Изменения\nвозможны после завершения симуляции.");
    EXPECT_EQ(log.boxes[0].caption, "Q7.Numcore");
    EXPECT_EQ(log.boxes[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(engine.settingsNotSet, 1);  // settings untouched ...
    EXPECT_EQ(engine.context.timeEnd, 1.0);
    EXPECT_EQ(BlockRecords(engine).size(), 3u);  // ... the model recorded all the same
}

}  // namespace
