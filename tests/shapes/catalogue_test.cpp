// The generated catalogue against the published tables: counts, invariants over every row, spot
// rows read by hand, byte-exact texts, limits, and the identity of kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/text/codepage.h"
#include "shapes/Catalogue.h"

namespace {

// Checks the constant tables of block kinds, parameter rows and default cells, first by walking
// whole tables, then by comparing chosen rows with values written out here. Data is reached from a
// kind's id: the id leads to its row, the row to a run of parameter rows, and each of those to a
// default cell. Small helpers do this walk and throw when a row is missing, while this one cuts a
// row's format at semicolons into the list it offers. Tests share no changing state, so they can
// run in any order. Several compare addresses on purpose, since rows share texts and cells.
std::vector<std::string> listItems(const char* format) {
    std::vector<std::string> items;
    std::string_view f(format);
    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = f.find(';', start);
        // With no further semicolon, semi is npos and the count becomes a huge number, which
        // substr cuts down to the rest of the text. An empty format therefore gives one empty item
        // rather than no items, and a trailing semicolon gives an empty last item.
        items.emplace_back(f.substr(start, semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return items;
}

// Turns a missing row into an exception, so a mistyped id ends the test with the id in the message
// instead of dereferencing null. The ASSERT macros can't do this here, because they return void
// and this function returns a reference.
const CLibBlockDesc& kind(std::int32_t id) {
    const CLibBlockDesc* row = findBlockDesc(id);
    if (row == nullptr) throw std::runtime_error("no row for " + std::to_string(id));
    return *row;
}

// Parameter n (from 1, as the dialog numbers them) of a kind.
const CLibParamDesc& param(std::int32_t id, unsigned n) {
    // Callers count from 1 and the rows from 0, so n = 7 reads index 6. The subtraction is
    // unsigned: n = 0 would wrap to the largest value, not to -1.
    const CLibParamDesc* row = paramRow(kind(id), n - 1);
    if (row == nullptr) throw std::runtime_error("no parameter " + std::to_string(n));
    return *row;
}

// Expected texts are written here in UTF-8, while the tables hold one byte per character in code
// page 1251. Any expected text with Cyrillic letters has to pass through this before it is
// compared with a stored one.
std::string cp(std::string_view utf8) { return text::Utf8ToCp1251(utf8); }

// ---------------------------------------------------------------------------------------------
// Counts and invariants over every row

TEST(Catalogue, HoldsTheKindsRowsAndCellsOfThePublishedTables) {
    EXPECT_EQ(catalogueBlocks().size(), 138u);
    EXPECT_EQ(catalogueParams().size(), 221u);
    EXPECT_EQ(catalogueDefaults().size(), 73u);

    // 557 and 558 share one run of two rows, so the kinds' counts exceed the rows by two.
    unsigned sum = 0;
    for (const CLibBlockDesc& b : catalogueBlocks()) sum += b.paramCount;
    EXPECT_EQ(sum, 223u);
    EXPECT_EQ(kind(557).params, kind(558).params);
    EXPECT_EQ(kind(557).paramCount, 2);
}

TEST(Catalogue, EveryParameterRowBelongsToOneRunAndRunsDoNotOverlap) {
    const CLibParamDesc* first = catalogueParams().data();
    // One counter per parameter row. Each kind adds one to the rows of its run, so at the end 0
    // means a row no kind reaches and 2 means two runs overlap.
    std::vector<int> owners(catalogueParams().size(), 0);
    for (const CLibBlockDesc& b : catalogueBlocks()) {
        if (b.paramCount == 0) {
            EXPECT_EQ(b.params, nullptr) << b.libId;
            continue;
        }
        ASSERT_NE(b.params, nullptr) << b.libId;
        const std::ptrdiff_t start = b.params - first;
        // These two bounds must be fatal: the loop below uses start + k as an index into owners,
        // and a run reaching outside the table would write outside the vector.
        ASSERT_GE(start, 0) << b.libId;
        ASSERT_LE(start + b.paramCount, static_cast<std::ptrdiff_t>(owners.size())) << b.libId;
        // Without this skip the two shared rows would be counted for both kinds and end at 2. A
        // new pair of kinds sharing a run would need the same treatment.
        if (b.libId == 557) continue;  // the shared run, counted with 558
        for (int k = 0; k < b.paramCount; ++k) ++owners[start + k];
    }
    for (std::size_t i = 0; i < owners.size(); ++i) EXPECT_EQ(owners[i], 1) << "parameter row " << i;
}

TEST(Catalogue, DefaultCellsAreDistinctByTypeAndValueAndMatchTheirRows) {
    std::map<ParamType, int> perType;
    std::set<std::tuple<int, double, std::int32_t, std::string>> seen;
    for (const ParamDefault& d : catalogueDefaults()) {
        ++perType[d.type];
        // The text pointer is read only for Text cells; the others get an empty string, so that
        // type and numbers alone tell them apart.
        const std::string t = d.type == ParamType::Text ? std::string(d.text) : std::string();
        EXPECT_TRUE(seen.emplace(static_cast<int>(d.type), d.number, d.integer, t).second)
            << "cell repeated, type " << static_cast<int>(d.type);
    }
    // The five counts add up to the whole table: 52 + 7 + 5 + 2 + 7 = 73. Adding a cell means
    // changing the count of its type, the table's size above and the number of used cells below.
    EXPECT_EQ(perType[ParamType::Number], 52);
    EXPECT_EQ(perType[ParamType::Integer], 7);
    EXPECT_EQ(perType[ParamType::Choice], 5);
    EXPECT_EQ(perType[ParamType::Switch], 2);
    EXPECT_EQ(perType[ParamType::Text], 7);

    // Every cell is used, by rows of its own type only.
    std::set<const ParamDefault*> used;
    for (const CLibParamDesc& p : catalogueParams()) {
        ASSERT_NE(p.defaultValue, nullptr);
        // The row's type decides which field of the cell is read, so a cell of another type would
        // be read through the wrong field.
        EXPECT_EQ(p.defaultValue->type, p.type) << p.shortName;
        // The set holds addresses, so a cell that serves many rows counts once. As long as rows
        // point into the table, a cell left without a row brings the size under 73.
        used.insert(p.defaultValue);
    }
    EXPECT_EQ(used.size(), 73u);
}

TEST(Catalogue, DefaultCountsLieWithinTheLimitsAndIdsAreUnique) {
    std::set<std::int32_t> ids;
    for (const CLibBlockDesc& b : catalogueBlocks()) {
        // insert reports false in second when the id is already there, which is how a duplicate
        // shows. Ids must be unique because lookup returns a single row for an id.
        EXPECT_TRUE(ids.insert(b.libId).second) << b.libId;
        EXPECT_LE(b.minOutputs, b.outputs) << b.libId;
        EXPECT_LE(b.outputs, b.maxOutputs) << b.libId;
        EXPECT_LE(b.minInputs, b.inputs) << b.libId;
        EXPECT_LE(b.inputs, b.maxInputs) << b.libId;
        EXPECT_GE(b.minOutputs, 0) << b.libId;
        EXPECT_GE(b.minInputs, 0) << b.libId;
        EXPECT_LE(b.maxOutputs, kManyTerminals) << b.libId;
        EXPECT_LE(b.maxInputs, kManyTerminals) << b.libId;
        EXPECT_GE(b.bodyWidth, 0) << b.libId;
        ASSERT_NE(b.caption, nullptr);
        EXPECT_GT(std::strlen(b.caption), 0u) << b.libId;
    }
}

TEST(Catalogue, EveryDefaultIsOneTheRowOffers) {
    const std::set<std::string> patterns = {"#.##############e+#", "##", "###", "#####", "#"};
    for (const CLibParamDesc& p : catalogueParams()) {
        ASSERT_NE(p.format, nullptr);
        ASSERT_NE(p.longName, nullptr);
        ASSERT_NE(p.shortName, nullptr);
        ASSERT_NE(p.hint, nullptr);
        const ParamDefault& d = *p.defaultValue;
        switch (p.type) {
        // A Choice default is an index from 0 into the list, so it must be below the number of
        // items. For parameter 2 of kind 805 it is 3 of 5 items, which names "FirstSimStep".
        case ParamType::Choice: {
            const auto items = listItems(p.format);
            EXPECT_GE(d.integer, 0) << p.shortName;
            EXPECT_LT(d.integer, static_cast<int>(items.size())) << p.shortName;
            break;
        }
        // An Integer default is the value itself, not an index, so it has to equal one of the
        // listed numbers. For parameter 3 of kind 805 the cell holds -800, and the matching item
        // stands at position 9.
        case ParamType::Integer: {
            const auto items = listItems(p.format);
            bool listed = false;
            // The |= does not short-circuit, so every item is parsed even after a match. std::stoi
            // throws on an item that doesn't start with a number, which makes a malformed list
            // fail too.
            for (const std::string& item : items) listed |= std::stoi(item) == d.integer;
            EXPECT_TRUE(listed) << p.shortName << " " << d.integer;
            break;
        }
        case ParamType::Number:
            EXPECT_TRUE(patterns.count(p.format)) << p.shortName << " " << p.format;
            EXPECT_TRUE(std::isfinite(d.number)) << p.shortName;
            break;
        case ParamType::Switch:
            EXPECT_STREQ(p.format, "") << p.shortName;
            EXPECT_TRUE(d.integer == 0 || d.integer == 1) << p.shortName;
            break;
        case ParamType::Text:
            EXPECT_STREQ(p.format, "") << p.shortName;
            ASSERT_NE(d.text, nullptr);
            // Strictly less, because the terminator also has to fit into a buffer of
            // kParamTextSize characters such as the ones copyDefault is given below.
            EXPECT_LT(std::strlen(d.text), kParamTextSize) << p.shortName;
            break;
        default:
            // A type added to ParamType without a case here fails for each row that uses it,
            // instead of passing unchecked.
            ADD_FAILURE() << "type " << static_cast<int>(p.type) << " of " << p.shortName;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Spot rows read by hand from the tables

struct SpotRow {
    std::int32_t id;
    unsigned n;              // from 1
    ParamType type;
    const char* shortName;
    double number;           // Number
    std::int32_t integer;    // Choice: index; Switch: 1 or 0; Integer: the value
    const char* text;        // Text: the default; Choice, Integer: the list item it names
    int items;               // Choice, Integer: the number of list items
    // Needed because an Integer default does not say where it stands in its list: for parameter 3
    // of kind 750 the value 5 is item 2 of 4. Choice rows leave this at 0, as their integer is
    // already the position.
    int item;                // Integer: the position of the default in the list
};

constexpr ParamType N = ParamType::Number, C = ParamType::Choice, S = ParamType::Switch,
                    I = ParamType::Integer, T = ParamType::Text;

// Which columns count depends on the type; the rest are fillers. The first row reads: parameter 7
// of kind 3000 is a Choice named "IntMethod", its list has 20 items, and its default is index 0,
// the item "ERK11".
const SpotRow kSpotRows[] = {
    {3000, 7, C, "IntMethod", 0, 0, "ERK11", 20, 0},
    {3000, 10, N, "MaxIterCount", 3.0, 0, nullptr, 0, 0},  // a count, stored as a double
    {3000, 9, N, "ErrTolerance", 1e-7, 0, nullptr, 0, 0},
    {3000, 4, S, "AutoRestart", 0, 0, nullptr, 0, 0},
    {3000, 11, C, "RadHz", 0, 0, "Hz", 2, 0},
    {805, 2, C, "trigger", 0, 3, "FirstSimStep", 5, 0},
    {805, 3, I, "maxPoints", 0, -800, "-800", 10, 9},  // the last item, not the first
    {709, 1, C, "ncVar", 0, 5, "timeStep", 11, 0},
    {556, 2, C, "visibility", 0, 2, "local", 3, 0},
    {555, 2, C, "visibility", 0, 2, "local", 3, 0},
    {558, 2, C, "visibility", 0, 2, "local", 3, 0},
    {557, 2, C, "visibility", 0, 2, "local", 3, 0},
    {559, 1, I, "terminal", 0, 1, "1", 2, 0},
    {559, 2, T, "label", 0, 0, "", 0, 0},
    {550, 1, T, "label", 0, 0, "текст", 0, 0},
    {552, 1, T, "label", 0, 0, "субМодель", 0, 0},
    {556, 1, T, "label", 0, 0, "x1", 0, 0},
    {558, 1, T, "NodeRef", 0, 0, "N1", 0, 0},
    {714, 1, N, "value", 1.0, 0, nullptr, 0, 0},
    {714, 2, T, "name", 0, 0, "Prm1", 0, 0},
    {714, 3, T, "help", 0, 0, "текст", 0, 0},
    {714, 4, T, "TypeOrList", 0, 0, "Double", 0, 0},
    {1033, 2, N, "Uto", 1.7, 0, nullptr, 0, 0},
    {1034, 2, N, "Uto", 1.7, 0, nullptr, 0, 0},
    {9991033, 2, N, "Uto", -1.0, 0, nullptr, 0, 0},
    {9991034, 2, N, "Uto", -1.0, 0, nullptr, 0, 0},
    {9991033, 6, N, "RdsOn", 0.01, 0, nullptr, 0, 0},
    {1026, 1, N, "Ed", 1.35, 0, nullptr, 0, 0},
    {1027, 1, N, "Ed", 1.35, 0, nullptr, 0, 0},
    {1028, 1, N, "Ed", 1.75, 0, nullptr, 0, 0},
    {1028, 7, N, "dv_dt", 1e8, 0, nullptr, 0, 0},
    {750, 1, C, "dxMantissa", 0, 1, "0.2", 3, 0},
    {806, 1, C, "dxMantissa", 0, 0, "0.1", 3, 0},
    {750, 3, I, "dxAmnt", 0, 5, "5", 4, 2},
    {806, 3, I, "dxAmnt", 0, 10, "10", 4, 3},
    {750, 5, I, "PerPx", 0, 4, "4", 5, 1},
    {806, 5, I, "PerPx", 0, 3, "3", 5, 0},
    {750, 6, N, "ampl", 1.0, 0, nullptr, 0, 0},
    {701, 1, N, "delay", -1.0, 0, nullptr, 0, 0},
    {1021, 1, N, "Rdb", 1e9, 0, nullptr, 0, 0},
    {1021, 2, N, "Rd", 0.0, 0, nullptr, 0, 0},
    {3002, 5, I, "amntDecade", 0, 4, "4", 5, 1},
    {3002, 6, N, "PtsPerDec", 20.0, 0, nullptr, 0, 0},  // a count, stored as a double
    {3002, 7, C, "SIMO1", 0, 0, "1", 4, 0},
    {3002, 8, C, "SIMO2", 0, 0, "1", 4, 0},
    {803, 3, S, "constSamples", 0, 1, nullptr, 0, 0},
    {101, 1, N, "sign1", 1.0, 0, nullptr, 0, 0},
    {101, 2, N, "sign2", -1.0, 0, nullptr, 0, 0},
    {1051, 1, N, "k", 5e5, 0, nullptr, 0, 0},
    {1003, 1, N, "capacitance", 1e-4, 0, nullptr, 0, 0},
    {958, 2, N, "length", 1000.0, 0, nullptr, 0, 0},
    {710, 1, N, "dT", 0.0, 0, nullptr, 0, 0},
};

TEST(Catalogue, SpotRowsReadByHand) {
    for (const SpotRow& s : kSpotRows) {
        SCOPED_TRACE(std::to_string(s.id) + " #" + std::to_string(s.n) + " " + s.shortName);
        const CLibParamDesc& p = param(s.id, s.n);
        EXPECT_EQ(p.type, s.type);
        EXPECT_STREQ(p.shortName, s.shortName);
        const ParamDefault& d = *p.defaultValue;
        switch (s.type) {
        // Compared exactly, without a tolerance: the cell must hold the same double that the
        // literal in the row gives.
        case ParamType::Number: EXPECT_EQ(d.number, s.number); break;
        case ParamType::Switch: EXPECT_EQ(d.integer, s.integer); break;
        case ParamType::Text: EXPECT_EQ(std::string(d.text), cp(s.text)); break;
        case ParamType::Choice: {
            const auto items = listItems(p.format);
            ASSERT_EQ(static_cast<int>(items.size()), s.items);
            EXPECT_EQ(d.integer, s.integer);
            // at() throws if the index lies outside the list instead of reading past it. The
            // expected item is compared without conversion, which works because the Choice rows
            // above name plain ASCII items; a Cyrillic one would need cp().
            EXPECT_EQ(items.at(d.integer), s.text);
            break;
        }
        case ParamType::Integer: {
            const auto items = listItems(p.format);
            ASSERT_EQ(static_cast<int>(items.size()), s.items);
            EXPECT_EQ(d.integer, s.integer);
            EXPECT_EQ(items.at(s.item), s.text);
            break;
        }
        }
    }
}

TEST(Catalogue, KindsThatRepeatAnotherKindsRowsHaveRowsOfTheirOwn) {
    struct Same { std::int32_t id, as; };
    const Same kSame[] = {{956, 951}, {957, 951}, {707, 705}, {706, 705}, {708, 705}, {710, 711},
                          {555, 556}, {1027, 1026}, {1028, 1026}, {1032, 1031}, {1034, 1033},
                          {9991033, 1033}, {9991034, 1033}};
    for (const Same& s : kSame) {
        SCOPED_TRACE(std::to_string(s.id) + " as " + std::to_string(s.as));
        const CLibBlockDesc& a = kind(s.id);
        const CLibBlockDesc& b = kind(s.as);
        ASSERT_EQ(a.paramCount, b.paramCount);
        // The runs must be separate even though they look alike, so that one kind's row can point
        // to another default without changing the kind it repeats.
        EXPECT_NE(a.params, b.params);
        for (unsigned k = 0; k < a.paramCount; ++k) {
            EXPECT_EQ(a.params[k].type, b.params[k].type);
            // Both sides are const char*, so this compares addresses. Equal wording stored twice
            // would fail here.
            EXPECT_EQ(a.params[k].shortName, b.params[k].shortName);  // texts are shared
            EXPECT_EQ(a.params[k].hint, b.params[k].hint);
            // Here k counts from 0. The exceptions are the first parameter of 1028 (1.75 where
            // 1026 has 1.35) and the second of 9991033 and 9991034 (-1.0 where 1033 has 1.7). The
            // division picks those two ids, as 9991033 / 1000 is 9991.
            const bool changed = (s.id == 1028 && k == 0) || (s.id / 1000 == 9991 && k == 1);
            // Cells are distinct by type and value, so an equal default means the same cell and a
            // changed one a different address. Comparing the two booleans checks both directions
            // at once.
            EXPECT_EQ(a.params[k].defaultValue == b.params[k].defaultValue, !changed) << k;
        }
    }
}

TEST(Catalogue, FrequencyResponseRowsSevenAndEightShareTheirLongName) {
    const CLibParamDesc& a = param(3002, 7);
    const CLibParamDesc& b = param(3002, 8);
    EXPECT_STREQ(a.longName, "SIMO w1 / w2");
    // Compares addresses, so the long name must be one stored text, while the short names on the
    // next line must differ in content.
    EXPECT_EQ(a.longName, b.longName);
    EXPECT_STRNE(a.shortName, b.shortName);
}

// ---------------------------------------------------------------------------------------------
// Texts, byte for byte

TEST(Catalogue, TextsWithMarksQuotesAndDashesAreStoredByteForByte) {
    struct Case { std::int32_t id; unsigned n; std::string_view utf8; };
    const Case kCases[] = {
        // \n is a line feed
        {3000, 7, "Методы квазианалогового интегрирования:\nERK - явные; DIRK - неявные "
                  "(диагональные);\nEDIRK - неявные с первой явной стадией"},
        // inner quotes and en dashes, taken from the cell's first quote to its last
        {3000, 11, "Для моделей САР удобно назначить единицу измерения частоты генераторов – "
                   "\"рад/сек\".\nДля моделей цепей – \"Герцы\""},
        // \\n is the two characters backslash and n
        {552, 1, "Краткое имя субМодели. \\n - перенос строки.\nПереход внутрь - Ctrl+Right "
                 "Mouse Button Down"},
        {550, 1, "Текст метки.\n(<100 символов; <10 переносов строки - \\n)"},
        // \| is a vertical bar; the quoted separator stays inside
        {714, 4, "Либо тип параметра: [Double] | Boolean ,\nлибо элементы перечисления, либо "
                 "список значений (\";\" - разделитель)."},
        // typos kept
        {951, 2, "Замороженное входе ранее выполнявшейся симуляции состояние интегратора"},
        {1033, 4, "Ёмкость затвор-сток"},
        {1033, 5, "Ёмкость сток-затвор"},
        {1003, 1, "Номинал ёмкости"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " #" + std::to_string(c.n));
        const char* hint = param(c.id, c.n).hint;
        EXPECT_EQ(std::string(hint), cp(c.utf8));
        // Converting back as well shows that no character was lost on the way into the code page.
        // An error made alike in both directions would still pass, which is why raw bytes are
        // checked after the loop.
        EXPECT_EQ(text::Cp1251ToUtf8(hint), c.utf8);
    }
    // The bytes themselves, independent of the code-page converter.
    const std::string radHz = param(3000, 11).hint;
    // A hex escape takes in every hex digit that follows it, so each run of escapes here has to
    // end before a character that isn't one, such as a space, slash or quote.
    EXPECT_NE(radHz.find("\x96 \"\xF0\xE0\xE4/\xF1\xE5\xEA\"."), std::string::npos);  // – "рад/сек".
    EXPECT_EQ(radHz.back(), '"');
    const std::string compound = param(552, 1).hint;
    EXPECT_NE(compound.find(". \\n - "), std::string::npos);
    // The text holds a backslash followed by n as two characters and also one real line feed; only
    // the latter is counted.
    EXPECT_EQ(std::count(compound.begin(), compound.end(), '\n'), 1);
    // Plain char may be signed, in which case this byte would read as a negative number and not
    // equal 0xA8. Hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(param(1033, 3).hint[0]), 0xA8u);  // Ё
    // "Номинал " takes 8 bytes, one per character, so index 8 is the first letter of the second
    // word.
    EXPECT_EQ(static_cast<unsigned char>(param(1003, 1).hint[8]), 0xB8u);  // ё
    const std::string typeOrList = param(714, 4).hint;
    EXPECT_NE(typeOrList.find("] | B"), std::string::npos);
    EXPECT_NE(typeOrList.find("(\";\" - "), std::string::npos);
}

TEST(Catalogue, NamesAndCaptionsKeepTheirSpelling) {
    // The misspelt words here are the stored texts, so correcting one in the tables makes this
    // test fail.
    EXPECT_STREQ(kind(3002).caption, "Frequecy Response");
    EXPECT_STREQ(param(3000, 11).longName, "Sources's freq units");
    EXPECT_EQ(listItems(param(805, 2).format)[1], "chanel1");
    EXPECT_STREQ(kind(701).caption, "Delta(t-dT)");
    EXPECT_STREQ(kind(9991033).caption, "n-MosFETon");
    EXPECT_EQ(std::string(param(1051, 7).longName), cp("Rвых"));
    EXPECT_EQ(std::string(param(3002, 1).format), cp("Bode (АЧХ & ФЧХ);Nyquist (АФХ);Nyquist-Федосов"));
}

// ---------------------------------------------------------------------------------------------
// Limits

TEST(Catalogue, KindsOpenTo254TerminalsAreExactlyTheListedOnes) {
    // id: which sides reach 254
    const std::map<std::int32_t, std::pair<bool, bool>> kOpen = {
        {101, {false, true}}, {102, {false, true}}, {128, {false, true}}, {138, {false, true}},
        {139, {false, true}}, {140, {false, true}}, {807, {true, true}},  {552, {true, true}},
        {553, {true, false}}, {554, {false, true}}};
    // Walks all kinds, not just the listed ones, so a kind that reaches 254 without being listed
    // fails as well. In each pair the first flag stands for outputs and the second for inputs: 553
    // is open on the output side only.
    for (const CLibBlockDesc& b : catalogueBlocks()) {
        const auto it = kOpen.find(b.libId);
        const bool out = it != kOpen.end() && it->second.first;
        const bool in = it != kOpen.end() && it->second.second;
        EXPECT_EQ(b.maxOutputs == kManyTerminals, out) << b.libId;
        EXPECT_EQ(b.maxInputs == kManyTerminals, in) << b.libId;
    }
}

TEST(Catalogue, LimitsOfKindsReadByHand) {
    // Outputs come before inputs, limits before default counts. The row for 805 thus reads: no
    // outputs, 1 to 8 inputs, and 0 outputs and 3 inputs by default.
    struct Limits { std::int32_t id; int outMin, outMax, inMin, inMax, outputs, inputs; };
    const Limits kLimits[] = {
        {951, 1, 1, 1, 1, 1, 1},     {3000, 0, 0, 0, 0, 0, 0},  {1011, 1, 1, 1, 1, 1, 1},
        {1012, 2, 2, 1, 1, 2, 1},    {700, 1, 1, 0, 0, 1, 0},   {805, 0, 0, 1, 8, 0, 3},
        {806, 0, 0, 1, 2, 0, 2},     {899, 0, 0, 1, 4, 0, 1},   {150, 1, 1, 0, 2, 1, 1},
        {798, 1, 1, 0, 1, 1, 1},     {105, 1, 1, 1, 2, 1, 2},   {1001, 0, 2, 0, 1, 2, 1},
        {2001, 0, 2, 0, 1, 2, 1},    {1006, 0, 2, 0, 1, 2, 0},  {807, 0, 254, 1, 254, 3, 3},
        {140, 1, 1, 3, 254, 1, 3},   {553, 1, 254, 0, 0, 1, 0}, {552, 0, 254, 0, 254, 1, 1},
    };
    for (const Limits& l : kLimits) {
        SCOPED_TRACE(l.id);
        const CLibBlockDesc& b = kind(l.id);
        EXPECT_EQ(b.minOutputs, l.outMin);
        EXPECT_EQ(b.maxOutputs, l.outMax);
        EXPECT_EQ(b.minInputs, l.inMin);
        EXPECT_EQ(b.maxInputs, l.inMax);
        EXPECT_EQ(b.outputs, l.outputs);
        EXPECT_EQ(b.inputs, l.inputs);
    }
    EXPECT_EQ(kind(552).bodyWidth, 9);
    EXPECT_EQ(kind(798).bodyWidth, 8);
    EXPECT_EQ(kind(111).bodyWidth, 5);
}

// ---------------------------------------------------------------------------------------------
// Lookup and the identity of kinds

TEST(Catalogue, LookupFindsEveryRowAndNothingForIdsWithoutOne) {
    // Comparing addresses shows that lookup returns the table's own row. Code that keeps or
    // compares row pointers depends on this.
    for (const CLibBlockDesc& b : catalogueBlocks()) EXPECT_EQ(findBlockDesc(b.libId), &b) << b.libId;
    for (std::int32_t id : {0, -1, -951, 3003, 1035, 1036, 2067, 9991035, 99, 1009, INT32_MIN, INT32_MAX})
        EXPECT_EQ(findBlockDesc(id), nullptr) << id;
    // The first and last rows of the table order.
    EXPECT_EQ(findBlockDesc(3000), &catalogueBlocks().front());
    // The table is not sorted by id: it starts with 3000, ends with 2063 and holds 9991033 in
    // between. A lookup that relied on ascending ids would miss rows.
    EXPECT_EQ(findBlockDesc(2063), &catalogueBlocks().back());
}

// Dereferencing null is not allowed in a constant expression, so if 951 lost its row this would
// stop the build rather than fail at run time.
static_assert(findBlockDesc(951)->bodyWidth == 4,
              "the lookup works at compile time, for tables that name kinds");
static_assert(findBlockDesc(1035) == nullptr);

TEST(Catalogue, IsKindTellsTwinsApartWhoseCaptionsAreOneText) {
    const CLibBlockDesc& r = kind(1001);
    const CLibBlockDesc& root = kind(2001);
    ASSERT_EQ(r.caption, root.caption);  // one shared "R": a caption compare would confuse them
    EXPECT_TRUE(isKind(&r, 1001));
    EXPECT_FALSE(isKind(&r, 2001));
    EXPECT_TRUE(isKind(&root, 2001));
    EXPECT_FALSE(isKind(&root, 1001));
    EXPECT_FALSE(isKind(nullptr, 1001));
    // Null matches no id, not even 0, so a shape without a row can't pass for a kind.
    EXPECT_FALSE(isKind(nullptr, 0));

    // Every kind whose caption text is also another kind's: the pointer is the same, isKind differs.
    const std::pair<std::int32_t, std::int32_t> kTwins[] = {
        {1002, 2002}, {1003, 2003}, {1004, 2004}, {1005, 2005}, {1000, 2000}, {1007, 2007},
        {1006, 2006}, {1014, 2014}, {1021, 2021}, {1022, 2022}, {1023, 2023}, {1024, 2024},
        {1025, 2025}, {1026, 2026}, {1027, 2027}, {1028, 2028}, {1031, 2031}, {1032, 2032},
        {1033, 2033}, {1034, 2034}, {9991033, 2035}, {9991034, 2036}, {1051, 2051}, {1041, 2041}};
    std::map<std::string, int> byText;
    for (const CLibBlockDesc& b : catalogueBlocks()) ++byText[b.caption];
    int shared = 0;
    // A caption used by n kinds adds n - 1, so an unshared one adds nothing and a pair adds 1. The
    // sum must be the 24 pairs listed plus the pair 1001 and 2001, which is 25; any further shared
    // caption has to be added to the list.
    for (const auto& [text, n] : byText) shared += n - 1;
    EXPECT_EQ(shared, 1 + static_cast<int>(std::size(kTwins)));
    for (const auto& [a, b] : kTwins) {
        EXPECT_EQ(kind(a).caption, kind(b).caption) << a;
        EXPECT_FALSE(isKind(&kind(a), b)) << a;
        EXPECT_FALSE(isKind(&kind(b), a)) << b;
    }
    for (const CLibBlockDesc& b : catalogueBlocks()) EXPECT_TRUE(isKind(&b, b.libId)) << b.libId;
}

// ---------------------------------------------------------------------------------------------
// Parameter rows past a kind's count, and the default copy

TEST(Catalogue, ParameterRowsEndAtTheKindsCount) {
    const CLibBlockDesc& sum = kind(101);
    ASSERT_EQ(sum.paramCount, 2);
    EXPECT_NE(paramRow(sum, 0), nullptr);
    EXPECT_NE(paramRow(sum, 1), nullptr);
    EXPECT_EQ(paramRow(sum, 2), nullptr);  // a third input's sign has no row
    // Index 253 would belong to the 254th input, the last one this kind can have. Inputs beyond
    // the second have no row, so callers must expect null.
    EXPECT_EQ(paramRow(sum, 253), nullptr);
    EXPECT_EQ(paramRow(kind(102), 0), nullptr);
    // Index 11 is the twelfth and last row. The string_view on the right makes this a comparison
    // of content rather than of addresses.
    EXPECT_EQ(paramRow(kind(3000), 11)->shortName, std::string_view("RandomSeed"));
    EXPECT_EQ(paramRow(kind(3000), 12), nullptr);
    EXPECT_EQ(paramRow(kind(557), 1), paramRow(kind(558), 1));
}

TEST(Catalogue, CopyDefaultFillsTheSlotOfEachType) {
    ParamValue slot;
    // The 0xEE fill makes leftovers visible: a byte that copyDefault fails to write stays 0xEE and
    // is caught by the byte checks below.
    std::memset(&slot, 0xEE, sizeof slot);
    copyDefault(param(3000, 9), slot, nullptr);
    EXPECT_EQ(slot.number, 1e-7);

    unsigned char bytes[8];
    std::memset(&slot, 0xEE, sizeof slot);
    copyDefault(param(805, 2), slot, nullptr);
    std::memcpy(bytes, &slot, 8);
    EXPECT_EQ(bytes[0], 3);  // "FirstSimStep"
    for (int i = 1; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;

    std::memset(&slot, 0xEE, sizeof slot);
    copyDefault(param(803, 3), slot, nullptr);
    std::memcpy(bytes, &slot, 8);
    EXPECT_EQ(bytes[0], 1);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;

    copyDefault(param(3000, 4), slot, nullptr);
    // The slot was not refilled and still holds the 1 from the copy before, so reading 0 shows
    // that a switch that is off is really written.
    EXPECT_EQ(slot.flag, 0);

    std::memset(&slot, 0xEE, sizeof slot);
    copyDefault(param(805, 3), slot, nullptr);
    std::memcpy(bytes, &slot, 8);
    EXPECT_EQ(slot.integer, -800);
    // The upper four bytes must be zero although the value is negative. Widening -800 to eight
    // bytes with its sign would leave 0xFF in each of them.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;

    char buffer[kParamTextSize];
    std::memset(buffer, 'x', sizeof buffer);
    copyDefault(param(550, 1), slot, buffer);
    // The slot keeps the address of the caller's buffer, not of the cell's text, so the buffer
    // must live as long as the slot is used. The 'x' fill shows whether the terminator was copied
    // too.
    EXPECT_EQ(slot.text, buffer);
    EXPECT_EQ(std::string(buffer), cp("текст"));

    std::memset(buffer, 'x', sizeof buffer);
    copyDefault(param(559, 2), slot, buffer);  // the empty label: just the terminator
    EXPECT_EQ(slot.text, buffer);
    EXPECT_EQ(buffer[0], '\0');

    copyDefault(param(714, 2), slot, nullptr);
    // Without a buffer a Text slot ends up null, replacing the buffer address left by the copy
    // before. Code that reads the slot must allow for that.
    EXPECT_EQ(slot.text, nullptr);
}

TEST(Catalogue, CopyingEveryDefaultTwiceGivesTheSameValues) {
    // What two documents constructed one after the other give their shapes: the cells are
    // constants, and a copy edited afterwards leaves them as they were.
    for (const CLibParamDesc& p : catalogueParams()) {
        ParamValue a, b;
        char ta[kParamTextSize], tb[kParamTextSize];
        copyDefault(p, a, ta);
        // For a text the edit goes into the buffer, for other types into the slot's number. The
        // second copy into a must undo it and match b, which was never edited.
        if (p.type == ParamType::Text) std::strcpy(ta, "edited");
        else a.number = 12345.0;
        copyDefault(p, a, ta);
        copyDefault(p, b, tb);
        if (p.type == ParamType::Text) {
            EXPECT_STREQ(ta, tb);
            EXPECT_STREQ(ta, p.defaultValue->text);
        } else {
            // Comparing raw bytes works only because copyDefault clears the bytes a short value
            // doesn't use; b starts uninitialized, so leftovers could differ. Text slots can't be
            // compared this way, as they hold the addresses of two different buffers.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << p.shortName;
        }
    }
}

}  // namespace
