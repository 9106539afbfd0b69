// Device-model records: each held to its row by the checker, the command map with a root id per
// command, the resistor entry by entry, and the checker's refusals of broken device records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text/codepage.h"
#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateMap.h"
#include "tests/shapes/cmp_records.h"

namespace {

const CCmpTemplate& deviceRecord(std::int32_t command) {
    for (const CmpLinkTemplate& t : deviceTemplates())
        if (t.command == command) return t.record;
    throw std::runtime_error("no device model " + std::to_string(command));
}

CmpCheck checkDevice(const CCmpTemplate& t, std::int32_t command) {
    return checkDeviceTemplate(t, *findDeviceRow(command), linkDialogRows());
}

}  // namespace

TEST(DeviceTemplates, EveryDeviceModelKeepsTheRecordInvariantsAndItsRow) {
    ASSERT_EQ(deviceTemplates().size(), deviceRows().size());
    ASSERT_GE(deviceTemplates().size(), 7u);
    for (const CmpLinkTemplate& t : deviceTemplates()) {
        SCOPED_TRACE(t.command);
        const CmpCheck record = checkTemplate(t.record);
        EXPECT_TRUE(record.ok()) << cmpFaultName(record.fault) << " at " << record.at;
        const CmpCheck device = checkDevice(t.record, t.command);
        EXPECT_TRUE(device.ok()) << cmpFaultName(device.fault) << " at " << device.at;
        // A device model is no link template: it fails the link check at its root.
        EXPECT_EQ(findLinkRow(t.command), nullptr);
    }
}

// Each command builds its template's own constants under the command's root id; a record whose
// tables another command shares still reads no root but its own.
TEST(DeviceTemplates, CommandsBuildTheirTablesUnderTheirOwnRoot) {
    std::set<std::int32_t> commands;
    for (const CmpDeviceRow& row : deviceRows()) {
        SCOPED_TRACE(row.command);
        commands.insert(row.command);
        const CmpTemplatePtr built = buildCompoundTemplate(row.command);
        ASSERT_NE(built, nullptr);
        const CCmpTemplate& table = deviceRecord(row.table);
        EXPECT_EQ(built->pLibId, table.pLibId);  // the shared constants, not copies
        EXPECT_EQ(built->pTarget, table.pTarget);
        EXPECT_EQ(rootIdOf(*built), row.rootLibId);
        EXPECT_EQ(built->pPlacement[0], row.placement);
        EXPECT_TRUE(checkDevice(*built, row.command).ok());
    }
    for (std::int32_t command : {32941, 32942, 32943, 32944, 32945, 32947}) EXPECT_TRUE(commands.count(command)) << command;
    for (std::int32_t command : {32946, 32948, 32949, 32972}) EXPECT_EQ(buildCompoundTemplate(command), nullptr) << command;
}

// "R" as its table gives it: entry by entry, wire by wire, override by override; twelve shapes
// (the root and eleven inside), twelve wires, terminals 1 and 2 with empty labels, the gain -1
// and the Summator's signs 1.0 and -1.0 as raw doubles.
TEST(DeviceTemplates, ResistorIsItsTableEntryByEntry) {
    const CCmpTemplate& t = deviceRecord(32941);
    struct Entry { std::int32_t id, x, y, placement; };
    const Entry entries[] = {{2001, 2, 2, 0},   {0, 0, 0, 0},    {553, 5, 21, 0},  {554, 14, 12, 0x201},
                             {559, 2, 5, 0},    {559, 2, 26, 0}, {550, 1, 1, 0},   {101, 4, 12, 0},
                             {100, 18, 7, 0x1}, {551, 12, 17, 0}, {103, 19, 19, 0}, {1011, 9, 7, 0x1},
                             {1011, 9, 24, 0x8}};
    ASSERT_EQ(t.nShapes, 13);
    for (int e = 0; e < 13; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(t.pLibId[e], entries[e].id);
        EXPECT_EQ(t.pXPos[e], entries[e].x);
        EXPECT_EQ(t.pYPos[e], entries[e].y);
        EXPECT_EQ(t.pPlacement[e], entries[e].placement);
    }
    struct Wire { std::int32_t from; std::int16_t out, in; std::int32_t to; };
    const Wire wires[] = {{4, 1, 1, 11}, {3, 1, 1, 10}, {10, 1, 1, 6}, {11, 1, 2, 6},
                          {7, 1, 2, 10}, {6, 1, 1, 8},  {1, 1, 2, 9},  {8, 1, 1, 9},
                          {8, 1, 2, 2},  {9, 1, 2, 11}, {9, 1, 1, 7},  {9, 1, 1, 2}};
    ASSERT_EQ(t.nWires, 12);
    for (int w = 0; w < 12; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(t.pOShpIX[w], wires[w].from);
        EXPECT_EQ(t.pOutIX[w], wires[w].out);
        EXPECT_EQ(t.pInpIX[w], wires[w].in);
        EXPECT_EQ(t.pIShaIX[w], wires[w].to);
    }
    ASSERT_EQ(t.nParams, 8);
    const CmpParamTarget targets[] = {{4, 1, 0}, {4, 2, 0}, {5, 1, 0}, {5, 2, 0},
                                      {6, 1, 0}, {7, 1, 0}, {7, 2, 0}, {8, 1, 0}};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(t.pTarget[p].ordinal, targets[p].ordinal) << p;
        EXPECT_EQ(t.pTarget[p].prmIndex, targets[p].prmIndex) << p;
        EXPECT_EQ(t.pTarget[p].reserved, 0) << p;
    }
    EXPECT_EQ(t.pValue[0].integer, 1);
    EXPECT_STREQ(t.pValue[1].text, "");
    EXPECT_EQ(t.pValue[2].integer, 2);
    EXPECT_STREQ(t.pValue[3].text, "");
    EXPECT_EQ(t.pValue[4].text, cp("Активное сопротивление"));
    EXPECT_EQ(t.pValue[5].number, 1.0);
    EXPECT_EQ(t.pValue[6].number, -1.0);
    EXPECT_EQ(t.pValue[7].number, -1.0);
    const cmp_check::Layout l = layoutOf(t);
    EXPECT_EQ(l.count + 1, 12);
    EXPECT_EQ(l.levels, 1);
    // The root: two pins and the resistance in, current and voltage out.
    EXPECT_EQ(l.shapes[0].inputs, 3);
    EXPECT_EQ(l.shapes[0].signalInputs, 1);
    EXPECT_EQ(l.shapes[0].outputs, 2);
}

// The device check refuses a record that breaks its row, one fault at a time.
TEST(DeviceTemplates, DeviceCheckHoldsAModelToItsRow) {
    const CCmpTemplate& r = deviceRecord(32941);
    struct Case { const char* what; void (*breakIt)(Copy&); CmpFault fault; };
    const Case cases[] = {
        {"another root id", [](Copy& c) { c.root = 2002; }, CmpFault::Root},
        {"a root no container", [](Copy& c) { c.root = 1001; }, CmpFault::Root},
        {"a root whose pins differ", [](Copy& c) { c.root = 2014; }, CmpFault::Root},
        {"the root flipped", [](Copy& c) { c.placement[0] = 0x9; }, CmpFault::Root},
        {"the root overridden", [](Copy& c) {
             c.target.insert(c.target.begin(), CmpParamTarget{1, 1, 0});
             c.value.insert(c.value.begin(), CmpValue{.integer = 0});
         }, CmpFault::PrmIndex},  // the root has no parameter to take it
        {"a pin renumbered", [](Copy& c) { c.value[2].integer = 1; }, CmpFault::Pins},
        {"a pin past the root's", [](Copy& c) { c.value[2].integer = 3; }, CmpFault::Pins},
        {"a pin labelled", [](Copy& c) { c.value[1].text = "+"; }, CmpFault::Pins},
        {"the description moved", [](Copy& c) { c.x[6] = 2; }, CmpFault::Label},
        {"a wire into a pin reference", [](Copy& c) { c.iSha[0] = 4; }, CmpFault::WirePin},
        {"the output terminal short of an input", [](Copy& c) { c.placement[3] = 0x101; }, CmpFault::WirePin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Copy copy(r);
        c.breakIt(copy);
        EXPECT_EQ(checkDevice(copy.record(), 32941).fault, c.fault);
    }
    EXPECT_TRUE(checkDevice(Copy(r).record(), 32941).ok());
}

// The dlgConst rows gathered from a model as the compound dialog gathers them are its row's.
TEST(DeviceTemplates, DialogParametersAreTheRowsWithTheirTypeText) {
    struct Case { std::int32_t command; std::vector<const char*> names; };
    const Case cases[] = {{32941, {}}, {32945, {}}, {32947, {"Rd", "Rdb"}}, {32951, {"Ed", "Rd", "Rdb"}},
                          {32962, {"S", "Uto", "Cdg", "Cgs", "Cds", "Rds (on)"}},
                          // the nested compounds of the largest model add none
                          {32969, {"Rs", "Ls", "Rr", "Lr", "Lt", "p", "J"}},
                          {32968, {"Rs", "Ls", "Rr", "Lr", "Lt", "p", "J"}},
                          {32967, {"r1", "x1", "r0", "x0", "Kem", "J"}},
                          {32971, {"p", "Kem", "Ld", "J", "Rов", "Tов", "Iов.н"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CCmpTemplate& t = deviceRecord(c.command);
        const cmp_check::Layout l = layoutOf(t);
        cmp_check::Dialog d;
        cmp_check::gather(t, l, 0, d);
        ASSERT_EQ(d.count, static_cast<std::int32_t>(c.names.size()));
        for (int i = 0; i < d.count; ++i) EXPECT_EQ(d.rows[i].name, cp(c.names[i]));
        for (int k = 1; k <= l.count; ++k)
            if (l.shapes[k].desc->libId == cmp_check::kDlgConst) {
                EXPECT_STREQ(cmp_check::textOf(t, l, k, 4), "Double");
            }
    }
}

// A MOS template serves two commands from one set of constant tables; the root id comes with
// each command's record, so "on" and "off" insert the same sub-diagram under their own roots,
// the p-channel ones flipped and turned by 180 degrees (word 0x9) while the inner shapes keep
// their words (the same constants).
TEST(DeviceTemplates, MosPairsShareTheirTablesUnderTheirOwnRoots) {
    struct Case { std::int32_t command, table, root, word; };
    const Case cases[] = {{32960, 32960, 2033, 0}, {32962, 32960, 2035, 0},
                          {32961, 32961, 2034, 0x9}, {32963, 32961, 2036, 0x9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CmpTemplatePtr a = buildCompoundTemplate(c.command);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rootIdOf(*a), c.root);
        EXPECT_EQ(a->pPlacement[0], c.word);
        const CCmpTemplate& shared = deviceRecord(c.table);
        EXPECT_EQ(a->pLibId, shared.pLibId);
        EXPECT_EQ(a->pPlacement, shared.pPlacement);
        EXPECT_EQ(a->pValue, shared.pValue);
        // Building the other command of the pair leaves this record's root alone.
        const CmpTemplatePtr other = buildCompoundTemplate(c.command == c.table ? c.table + 2 : c.table);
        EXPECT_NE(rootIdOf(*other), c.root);
        EXPECT_EQ(rootIdOf(*a), c.root);
        EXPECT_TRUE(checkDevice(*a, c.command).ok());
        // The tables are constants: a record cannot write a root into them.
        static_assert(std::is_same_v<decltype(a->pLibId), const std::int32_t*>);
    }
}

// Nested device models whose contents are another template's exactly: the capacitances, the
// channel's current source and the source resistance of the MOS models.
TEST(DeviceTemplates, NestedModelsAreTheirTemplatesExactly) {
    struct Case { std::int32_t outer, inner, container; };
    const Case cases[] = {{32960, 32943, 13}, {32960, 32943, 14}, {32960, 32943, 15}, {32960, 32945, 16},
                          {32960, 32941, 18}, {32961, 32943, 13}, {32950, 32945, 7}, {32950, 32944, 8},
                          {32954, 32951, 8}, {32958, 32945, 27}, {32967, 32941, 19}, {32967, 32942, 23},
                          {32971, 32942, 22}, {32971, 32944, 23}, {32971, 32945, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer) + " shape " + std::to_string(c.container));
        expectNestedCopy(deviceRecord(c.outer), deviceRecord(c.inner), c.container);
    }
}

// What an insertion creates, read from the record: "ET" three sub-models (the root's and the
// nested J's and E's); "3Ph AC Machine" seven pins that nothing inside is wired to, and seven
// parameters each written into a local variable of its own name.
TEST(DeviceTemplates, RecordsCreateWhatTheirRowsPromise) {
    const cmp_check::Layout et = layoutOf(deviceRecord(32950));
    EXPECT_EQ(et.levels, 3);
    const CCmpTemplate& frame = deviceRecord(32970);
    const cmp_check::Layout l = layoutOf(frame);
    EXPECT_EQ(l.levels, 1);
    int pins = 0, writers = 0;
    for (int k = 1; k <= l.count; ++k) {
        const std::int32_t id = l.shapes[k].desc->libId;
        if (id == cmp_check::kTmnlRef) {
            ++pins;
            for (int w = 0; w < frame.nWires; ++w) EXPECT_NE(frame.pOShpIX[w], k) << "pin shape " << k;
        }
        if (id != 555) continue;
        ++writers;
        // Its one wire comes from the dlgConst of the same name.
        int from = 0;
        for (int w = 0; w < frame.nWires; ++w)
            if (frame.pIShaIX[w] == k) from = frame.pOShpIX[w];
        ASSERT_NE(from, 0);
        EXPECT_STREQ(cmp_check::textOf(frame, l, from, 2), cmp_check::textOf(frame, l, k, 1));
        EXPECT_EQ(cmp_check::overrideOf(frame, k, 2)->integer, 2);  // "local"
    }
    EXPECT_EQ(pins, 7);
    EXPECT_EQ(writers, 7);
}

// The synchronous machine's EMF computer is a compound captioned "3Ph\nsin" (the two characters
// of the line-break mark) whose level nests the angle integrator, template 32937's content
// exactly, as the machine's third level below its own.
TEST(DeviceTemplates, SynchronousMachineNestsTheAngleIntegratorInItsEmfComputer) {
    const CCmpTemplate& t = deviceRecord(32971);
    const cmp_check::Layout l = layoutOf(t);
    int computer = 0, integrator = 0;
    for (int k = 1; k <= l.count; ++k) {
        if (l.shapes[k].desc->libId != cmp_check::kCompound) continue;
        if (l.shapes[k].level == 0) computer = k;
        else integrator = k;
    }
    ASSERT_NE(computer, 0);
    ASSERT_NE(integrator, 0);
    EXPECT_STREQ(cmp_check::textOf(t, l, computer, 1), "3Ph\\nsin");
    EXPECT_EQ(l.shapes[integrator].level, l.levels - 2);
    EXPECT_EQ(l.owner[l.shapes[integrator].level], computer);
    for (const CmpLinkTemplate& link : linkTemplates())
        if (link.command == 32937) expectNestedCopy(t, link.record, integrator);
}
