// The parameter dialog: its template read back with the dialog manager's own reader, the
// dialog driven through the headless presenter as a user would (fill, OK, Cancel, Escape,
// "Precisely", hints), the compound block of named constants, and the two commands of the
// editor control that run it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <locale.h>
#include <limits>
#include <string>
#include <vector>

#include "editor/ParamDialog.h"
#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

// The sources here are UTF-8 while the parameter texts the shapes hold are CP1251, so names and
// help texts go through this before they are copied into a shape.
std::string cp(const char* utf8) { return text::Utf8ToCp1251(utf8); }
// The way back, for comparing stored hints with what the dialog shows in UTF-8. A null pointer
// becomes an empty string, so a row without a hint can be compared too.
std::string utf8(const char* cp1251) { return text::Cp1251ToUtf8(cp1251 != nullptr ? cp1251 : ""); }

// A block on a kind's rows with the rows' defaults, owning its text buffers.
struct OwnBlock {
    // Both vectors get their full size before the loop because copyDefault is handed a pointer
    // into texts[k]; growing texts afterwards would move the buffers. For the same reason the
    // object must stay where it was made: block.values points into its own vector. The id has to
    // be one findBlockDesc knows, since the result is used without a check.
    explicit OwnBlock(std::int32_t libId) {
        const CLibBlockDesc* desc = findBlockDesc(libId);
        block.caption = desc->caption;
        block.rows = desc->params;
        block.count = desc->paramCount;
        values.resize(block.count);
        texts.resize(block.count);
        for (unsigned k = 0; k < block.count; ++k) copyDefault(desc->params[k], values[k], texts[k].data());
        block.values = values.data();
    }
    ParamBlock block;
    std::vector<ParamValue> values;
    std::vector<std::array<char, kParamTextSize>> texts;
};

// Builds the template and reads it back. GlobalSize may exceed the bytes asked for, so the block
// is only required to hold at least `size`, while the reader must consume exactly `size`: a
// difference means a field was written with the wrong length. A failed build is reported and gives
// an empty info instead of locking a null handle.
DialogTemplateInfo parse(const ParamBlock& block) {
    std::size_t size = 0;
    HGLOBAL memory = CParamDialogTemplate().build(block, &size);
    DialogTemplateInfo info;
    EXPECT_NE(memory, nullptr);
    if (memory == nullptr) return info;
    std::string error;
    EXPECT_TRUE(ParseDialogTemplate(GlobalLock(memory), GlobalSize(memory), &info, &error)) << error;
    EXPECT_LE(size, GlobalSize(memory));
    EXPECT_EQ(info.size, size);
    GlobalUnlock(memory);
    GlobalFree(memory);
    return info;
}

// One expected control, with position and size in dialog units as the template stores them, not in
// pixels.
struct ItemWant {
    const char* cls;
    int id;
    DWORD style;
    short x, y, cx, cy;
};

// The layout of an n-row dialog whose rows have these field classes and styles.
std::vector<ItemWant> layoutOf(const std::vector<std::pair<const char*, DWORD>>& fields) {
    // Works out the expected items from the row count alone. Row k, counted from 1, has its field
    // at id 100 + 2k and its label at the next odd id, and starts 15 units below the row before.
    // For 12 rows y ends at 5 + 12 * 15 = 185, so the hint is at 190 and the buttons at 224.
    std::vector<ItemWant> want;
    short y = 5;
    int id = 102;
    for (const auto& [cls, style] : fields) {
        // The height of a combo box covers its opened list as well, so 130 does not upset the
        // 15-unit row pitch.
        const short height = std::string(cls) == "Edit" ? 13 : 130;
        want.push_back({cls, id++, style, 90, y, 95, height});
        want.push_back({"Static", id++, 0x50000000, 10, static_cast<short>(y + 2), 75, 13});
        y = static_cast<short>(y + 15);
    }
    // The hint and the buttons come after all rows although the hint's id, 101, is the lowest of
    // the 100s. The item order is part of what is compared, and for n rows the hint is item 2n,
    // counted from 0.
    want.push_back({"Static", 101, 0x50800001, 10, static_cast<short>(y + 5), 175, 28});
    const short buttons = static_cast<short>(y + 5 + 34);
    want.push_back({"Button", 1, 0x50014001, 130, buttons, 55, 14});
    want.push_back({"Button", 2, 0x50014000, 10, buttons, 50, 14});
    want.push_back({"Button", 4, 0x50014000, 70, buttons, 50, 14});
    return want;
}

void expectItems(const DialogTemplateInfo& info, const std::vector<ItemWant>& want) {
    // The assertion leaves only this helper, not the calling test, but it keeps the loop from
    // indexing past the shorter of the two lists.
    ASSERT_EQ(info.items.size(), want.size());
    EXPECT_EQ(info.count, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const DialogTemplateItem& it = info.items[i];
        const ItemWant& w = want[i];
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(it.className, w.cls);
        EXPECT_EQ(it.id, w.id);
        EXPECT_EQ(it.style, w.style);
        EXPECT_EQ(it.exStyle, 0u);
        EXPECT_EQ((std::vector<short>{it.x, it.y, it.cx, it.cy}), (std::vector<short>{w.x, w.y, w.cx, w.cy}));
        // A dialog template requires each item to start on a 4-byte boundary; with class names of
        // different lengths before it, an item gets there only by padding.
        EXPECT_EQ(it.offset % 4, 0u);
        // Either form of an empty title will do. The visible texts are put in when the dialog
        // opens, which the fill test checks.
        EXPECT_EQ(it.title.kind == DialogTemplateName::None || it.title.text.empty(), true);
        EXPECT_TRUE(it.creationData.empty());
        EXPECT_FALSE(it.skipped);
    }
}

// The height follows from the layout: buttons at 15 * rows + 44, 14 units high, with 5 units below
// them, make 15 * rows + 63. One row gives 78, twelve give 243 and twenty give 363.
void expectHeader(const DialogTemplateInfo& info, int rows, const std::u16string& title) {
    EXPECT_EQ(info.style, 0x80C810C0u);
    EXPECT_EQ(info.exStyle, 0u);
    EXPECT_EQ((std::vector<short>{info.x, info.y, info.cx, info.cy}),
              (std::vector<short>{10, 10, 195, static_cast<short>(15 * rows + 63)}));
    EXPECT_EQ(info.menu.kind, DialogTemplateName::None);
    EXPECT_EQ(info.cls.kind, DialogTemplateName::None);
    EXPECT_EQ(info.title.text, title);
    EXPECT_EQ(info.pointSize, 8);
    EXPECT_EQ(info.face, u"MS Sans Serif");
}

// The two combo box styles differ in the lowest bit alone: kList can only be picked from,
// kDropDown also takes typed text.
constexpr DWORD kEdit = 0x50810080, kList = 0x50A10043, kDropDown = 0x50A10042;

TEST(ParamDialogTemplate, TheTwelveSettingsGiveA243UnitDialogOf28Items) {
    CModelSpace doc(makeWithStandIns);
    const DialogTemplateInfo info = parse(*doc.m_pSimParams);
    expectHeader(info, 12, u"Параметры  SimProp");
    EXPECT_EQ(info.cy, 243);
    // Two items for each of the 12 rows, then the hint and three buttons: 2 * 12 + 4.
    EXPECT_EQ(info.count, 28);
    // Three times, two switches... as the settings' rows have them: numbers are edits, the
    // switches and choices drop-down lists.
    expectItems(info, layoutOf({{"Edit", kEdit}, {"Edit", kEdit}, {"Edit", kEdit}, {"ComboBox", kList},
                                {"ComboBox", kList}, {"ComboBox", kList}, {"ComboBox", kList}, {"ComboBox", kList},
                                {"Edit", kEdit}, {"Edit", kEdit}, {"ComboBox", kList}, {"Edit", kEdit}}));
    // The hint 5 units below the last row, the buttons 34 below it, 5 units above the bottom.
    EXPECT_EQ(info.items[24].y, 190);
    // Item 24 is the hint and item 25 the OK button, since the 12 rows take items 0 to 23.
    EXPECT_EQ(info.items[25].y, 224);
}

TEST(ParamDialogTemplate, OneRowTwentyRowsAndAnIntegerListLayOutTheSameWay) {
    OwnBlock gain(100);
    DialogTemplateInfo one = parse(gain.block);
    expectHeader(one, 1, u"Параметры  gain");
    expectItems(one, layoutOf({{"Edit", kEdit}}));

    // The oscilloscope: two choices and an integer from a list (a drop-down with an edit part).
    OwnBlock scope(805);
    DialogTemplateInfo three = parse(scope.block);
    expectHeader(three, 3, u"Параметры  Oscillograph2");
    expectItems(three, layoutOf({{"ComboBox", kList}, {"ComboBox", kList}, {"ComboBox", kDropDown}}));

    // Twenty rows of every type, the title cut to 29 characters in all.
    std::vector<CLibParamDesc> rows;
    // The expected classes are derived from the same row types the template is built from. Number
    // gives an edit and anything else a pick-only list, which holds for block 3000 because its
    // rows include no text or integer row.
    std::vector<std::pair<const char*, DWORD>> fields;
    for (int k = 0; k < 20; ++k) {
        // The settings have 12 rows, so rows 13 to 20 repeat the first eight.
        const CLibParamDesc& row = findBlockDesc(3000)->params[k % 12];
        rows.push_back(row);
        fields.push_back(row.type == ParamType::Number ? std::pair{"Edit", kEdit} : std::pair{"ComboBox", kList});
    }
    std::vector<ParamValue> values(20, ParamValue{0.0});
    // The block keeps only a pointer to the caption, so this string has to live until the last use
    // of `twenty` and `none`.
    const std::string caption = cp("Очень длинное имя составного блока");
    ParamBlock twenty{caption.c_str(), rows.data(), values.data(), 20, 0};
    DialogTemplateInfo big = parse(twenty);
    // The fixed part of the title with its two spaces is 11 characters long, which leaves 18 for
    // the caption: the cut falls right after the third word and its space.
    expectHeader(big, 20, text::Utf8ToUtf16("Параметры  Очень длинное имя "));
    EXPECT_EQ(big.title.text.size(), 29u);
    EXPECT_EQ(big.cy, 363);
    expectItems(big, layoutOf(fields));

    // No rows: nothing to build, and run answers 0 without a dialog.
    ParamBlock none{caption.c_str(), nullptr, nullptr, 0, 0};
    EXPECT_EQ(CParamDialogTemplate().build(none), nullptr);
    EXPECT_EQ(CParamDialogTemplate().run(nullptr, nullptr, &none), 0);
    EXPECT_EQ(CParamDialogTemplate().run(nullptr, nullptr, nullptr), 0);
}

// ---- the dialog through the presenter ----

struct PresenterScope {
    // The presenter stands in for the user: it is called with each dialog that opens, is counted,
    // and runs `act` on it. The lambda holds `this`, so a scope must not be copied or moved. The
    // destructor clears the presenter instead of putting an earlier one back; once an inner scope
    // has ended, the outer one sees no more dialogs.
    explicit PresenterScope(std::function<void(DialogSession&)> act) {
        SetDialogPresenter([this, act](DialogSession& s) {
            ++shown;
            act(s);
        });
    }
    ~PresenterScope() { SetDialogPresenter(nullptr); }
    int shown = 0;
};

struct BoxScope {
    BoxScope() {
        // Each message box is recorded and answered with OK at once, so a command that shows one
        // returns without waiting. Like the dialog presenter, it holds `this` and is cleared at
        // the end of the scope.
        SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    ~BoxScope() { SetMessageBoxPresenter(nullptr); }
    std::vector<MessageBoxRequest> boxes;
};

// Runs one dialog without an owner window and returns its result: 1 after OK, 2 when it ends in
// another way. The presenter is in place only during this call, so consecutive runs do not affect
// each other.
INT_PTR runOn(ParamBlock* block, std::function<void(DialogSession&)> act, int* shown = nullptr) {
    PresenterScope scope(std::move(act));
    const INT_PTR result = CParamDialogTemplate().run(nullptr, nullptr, block);
    if (shown != nullptr) *shown = scope.shown;
    return result;
}

TEST(ParamDialogFill, TheSettingsShowTheirValuesListsLabelsAndButtonTexts) {
    CModelSpace doc(makeWithStandIns);
    ParamBlock* p = doc.m_pSimParams;
    std::vector<DialogControlView> seen;
    std::string caption;
    EXPECT_EQ(runOn(p, [&](DialogSession& s) {
                  // The views are copied while the dialog is still up, before the click that ends
                  // it; the checks below work on these copies.
                  seen = s.controls();
                  caption = s.caption();
                  s.click(IDOK);
              }),
              1);
    auto view = [&](int id) {
        // An id that is missing is reported by number and gives an empty view, so the remaining
        // checks still run.
        for (const auto& v : seen)
            if (v.id == id) return v;
        ADD_FAILURE() << "no control " << id;
        return DialogControlView{};
    };
    EXPECT_EQ(caption, "Параметры  SimProp");
    EXPECT_EQ(view(103).text, "Time Step");
    EXPECT_EQ(view(125).text, "Random Seed");
    EXPECT_EQ(view(102).text, "0.01");
    EXPECT_EQ(view(104).text, "0");
    // Numbers are shown with six significant digits and a capital E. Field 118 belongs to row (118
    // - 102) / 2 = 8, counted from 0.
    EXPECT_EQ(view(118).text, "1E-07");
    EXPECT_EQ(view(120).text, "3");
    EXPECT_EQ(view(108).items, (std::vector<std::string>{"TRUE", "FALSE"}));
    // TRUE comes first in the list, so a flag of 0 shows as selection 1 and a flag of 1 as
    // selection 0. Storing the selection directly would turn each switch around.
    EXPECT_EQ(view(108).selection, 1);
    // The methods in the catalogue's order, the first one chosen.
    const std::vector<std::string> methods{"ERK11",   "ERK22a",   "ERK22b",   "ERK32a",   "ERK33a",
                                           "ERK33b",  "ERK44a",   "ERK44b",   "ERK65a",   "EDIRK23a",
                                           "EDIRK32a", "EDIRK43a", "EDIRK43b", "EDIRK64a", "DIRK12",
                                           "DIRK11",  "DIRK22a",  "DIRK33a",  "DIRK43a",  "DIRK23a"};
    EXPECT_EQ(view(114).items, methods);
    EXPECT_EQ(view(114).selection, 0);
    EXPECT_EQ(view(116).items, (std::vector<std::string>{"None", "Newton", "Newton-Raphson"}));
    EXPECT_EQ(view(122).items, (std::vector<std::string>{"Hz", "Rad/sec"}));
    // The buttons carry their texts although the template leaves every text empty.
    EXPECT_EQ(view(IDOK).text, "OK");
    EXPECT_EQ(view(IDCANCEL).text, "Cancel");
    EXPECT_EQ(view(4).text, "Precisely");
}

TEST(ParamDialogOk, ASwitchShownFalseStaysOffAndUntouchedNumbersKeepEveryBit) {
    CModelSpace doc(makeWithStandIns);
    ParamBlock* p = doc.m_pSimParams;
    // More digits than the field shows. If OK read each field back whether edited or not, 0.123457
    // would replace this value without the user having touched it.
    p->values[0].number = 0.123456789;
    p->values[4].flag = 1;  // Retain State on
    const std::vector<ParamValue> before(p->values, p->values + p->count);
    std::string shown;
    EXPECT_EQ(runOn(p, [&](DialogSession& s) {
                  shown = s.control(102).text;
                  // Field 108 is row 3 and field 110 is row 4, so the two switches start in
                  // opposite states and an inverted read-back would show on both.
                  EXPECT_EQ(s.control(108).selection, 1);
                  EXPECT_EQ(s.control(110).selection, 0);
                  s.click(IDOK);
              }),
              1);
    EXPECT_EQ(shown, "0.123457");
    EXPECT_EQ(p->values[0].number, 0.123456789);  // not its rounding
    EXPECT_EQ(p->values[3].flag, 0);
    EXPECT_EQ(p->values[4].flag, 1);
    // Compares all 8 bytes of each value, not only the member its row type uses. This also catches
    // a write of the wrong width, such as a full integer stored where the choice has a one-byte
    // index.
    for (unsigned k = 0; k < p->count; ++k) EXPECT_EQ(std::memcmp(&p->values[k], &before[k], 8), 0) << k;
}

TEST(ParamDialogOk, TypedNumbersAreReadInTheCLocale) {
    const double keep = 0.25;
    // Reading stops at the first character that cannot continue the number, so "1,5" gives 1 and
    // trailing letters are dropped. Text with no number at all stores 0, whereas an empty field
    // stores nothing and leaves 0.25 in place.
    struct Case {
        const char* typed;
        double want;  // NaN: a NaN is stored
    } cases[] = {
        {"1e-3", 0.001},
        {"1,5", 1.0},
        {"abc", 0.0},
        {"", keep},  // an empty field keeps its value
        {"  -2.5e2x", -250.0},
        {"1e999", std::numeric_limits<double>::infinity()},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        // 29 characters are read: the 30th digit and after are not.
        {"123456789012345678901234567890123", 12345678901234567890123456789.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CModelSpace doc(makeWithStandIns);
        ParamBlock* p = doc.m_pSimParams;
        // Differs from every expected result except that of the empty field, so a value that was
        // never written cannot pass for one that was read.
        p->values[0].number = keep;
        EXPECT_EQ(runOn(p, [&](DialogSession& s) {
                      s.focus(102);
                      // Typing after the focus replaces the whole field, so a lone backspace is
                      // enough to empty it; typing an empty string would be no input at all.
                      s.type(102, *c.typed ? c.typed : "\b");
                      s.click(IDOK);
                  }),
                  1);
        // A NaN is unequal to itself, so it needs its own check.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(p->values[0].number));
        } else {
            EXPECT_EQ(p->values[0].number, c.want);
        }
    }
}

// Under a locale with a decimal comma (the users' own) the dialog still shows and reads points.
TEST(ParamDialogOk, NumbersIgnoreTheThreadsLocale) {
    locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
    if (russian == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no ru_RU.UTF-8 locale here";
    // uselocale changes the locale of this thread only, and the dialog runs on this thread. The
    // old locale must be back before freelocale, because freeing a locale still in use is
    // undefined. The checks therefore wait until both calls are done.
    const locale_t previous = uselocale(russian);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%G", 0.5);
    CModelSpace doc(makeWithStandIns);
    ParamBlock* p = doc.m_pSimParams;
    std::string shown;
    runOn(p, [&](DialogSession& s) {
        shown = s.control(118).text;
        s.focus(102);
        s.type(102, "1.5");
        s.focus(104);
        s.type(104, "2,5");
        s.click(IDOK);
    });
    uselocale(previous);
    freelocale(russian);
    EXPECT_STREQ(probe, "0,5");  // the locale does use a comma
    EXPECT_EQ(shown, "1E-07");
    EXPECT_EQ(p->values[0].number, 1.5);
    // Reading stops at the comma even though the locale in force would have accepted it: "2,5"
    // gives 2, not 2.5.
    EXPECT_EQ(p->values[1].number, 2.0);
}

TEST(ParamDialogOk, ChoicesIntegersAndTextsReadBack) {
    // The three rows have fields 102, 104 and 106; the first two are one-byte choices and the
    // third an integer that can be typed or picked.
    OwnBlock scope(805);
    // A pick, a stored index outside its list, an integer typed beyond 32 bits.
    scope.values[1].index = 200;
    std::vector<DialogControlView> seen;
    EXPECT_EQ(runOn(&scope.block,
                    [&](DialogSession& s) {
                        seen = s.controls();
                        EXPECT_TRUE(s.pick(102, "XYXY"));
                        s.focus(106);
                        // The four backspaces remove the "-800" shown at first. The typed
                        // 99999999999 does not fit in 32 bits and is limited to the largest
                        // integer instead of wrapping around.
                        s.type(106, "\b\b\b\b99999999999");
                        s.click(IDOK);
                    }),
              1);
    EXPECT_EQ(scope.values[0].index, 2);
    EXPECT_EQ(scope.values[1].index, 200);  // nothing selected: kept, not stored as 255
    EXPECT_EQ(scope.values[2].integer, INT32_MAX);
    // These views were taken before the pick and the typing, so they show how the block was filled
    // in. An index outside the list leaves the box with no selection.
    for (const auto& v : seen) {
        if (v.id == 104) {
            EXPECT_EQ(v.selection, -1);
        }
        if (v.id == 106) {
            EXPECT_EQ(v.text, "-800");
            EXPECT_EQ(v.items.size(), 10u);
        }
    }

    // Both ends are limited to the 32-bit range. As with the numbers, reading stops at the first
    // letter, and text without digits gives 0.
    struct IntCase {
        const char* typed;
        std::int32_t want;
    } ints[] = {{"512", 512}, {"-99999999999", INT32_MIN}, {"12abc", 12}, {"x", 0}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.typed);
        OwnBlock b(805);
        runOn(&b.block, [&](DialogSession& s) {
            s.focus(106);
            s.type(106, std::string("\b\b\b\b") + c.typed);
            s.click(IDOK);
        });
        EXPECT_EQ(b.values[2].integer, c.want);
    }

    // A text longer than the buffer is cut to 134 characters.
    OwnBlock compound(552);
    runOn(&compound.block, [&](DialogSession& s) {
        s.focus(102);
        s.type(102, std::string(200, 'x'));
        s.click(IDOK);
    });
    EXPECT_EQ(std::string(compound.values[0].text), std::string(134, 'x'));
}

TEST(ParamDialogButtons, PreciselyShowsEveryDigitAndCancelEscapeAndTheCloseBoxWriteNothing) {
    CModelSpace doc(makeWithStandIns);
    ParamBlock* p = doc.m_pSimParams;
    p->values[0].number = 0.1;
    std::string precise, errTol;
    bool open = false;
    EXPECT_EQ(runOn(p, [&](DialogSession& s) {
                  s.focus(102);
                  s.type(102, "7");
                  // "Precisely" fills the fields again from the stored values, now with 17
                  // significant digits, and leaves the dialog open. What was typed before is lost.
                  // Seventeen digits identify a double exactly, so the OK that follows leaves 0.1
                  // unchanged to the last bit.
                  s.click(4);
                  open = !s.ended();
                  precise = s.control(102).text;
                  errTol = s.control(118).text;
                  s.click(IDOK);
              }),
              1);
    EXPECT_TRUE(open);
    EXPECT_EQ(precise, "0.10000000000000001");  // the typed 7 replaced by the stored value
    EXPECT_EQ(errTol, "9.9999999999999995e-08");
    EXPECT_EQ(p->values[0].number, 0.1);

    // Four ways for a dialog to end without OK. In the last one the callback simply returns with
    // the dialog still open, and the run gives 2 just as Cancel does. Several tests below rely on
    // this when they only look at a dialog.
    const std::vector<std::pair<const char*, std::function<void(DialogSession&)>>> closes{
        {"Cancel", [](DialogSession& s) { s.click(IDCANCEL); }},
        {"Escape", [](DialogSession& s) { s.key(VK_ESCAPE); }},
        {"close box", [](DialogSession& s) { s.close(); }},
        {"left open", [](DialogSession&) {}},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        CModelSpace d(makeWithStandIns);
        ParamBlock* q = d.m_pSimParams;
        const std::vector<ParamValue> before(q->values, q->values + q->count);
        EXPECT_EQ(runOn(q,
                        [&](DialogSession& s) {
                            s.focus(102);
                            s.type(102, "5");
                            // One edit of each kind, a number, a switch and a choice, so a value
                            // written early by any of them would show in the comparison.
                            s.pick(108, "TRUE");
                            s.pick(114, "DIRK23a");
                            s.focus(102);
                            close(s);
                        }),
                  2);
        for (unsigned k = 0; k < q->count; ++k) EXPECT_EQ(std::memcmp(&q->values[k], &before[k], 8), 0) << k;
    }
}

TEST(ParamDialogHints, EachFocusShowsItsHint) {
    CModelSpace doc(makeWithStandIns);
    ParamBlock* p = doc.m_pSimParams;
    std::vector<std::pair<int, std::string>> seen;
    runOn(p, [&](DialogSession& s) {
        // Fields 102, 108, 114 and 124 are rows 0, 3, 6 and 11 by (id - 102) / 2; the last three
        // ids are the buttons. The hint has to be read after each focus, as the next one
        // overwrites it.
        for (int id : {102, 108, 114, 124, IDOK, IDCANCEL, 4}) {
            s.focus(id);
            seen.push_back({id, s.control(101).text});
        }
    });
    ASSERT_EQ(seen.size(), 7u);
    const CLibParamDesc* rows = p->rows;
    EXPECT_EQ(seen[0].second, utf8(rows[0].hint));
    EXPECT_EQ(seen[1].second, utf8(rows[3].hint));
    EXPECT_EQ(seen[2].second, utf8(rows[6].hint));
    // The hint of row 6 has more than one line, so the line break must survive on its way from the
    // row to the control.
    EXPECT_NE(seen[2].second.find("\n"), std::string::npos);
    EXPECT_EQ(seen[3].second, utf8(rows[11].hint));
    EXPECT_FALSE(seen[4].second.empty());
    // OK has a hint of its own. Without this check the text left over from row 11 would also pass
    // as not empty.
    EXPECT_NE(seen[4].second, seen[3].second);
    EXPECT_EQ(seen[5].second, "Я - не я, и лошадь не моя");
    EXPECT_EQ(seen[6].second,
              "Повторная загрузка параметров в окно с отключенным режимом округления.\nАктуально для цифровых фильтров");
}

// ---- the compound block and the commands ----

HWND makeHostWindow() {
    // Registering the same class name twice fails, so the static runs the registration once for
    // all tests of the process.
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "ParamDialogTestHost";
        return RegisterClassExA(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "ParamDialogTestHost", "host", WS_OVERLAPPED | WS_VISIBLE, 100, 50, 500, 400, nullptr,
                           nullptr, nullptr, nullptr);
}

// A control in a host window on this thread, with a document to build in.
struct Pad {
    Pad() {
        // CreateInstance hands over a reference, which the destructor releases. The window is
        // created inside the host, and the messages this causes are handled before the test
        // starts.
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        host = makeHostWindow();
        RECT rc{0, 0, 400, 300};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~Pad() {
        // The control is released while its host window still exists; only then is the host
        // destroyed and the queue emptied, so no message is left over for the next test.
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    CModelSpace& doc() { return *control->document(); }
    // Makes `shape` the one under the right-click, as the hover test leaves it.
    void target(CShaTemplate* shape) {
        // All three belong together: the command needs the shape and its parameter block, and null
        // clears them all, as if the click had hit the empty sheet.
        doc().m_pContextShape = doc().m_pHoveredShape = shape;
        doc().m_pEditedParams = shape != nullptr ? &shape->m_params : nullptr;
    }
    // SendMessage to a window of the same thread returns only after the command is handled, so the
    // dialog is finished and its results can be checked on the next line.
    void command(UINT id) { SendMessage(window, WM_COMMAND, id, 0); }
    CShaTemplate* add(std::int32_t id, int c = 2, int r = 2) {
        return doc().addShape(id, c, r, kPlacementNotGiven, kSizeNotGiven);
    }
    CShaTemplate* constant(const char* name, double value, const char* help = "") {
        // The constant goes into the level shown at that moment, so the caller has to call
        // showLevel first. Value 0 is the number, 1 the name and 2 the help text. Both texts,
        // converted to CP1251, must fit in kParamTextSize with their terminating zero.
        CShaTemplate* s = add(714);
        s->m_params.values[0].number = value;
        std::strcpy(s->m_params.values[1].text, cp(name).c_str());
        std::strcpy(s->m_params.values[2].text, cp(help).c_str());
        return s;
    }

    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};

TEST(CompoundDialog, NamedConstantsInWalkOrderThenTheNameAndOkCommitsThem) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* outer = pad.add(552);
    doc.showLevel(doc.levelOf(outer));
    CShaTemplate* first = pad.constant("Kfirst", 2.5);
    CShaTemplate* inner = pad.add(552, 10, 10);
    // Adding a compound does not enter it, so this constant lands beside `inner` in the outer
    // level.
    CShaTemplate* last = pad.constant("Klast", 7);
    doc.showLevel(doc.levelOf(inner));
    // Made last but expected second: the walk enters `inner` when it reaches it in the list,
    // before going on to Klast. Sorting by creation, or finishing a level before the ones inside
    // it, would give another order.
    CShaTemplate* nested = pad.constant("Knested", 0.5);
    doc.showLevel(doc.m_pRootLevel);
    pad.target(outer);
    // Set by hand so that the clearing by OK can be seen; a new document could have it false
    // already.
    doc.m_bModelBuilt = true;

    std::vector<std::string> labels, fields;
    std::string caption;
    {
        PresenterScope scope([&](DialogSession& s) {
            caption = s.caption();
            // Three constants and the compound's own name, which comes last. With k = 4 the field
            // is 108 and its label 109.
            for (int k = 1; k <= 4; ++k) {
                labels.push_back(s.control(paramdlg::labelId(k)).text);
                fields.push_back(s.control(paramdlg::fieldId(k)).text);
            }
            // Fields 1, 2 and 4 are edited and the third is left alone, so both the writing back
            // and the skipping are covered.
            s.focus(102);
            s.type(102, "3.5");
            s.focus(104);
            s.type(104, "1e-3");
            s.focus(108);
            s.type(108, "Regler");
            s.click(IDOK);
        });
        pad.command(cmd::ShapeParams);
        EXPECT_EQ(scope.shown, 1);
    }
    EXPECT_EQ(caption, "Параметры  Compound");
    EXPECT_EQ(labels, (std::vector<std::string>{"Kfirst", "Knested", "Klast", "Название"}));
    EXPECT_EQ(fields, (std::vector<std::string>{"2.5", "0.5", "7", "субМодель"}));
    // The dialog ran on a block gathered for it, yet the values must arrive in the shapes
    // themselves, including the one a level further down.
    EXPECT_EQ(first->m_params.values[0].number, 3.5);
    EXPECT_EQ(nested->m_params.values[0].number, 0.001);
    EXPECT_EQ(last->m_params.values[0].number, 7.0);
    EXPECT_STREQ(outer->m_params.values[0].text, "Regler");
    EXPECT_FALSE(doc.m_bModelBuilt);  // the next Start compiles again

    // Cancel leaves the constants and the flag alone.
    doc.m_bModelBuilt = true;
    {
        PresenterScope scope([&](DialogSession& s) {
            s.focus(102);
            s.type(102, "9");
            s.click(IDCANCEL);
        });
        pad.command(cmd::ShapeParams);
    }
    EXPECT_EQ(first->m_params.values[0].number, 3.5);
    EXPECT_TRUE(doc.m_bModelBuilt);
}

// Lays a template record's shapes and parameter values into the document at the root (its
// wires play no part in the dialog): ordinal 1 is the root, ordinal k the (k - 1)-th shape
// made after it; a marker enters the next container the record made.
CShaTemplate* insertRecord(CModelSpace& doc, const CCmpTemplate& t) {
    // Entry 0 of the record is the root. Its level is entered directly here, so the loop starts at
    // entry 2 and entry 1 is not read.
    std::vector<CShaTemplate*> made{doc.addShape(t.pLibId[0], 2, 2, t.pPlacement[0], kSizeNotGiven)};
    std::vector<CShaTemplate*> containers;
    std::size_t entered = 0;
    doc.showLevel(doc.levelOf(made[0]));
    for (int i = 2; i < t.nShapes; ++i) {
        if (t.pLibId[i] == 0) {
            // Containers are entered in the order they were made, each once. A marker with no
            // container left changes nothing, and the shapes after it stay in the current level.
            if (entered < containers.size()) doc.showLevel(doc.levelOf(containers[entered++]));
            continue;
        }
        CShaTemplate* s = doc.addShape(t.pLibId[i], t.pXPos[i], t.pYPos[i], t.pPlacement[i], kSizeNotGiven);
        // A shape that could not be made is stored as null as well. Leaving it out would shift the
        // ordinals of all later shapes, and parameters would go to the wrong ones.
        made.push_back(s);
        if (s != nullptr && (s->m_params.flags & shaflag::Container)) containers.push_back(s);
    }
    for (int j = 0; j < t.nParams; ++j) {
        const CmpParamTarget& target = t.pTarget[j];
        // Ordinals and parameter indices count from 1: ordinal 3 with prmIndex 1 means values[0]
        // of made[2]. A target outside either range, or on a shape that was not made, is passed
        // over.
        CShaTemplate* s = target.ordinal >= 1 && target.ordinal <= static_cast<int>(made.size()) ? made[target.ordinal - 1] : nullptr;
        if (s == nullptr || target.prmIndex < 1 || target.prmIndex > s->m_params.count) continue;
        ParamValue& slot = s->m_params.values[target.prmIndex - 1];
        const CmpValue& v = t.pValue[j];
        // With this flag the values are plain numbers whatever the rows say, so the row type must
        // not be consulted.
        if (s->m_params.flags & shaflag::RawNumbers) {
            slot.number = v.number;
            continue;
        }
        // The slot is a union, so the row's type decides which member is written; another member
        // would leave bytes the dialog reads as something else.
        switch (s->m_params.rows[target.prmIndex - 1].type) {
        case ParamType::Text: std::snprintf(slot.text, kParamTextSize, "%s", v.text); break;
        case ParamType::Choice: slot.index = static_cast<std::uint8_t>(v.integer); break;
        case ParamType::Number: slot.number = v.number; break;
        case ParamType::Switch: slot.flag = v.integer != 0; break;
        case ParamType::Integer: slot.integer = v.integer; break;
        }
    }
    doc.showLevel(doc.m_pRootLevel);
    return made[0];
}

TEST(CompoundDialog, ThePidTemplateOffersItsThreeGainsAndItsName) {
    Pad pad;
    CmpTemplatePtr record = buildCompoundTemplate(32919);
    ASSERT_NE(record, nullptr);
    CShaTemplate* pid = insertRecord(pad.doc(), *record);
    ASSERT_NE(pid, nullptr);
    pad.target(pid);
    std::vector<std::string> labels, fields;
    {
        PresenterScope scope([&](DialogSession& s) {
            // Even ids from 102 are fields and odd ids from 103 labels, which leaves out the hint
            // (101) and the buttons. The callback does not close the dialog, so nothing is written
            // back.
            for (const auto& v : s.controls()) {
                if (v.id >= 102 && v.id % 2 == 0) fields.push_back(v.text);
                if (v.id >= 103 && v.id % 2 == 1) labels.push_back(v.text);
            }
        });
        pad.command(cmd::ShapeParams);
        EXPECT_EQ(scope.shown, 1);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Kp", "Ki", "Kd", "Название"}));
    EXPECT_EQ(fields, (std::vector<std::string>{"10", "100", "0.1", "s-PID"}));
}

TEST(CompoundDialog, HelpTextsBreakAtTheirFirstTwoMarks) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* outer = pad.add(552);
    doc.showLevel(doc.levelOf(outer));
    // In these literals "\\n" is a backslash and an n, two characters. The dialog turns the first
    // two such marks into line breaks and shows any further one as it is.
    pad.constant("a", 1, "one\\ntwo\\nthree\\nfour");
    pad.constant("b", 1, "path C:\\\\new\\nline");  // an escaped backslash before "new" starts no mark
    pad.constant("c", 1, "plain");
    doc.showLevel(doc.m_pRootLevel);
    pad.target(outer);
    std::vector<std::string> hints;
    {
        PresenterScope scope([&](DialogSession& s) {
            for (int k = 1; k <= 3; ++k) {
                s.focus(paramdlg::fieldId(k));
                hints.push_back(s.control(101).text);
            }
        });
        pad.command(cmd::ShapeParams);
    }
    EXPECT_EQ(hints, (std::vector<std::string>{"one\ntwo\nthree\\nfour", "path C:\\\\new\nline", "plain"}));
    // The shapes' own help texts keep their marks.
    EXPECT_STREQ(doc.m_compoundSources[0]->m_params.values[2].text, "one\\ntwo\\nthree\\nfour");
}

TEST(CompoundDialog, SixtyConstantsWithFullHelpTextsAllGetTheirRowsAndHints) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* outer = pad.add(552);
    doc.showLevel(doc.levelOf(outer));
    std::vector<CShaTemplate*> constants;
    std::vector<std::string> wantHints;
    for (int i = 0; i < 60; ++i) {
        // Fills the help to the full 134 characters. "h0" takes 66 marks and ends exactly at 134;
        // "h10" ends at 133 and gets one x. Each of the two replaced marks makes the hint one
        // character shorter, so 132 remain.
        std::string help = "h" + std::to_string(i);
        while (help.size() + 2 <= 134) help += "\\n";
        help.resize(134, 'x');
        constants.push_back(pad.constant(("K" + std::to_string(i)).c_str(), i, help.c_str()));
        std::string want = help;
        for (int m = 0; m < 2; ++m) want.replace(want.find("\\n"), 2, "\n");
        wantHints.push_back(want);
    }
    doc.showLevel(doc.m_pRootLevel);
    pad.target(outer);
    std::vector<std::string> hints;
    std::size_t controls = 0;
    {
        PresenterScope scope([&](DialogSession& s) {
            controls = s.controls().size();
            // The first and the last constant and two neighbours in between. A hint buffer that
            // was too small, or moved while the rows were gathered, would show in the later ones.
            for (int k : {1, 20, 21, 60}) {
                s.focus(paramdlg::fieldId(k));
                hints.push_back(s.control(101).text);
            }
            s.focus(paramdlg::fieldId(60));
            s.type(paramdlg::fieldId(60), "-1");
            s.click(IDOK);
        });
        pad.command(cmd::ShapeParams);
        EXPECT_EQ(scope.shown, 1);
    }
    // The 60 constants and the name row give 61 rows of two controls each, plus the hint and three
    // buttons: 126.
    EXPECT_EQ(controls, 2u * 61 + 4);
    EXPECT_EQ(hints, (std::vector<std::string>{wantHints[0], wantHints[19], wantHints[20], wantHints[59]}));
    EXPECT_EQ(constants[59]->m_params.values[0].number, -1.0);
    for (int i = 0; i < 59; ++i) EXPECT_EQ(constants[i]->m_params.values[0].number, i);
}

TEST(CompoundDialog, ADeviceModelRootWithoutConstantsShowsTheBoxAndNoDialog) {
    Pad pad;
    pad.target(pad.add(2021));
    // The box scope answers the message box, while the dialog presenter is there only to prove
    // that no dialog opens: its count has to stay 0.
    BoxScope boxes;
    PresenterScope scope([](DialogSession& s) { s.click(IDOK); });
    pad.command(cmd::ShapeParams);
    EXPECT_EQ(scope.shown, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Q7.Blockpad");
    EXPECT_EQ(boxes.boxes[0].text,
              "В иерархической ветви субпространств\nинкапсулирующего элемента чертежа\nне обнаружены блоки dlgPram");
    EXPECT_NE(boxes.boxes[0].type & MB_ICONINFORMATION, 0u);
}

TEST(ShapeParamsCommand, NothingUnderTheCursorOrNoRowsOpensNothing) {
    Pad pad;
    BoxScope boxes;
    PresenterScope scope([](DialogSession& s) { s.click(IDOK); });
    pad.target(nullptr);
    pad.command(cmd::ShapeParams);
    // This time there is a shape, but its block has no rows. Unlike the device model, that shows
    // no message box either.
    pad.target(pad.add(104));  // "1/X": no parameters
    pad.command(cmd::ShapeParams);
    EXPECT_EQ(scope.shown, 0);
    EXPECT_TRUE(boxes.boxes.empty());

    // A shape with rows: its own parameters, edited in place.
    CShaTemplate* gain = pad.add(100, 10, 2);
    pad.target(gain);
    pad.doc().m_bModelBuilt = true;
    {
        // Takes the place of the outer presenter and clears it when it ends. The outer count was
        // checked before, and no dialog follows.
        PresenterScope typing([](DialogSession& s) {
            s.focus(102);
            s.type(102, "4");
            s.click(IDOK);
        });
        pad.command(cmd::ShapeParams);
    }
    EXPECT_EQ(gain->m_params.values[0].number, 4.0);
    EXPECT_FALSE(pad.doc().m_bModelBuilt);
}

TEST(ShapeParamsCommand, ASummatorTogglesTheSignOfTheInputLeftOfThePointInsteadOfADialog) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* sum = pad.add(101, 5, 5);
    // Find input 2 on the screen, then right-click two cells to its right.
    POINT pin{-1, -1};
    for (int y = 0; y < 300 && pin.x < 0; ++y)
        for (int x = 0; x < 400; ++x)
            if (sum->hitTerminal(x, y, true) == 2) {
                pin = {x, y};
                break;
            }
    ASSERT_GE(pin.x, 0);
    // Same row as the pin but two cells to its right, so the click does not lie on the terminal
    // itself; the command has to look to the left for the input.
    doc.m_currentPoint = {pin.x + 2 * doc.m_cellStep, pin.y};
    pad.target(sum);
    doc.m_bModelBuilt = true;
    // Both signs are kept, because the test has to show that input 2 changes and input 1 does not.
    // The toggle is a plain negation of the stored number.
    const double sign1 = sum->m_params.values[0].number, sign2 = sum->m_params.values[1].number;
    PresenterScope scope([](DialogSession& s) { s.click(IDOK); });
    pad.command(cmd::ShapeParams);
    EXPECT_EQ(scope.shown, 0);
    EXPECT_EQ(sum->m_params.values[0].number, sign1);
    EXPECT_EQ(sum->m_params.values[1].number, -sign2);
    EXPECT_FALSE(doc.m_bModelBuilt);
}

TEST(SettingsCommand, OkMakesTheNextStartSendTheSettingsCancelDoesNot) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    // Both flags start true so that a clearing can be seen. They are separate: the first concerns
    // the settings alone, the second the compiled model.
    doc.m_bSimPropSent = true;
    doc.m_bModelBuilt = true;
    {
        PresenterScope scope([](DialogSession& s) { s.click(IDCANCEL); });
        pad.command(cmd::SimSettings);
        EXPECT_EQ(scope.shown, 1);
    }
    EXPECT_TRUE(doc.m_bSimPropSent);
    {
        PresenterScope scope([](DialogSession& s) {
            // Field 106 is row 2, which is why the value is looked up in values[2] below.
            s.focus(106);
            s.type(106, "2.5");
            s.click(IDOK);
        });
        pad.command(cmd::SimSettings);
    }
    EXPECT_FALSE(doc.m_bSimPropSent);
    EXPECT_TRUE(doc.m_bModelBuilt);  // the settings change no model
    EXPECT_EQ(doc.m_pSimParams->values[2].number, 2.5);
}

// Pixels inside `r` that differ clearly from `face`.
int inkIn(HDC dc, RECT r, COLORREF face) {
    // Adds up the differences of the three channels and counts a pixel above 60: 25 in each
    // channel gives 75 and counts, 20 in each gives 60 and does not. The right and bottom edges
    // are outside, as usual for a RECT, and points outside the bitmap are not counted.
    int n = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            const int d = std::abs(GetRValue(c) - GetRValue(face)) + std::abs(GetGValue(c) - GetGValue(face)) +
                          std::abs(GetBValue(c) - GetBValue(face));
            if (c != CLR_INVALID && d > 60) ++n;
        }
    return n;
}

TEST(ParamDialogPicture, TheSettingsDialogShowsItsRowsHintAndButtons) {
    CModelSpace doc(makeWithStandIns);
    const std::string dir = std::filesystem::path(TOLMARO3_PATH).parent_path().parent_path() / "editor-png";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/settings-dialog.png";
    HDC mem = CreateCompatibleDC(nullptr);
    // Large enough for the whole window: 299 pixels across, and down to 21 + 365 = 386 for the
    // client area with the frame and caption above it.
    SelectObject(mem, CreateCompatibleBitmap(mem, 320, 420));
    std::vector<DialogControlView> views;
    RECT window{};
    runOn(doc.m_pSimParams, [&](DialogSession& s) {
        s.focus(114);  // the integration method: a three-line hint
        // The picture has to be taken inside the callback, while the dialog window exists. A
        // failed assertion here leaves only the lambda; the checks after the run still execute.
        ASSERT_TRUE(s.savePng(path));
        ASSERT_TRUE(PrintWindow(s.dialog(), mem, 0));
        views = s.controls();
        // These are screen coordinates, so only their difference is used. A horizontal unit is a
        // quarter of 6 pixels and a vertical one an eighth of 12: 195 units give 292.5, rounded to
        // 293, and 243 give 364.5, rounded to 365.
        GetWindowRect(s.dialog(), &window);
    });
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    // 195 x 243 dialog units at 6 x 12 pixels: a client area of 293 x 365 in the 3-pixel
    // frame under the caption.
    EXPECT_EQ(window.right - window.left, 293 + 6);
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    // The controls' rectangles count from the client area, but the picture includes the frame and
    // the caption, so each is moved by 3 and 21 pixels before it is looked up.
    auto inClient = [](RECT r) {
        OffsetRect(&r, 3, 21);
        return r;
    };
    int labels = 0, fields = 0;
    RECT hint{}, ok{};
    for (const auto& v : views) {
        // Each comparison adds 0 or 1, so the sums count rows. A label needs only the few pixels
        // of its letters, a field the many of its white area; an empty or undrawn control stays
        // below its limit.
        if (v.id >= 103 && v.id % 2 == 1 && v.id <= 125) labels += inkIn(mem, inClient(v.pixels), face) > 20;
        if (v.id >= 102 && v.id % 2 == 0 && v.id <= 124) fields += inkIn(mem, inClient(v.pixels), face) > 800;
        if (v.id == 101) hint = v.pixels;
        if (v.id == IDOK) ok = v.pixels;
    }
    EXPECT_EQ(labels, 12);  // every label has its text
    EXPECT_EQ(fields, 12);  // every field its white box
    RECT inside = inClient(hint);
    // Takes off the one-pixel border, which would otherwise count as ink and let a hint without
    // text pass.
    InflateRect(&inside, -1, -1);
    EXPECT_GT(inkIn(mem, inside, face), 100);  // the hint's text
    EXPECT_EQ(GetPixel(mem, 3 + hint.left, 21 + hint.top), RGB(64, 64, 64));  // its border
    EXPECT_GT(inkIn(mem, inClient(ok), face), 40);  // "OK" and the default button's frame
    DeleteDC(mem);
}

}  // namespace
