/*
 * Builds a dialog template in memory from a block of parameter rows, runs it modally and writes
 * the accepted values back into the same block. The builder lays out a field and a label per row;
 * the dialog procedure then fills, reads and hints those controls through a state record that
 * lives for the length of the run. For a container shape, a compound block is first gathered from
 * the constants nested inside it, and after OK the values are copied back to the shapes they came
 * from. The order is therefore prepare, run, commit, with the shapes left in place in between.
 */
#include "editor/ParamDialog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "editor/ModelSpace.h"
#include "editor/Q7_Blockpad.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"
#include "shapes/Catalogue.h"
#include "shapes/ShaTemplate.h"

namespace {

using namespace paramdlg;

// DS_SETFONT obliges the template to carry a point size and a face name right after its title,
// which build() writes. The assertion pins the combined bits.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTERMOUSE;
static_assert(kDialogStyle == 0x80C810C0);
constexpr DWORD kEditStyle = 0x50810080;      // child, visible, border, tab stop, auto scroll
constexpr DWORD kComboStyle = 0x50A10040;     // child, visible, vscroll, border, tab stop, auto scroll
constexpr DWORD kLabelStyle = 0x50000000;     // child, visible
constexpr DWORD kHintStyle = 0x50800001;      // child, visible, border, centred
constexpr DWORD kOkStyle = 0x50014001;        // default push button that notifies focus
constexpr DWORD kButtonStyle = 0x50014000;    // push button that notifies focus
constexpr WORD kButtonAtom = 0x80, kEditAtom = 0x81, kStaticAtom = 0x82, kComboAtom = 0x85;

constexpr const char* kTitlePrefix = "Параметры  ";
constexpr const char* kFontFace = "MS Sans Serif";
constexpr WORD kFontPoints = 8;
constexpr const char* kOkHint = "Принять введённые значения и закрыть окно";
constexpr const char* kCancelHint = "Я - не я, и лошадь не моя";
constexpr const char* kPreciselyHint =
    "Повторная загрузка параметров в окно с отключенным режимом округления.\nАктуально для цифровых фильтров";
constexpr const char* kNoDlgConstText =
    "В иерархической ветви субпространств\nинкапсулирующего элемента чертежа\nне обнаружены блоки dlgPram";
constexpr const char* kBlockpadCaption = "Q7.Blockpad";

// The texts above, in the libraries' code page.
std::string cp1251(const char* utf8) { return text::Utf8ToCp1251(utf8); }

// Numbers are shown and read in the C locale: a process running under a locale with a decimal
// comma must not show "0,01" nor read "1,5" as 1.5.
locale_t cLocale() {
    // Created once and kept for the life of the process. Should creation fail, the null handle
    // makes uselocale a plain query, so the scope below changes nothing.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the locale of the calling thread only and puts the previous one back on leaving the
// scope. Copying is deleted because a second destructor would restore the locale again at the
// wrong moment.
struct CLocaleScope {
    CLocaleScope() : previous(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
    locale_t previous;
};

std::string formatNumber(const char* format, double value) {
    CLocaleScope c;
    // Long enough for both formats in use: "%.17g" needs at most 24 characters, as in
    // -1.7976931348623157e+308.
    char text[40];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double readNumber(const char* text) {
    CLocaleScope c;
    // Reading stops at the first character that does not fit, so "1,5" gives 1 and text without a
    // leading number gives 0.
    return std::strtod(text, nullptr);
}

// As atol reads, but a number beyond 32 bits saturates instead of being undefined.
std::int32_t readInteger(const char* text) {
    CLocaleScope c;
    // strtoll itself saturates at 64 bits and the clamp narrows that to 32, so 3000000000 becomes
    // 2147483647. Text with no leading digits gives 0.
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// A block lacking either array counts as empty, so loops bounded by this count need no null checks
// of their own.
int rowCount(const ParamBlock& block) { return block.rows != nullptr && block.values != nullptr ? block.count : 0; }

LRESULT comboMessage(HWND dialog, int id, UINT msg, WPARAM w = 0, const char* text = nullptr) {
    return SendDlgItemMessageA(dialog, id, msg, w, reinterpret_cast<LPARAM>(text));
}

// The list items of a choice or integer row, split at ';' from a copy of limited size.
void fillList(HWND dialog, int id, const char* format) {
    // The copy is needed because the split writes terminators into the text. Copying one byte less
    // than the size leaves the last byte zero, so an overlong list is cut but still ends.
    char list[kListCopySize] = {};
    if (format != nullptr) std::strncpy(list, format, sizeof list - 1);
    char* item = list;
    for (char* p = list;; ++p) {
        if (*p == ';' || *p == '\0') {
            const bool last = *p == '\0';
            *p = '\0';
            // The combo style has no sorting, so an item's position in the format text is its
            // index: "A;B" gives A as 0 and B as 1. A null format, or a trailing ';', adds one
            // empty item.
            comboMessage(dialog, id, CB_ADDSTRING, 0, item);
            if (last) break;
            item = p + 1;
        }
    }
}

void fillFields(HWND dialog, ParamDialogState& state) {
    const ParamBlock& block = *state.block;
    const int n = rowCount(block);
    // Sized before any field is filled, one string per row. Only number rows use theirs, but equal
    // length lets row k be found at k - 1 in the block and here alike.
    state.shown.assign(static_cast<std::size_t>(n), std::string());
    SetDlgItemTextA(dialog, IDOK, "OK");
    SetDlgItemTextA(dialog, IDCANCEL, "Cancel");
    SetDlgItemTextA(dialog, kPreciselyId, "Precisely");
    for (int k = 1; k <= n; ++k) {
        const CLibParamDesc& row = block.rows[k - 1];
        const ParamValue& value = block.values[k - 1];
        const int id = fieldId(k);
        SetDlgItemTextA(dialog, labelId(k), row.longName != nullptr ? row.longName : "");
        switch (row.type) {
        case ParamType::Text: SetDlgItemTextA(dialog, id, value.text != nullptr ? value.text : ""); break;
        case ParamType::Number:
            // "%G" keeps six significant digits, so 0.123456789 appears as 0.123457. The string is
            // remembered so that readFields can tell an untouched field from an edited one.
            state.shown[k - 1] = formatNumber("%G", value.number);
            SetDlgItemTextA(dialog, id, state.shown[k - 1].c_str());
            break;
        case ParamType::Switch:
            comboMessage(dialog, id, CB_ADDSTRING, 0, "TRUE");
            comboMessage(dialog, id, CB_ADDSTRING, 0, "FALSE");
            // TRUE is added first, so item 0 stands for a set flag; readFields relies on the same
            // order.
            comboMessage(dialog, id, CB_SETCURSEL, value.flag ? 0 : 1);
            break;
        case ParamType::Choice: {
            fillList(dialog, id, row.format);
            // An index outside the list selects nothing rather than a stray item.
            const LRESULT items = comboMessage(dialog, id, CB_GETCOUNT);
            // Passing -1 to CB_SETCURSEL clears the selection, and CB_GETCURSEL then reports a
            // negative value, which readFields takes as "keep the stored index".
            comboMessage(dialog, id, CB_SETCURSEL,
                         value.index < items ? static_cast<WPARAM>(value.index) : static_cast<WPARAM>(-1));
            break;
        }
        case ParamType::Integer: {
            fillList(dialog, id, row.format);
            char text[16];
            std::snprintf(text, sizeof text, "%li", static_cast<long>(value.integer));
            SetDlgItemTextA(dialog, id, text);
            break;
        }
        }
    }
}

// Writes straight into the block's values, so it runs on OK only. An empty number or integer field
// keeps its stored value, whereas an empty text field really empties the text.
void readFields(HWND dialog, ParamDialogState& state) {
    const ParamBlock& block = *state.block;
    const int n = rowCount(block);
    for (int k = 1; k <= n; ++k) {
        ParamValue& value = block.values[k - 1];
        const int id = fieldId(k);
        char text[kNumberChars + 1] = {};
        switch (block.rows[k - 1].type) {
        case ParamType::Number:
            GetDlgItemTextA(dialog, id, text, sizeof text);
            // A field still showing the dialog's own rounding keeps the stored value exactly.
            if (text[0] != '\0' && state.shown[k - 1] != text) value.number = readNumber(text);
            break;
        case ParamType::Switch: {
            const LRESULT selected = comboMessage(dialog, id, CB_GETCURSEL);
            if (selected >= 0) value.flag = selected == 0 ? 1 : 0;
            break;
        }
        case ParamType::Choice: {
            // Nothing selected (an index that was outside the list) keeps the stored index.
            const LRESULT selected = comboMessage(dialog, id, CB_GETCURSEL);
            // The index is stored in one byte, so a selection above 255 is ignored rather than
            // wrapped to another item.
            if (selected >= 0 && selected <= UINT8_MAX) value.index = static_cast<std::uint8_t>(selected);
            break;
        }
        case ParamType::Integer:
            GetDlgItemTextA(dialog, id, text, sizeof text);
            if (text[0] != '\0') value.integer = readInteger(text);
            break;
        case ParamType::Text:
            // The text goes directly into the value's own buffer, which must hold kParamTextSize
            // bytes including the terminator; longer input is cut.
            if (value.text != nullptr) GetDlgItemTextA(dialog, id, value.text, static_cast<int>(kParamTextSize));
            break;
        }
    }
}

// Shows every number with all its digits, from the stored values.
void showPrecisely(HWND dialog, ParamDialogState& state) {
    const ParamBlock& block = *state.block;
    const int n = rowCount(block);
    for (int k = 1; k <= n; ++k) {
        if (block.rows[k - 1].type != ParamType::Number) continue;
        // Seventeen significant digits identify a double exactly. The value comes from the block
        // and not from the field, so a number typed but not yet accepted is replaced. Updating the
        // remembered string keeps an untouched field from being parsed on OK.
        state.shown[k - 1] = formatNumber("%.17g", block.values[k - 1].number);
        SetDlgItemTextA(dialog, fieldId(k), state.shown[k - 1].c_str());
    }
}

void showHint(HWND dialog, const ParamDialogState& state, int id, WORD code) {
    std::string hint;
    if (code == BN_SETFOCUS && id == IDOK) {
        hint = cp1251(kOkHint);
    } else if (code == BN_SETFOCUS && id == IDCANCEL) {
        hint = cp1251(kCancelHint);
    } else if (code == BN_SETFOCUS && id == kPreciselyId) {
        hint = cp1251(kPreciselyHint);
    } else if (code == EN_SETFOCUS || code == CBN_SETFOCUS) {
        // Undoes the numbering of the controls: row k has its field at 100 + 2k and its label one
        // above. Id 104 gives row 2; an odd id is a label, and 100 or less gives no row.
        const int k = (id - 100) / 2;
        if (id % 2 != 0 || k < 1 || k > rowCount(*state.block)) return;
        const char* rowHint = state.block->rows[k - 1].hint;
        if (rowHint != nullptr) hint = rowHint;
    } else {
        // Other notifications, such as a change of text, leave the current hint standing. A
        // focused row without a hint does reach the call below and clears the old text.
        return;
    }
    SetDlgItemTextA(dialog, kHintId, hint.c_str());
}

// The help text of a named constant with its first two marks "\n" made line feeds ("\\" is
// one escaped backslash and never starts a mark); `changed` tells whether any was made.
std::string withLineBreaks(const char* help, bool* changed) {
    std::string out;
    int made = 0;
    for (const char* p = help; *p != '\0'; ++p) {
        // Both backslashes are copied and skipped together, so an 'n' after an escaped backslash
        // stays a plain letter. With the limit of two, a\nb\nc\nd breaks after a and b and keeps
        // its third mark as text.
        if (p[0] == '\\' && p[1] == '\\') {
            out += "\\\\";
            ++p;
        } else if (p[0] == '\\' && p[1] == 'n' && made < 2) {
            out += '\n';
            ++made;
            ++p;
        } else {
            out += *p;
        }
    }
    *changed = made > 0;
    return out;
}

}  // namespace

// ---- the template ----

void CParamDialogTemplate::write16(unsigned value) {
    // Stored byte by byte, low byte first, as the template format expects, so the cursor needs no
    // alignment.
    m_pCursor[0] = static_cast<BYTE>(value & 0xFF);
    m_pCursor[1] = static_cast<BYTE>((value >> 8) & 0xFF);
    m_pCursor += 2;
}

// Each item record must begin on a four-byte boundary, counted here from the start of the block.
// The three words after the record are variable-length parts that Windows reads in this order:
// class, title, creation data.
void CParamDialogTemplate::addItem(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy) {
    while ((m_pCursor - m_pStart) % 4 != 0) ++m_pCursor;
    m_pItem = reinterpret_cast<DLGITEMTEMPLATE*>(m_pCursor);
    DLGITEMTEMPLATE item{style, 0, x, y, cx, cy, id};
    std::memcpy(m_pItem, &item, sizeof item);
    m_pCursor += sizeof item;
    // 0xFFFF announces that the next word is the number of a predefined window class and not the
    // first letter of a class name.
    write16(0xFFFF);
    write16(atom);
    write16(0);  // empty title: the procedure fills every text
    write16(0);  // no creation data
}

// Takes the next id but leaves the row position alone, since the label of the same row still has
// to be placed beside it.
void CParamDialogTemplate::addEdit(const CLibParamDesc&) {
    addItem(kEditAtom, m_nextId++, kEditStyle, 90, m_rowY, 95, 13);
}

void CParamDialogTemplate::addCombo(const CLibParamDesc& row) {
    // An integer row offers its list as suggestions and also accepts typed text; the other kinds
    // allow only a choice from the list. The height of 130 covers the dropped list, not just the
    // closed box.
    const DWORD kind = row.type == ParamType::Integer ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
    addItem(kComboAtom, m_nextId++, kComboStyle | kind, 90, m_rowY, 95, 130);
}

// Must follow the row's field: it takes the id after it and then moves the layout down 15 units to
// the next row.
void CParamDialogTemplate::addLabel() {
    addItem(kStaticAtom, m_nextId++, kLabelStyle, 10, static_cast<short>(m_rowY + 2), 75, 13);
    m_rowY = static_cast<short>(m_rowY + 15);
}

HGLOBAL CParamDialogTemplate::build(const ParamBlock& block, std::size_t* size) {
    const int n = rowCount(block);
    // Null means either no rows or no memory; run() checks the rows first, so that it can tell the
    // two apart.
    if (n == 0) return nullptr;
    // Header, title and font, then every item at most 3 bytes of padding, its record, class,
    // title and creation size.
    const std::size_t items = 2 * static_cast<std::size_t>(n) + 4;
    // An upper bound, since the writers below do no bounds checks. The four extra items are the
    // hint and the three buttons; anything added to the layout has to be counted here and in the
    // header's item count.
    const std::size_t bytes = sizeof(DLGTEMPLATE) + 4 + 2 * (kTitleChars + 1) + 2 + 2 * (std::strlen(kFontFace) + 1) +
                              items * (3 + sizeof(DLGITEMTEMPLATE) + 8);
    // GHND gives zeroed memory, so the padding bytes that addItem skips are already zero.
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    if (memory == nullptr) return nullptr;
    m_pStart = m_pCursor = static_cast<BYTE*>(GlobalLock(memory));
    m_nextId = kFirstFieldId;
    m_rowY = 5;

    // The height follows the layout below. With two rows it is 93: the hint sits at 40, the
    // buttons at 74 and end at 88, leaving a margin of 5.
    const DLGTEMPLATE header{kDialogStyle, 0, static_cast<WORD>(items), 10, 10, 195,
                             static_cast<short>(15 * n + 63)};
    std::memcpy(m_pCursor, &header, sizeof header);
    m_pCursor += sizeof header;
    write16(0);  // no menu
    write16(0);  // the default class
    std::string title = cp1251(kTitlePrefix) + (block.caption != nullptr ? block.caption : "");
    // Cut to the length that the size calculation allows for. The code page has one byte per
    // character, so the cut cannot split a letter.
    if (title.size() > kTitleChars) title.resize(kTitleChars);
    for (char16_t c : text::Cp1251ToUtf16(title)) write16(c);
    write16(0);
    write16(kFontPoints);
    for (const char* p = kFontFace; *p != '\0'; ++p) write16(static_cast<unsigned char>(*p));
    write16(0);

    for (int k = 0; k < n; ++k) {
        const CLibParamDesc& row = block.rows[k];
        if (row.type == ParamType::Choice || row.type == ParamType::Switch || row.type == ParamType::Integer)
            addCombo(row);
        else
            addEdit(row);
        addLabel();
    }
    m_rowY = static_cast<short>(m_rowY + 5);
    addItem(kStaticAtom, kHintId, kHintStyle, 10, m_rowY, 175, 28);
    m_rowY = static_cast<short>(m_rowY + 34);
    addItem(kButtonAtom, IDOK, kOkStyle, 130, m_rowY, 55, 14);
    addItem(kButtonAtom, IDCANCEL, kButtonStyle, 10, m_rowY, 50, 14);
    addItem(kButtonAtom, kPreciselyId, kButtonStyle, 70, m_rowY, 50, 14);
    // The length really written, which may be less than the amount allocated because title and
    // padding were counted at their largest.
    if (size != nullptr) *size = static_cast<std::size_t>(m_pCursor - m_pStart);
    GlobalUnlock(memory);
    m_pStart = m_pCursor = nullptr;
    m_pItem = nullptr;
    return memory;
}

// Returns 1 for OK, 2 for Cancel, 0 when there is nothing to show and -1 when the dialog could not
// be made. Callers compare with 1, so the other outcomes all count as no change.
INT_PTR CParamDialogTemplate::run(HINSTANCE instance, HWND owner, ParamBlock* block) {
    if (block == nullptr || rowCount(*block) == 0) return 0;
    HGLOBAL memory = build(*block);
    if (memory == nullptr) return -1;
    // May live on the stack because the call is modal: the procedure's pointer to it is not used
    // after the dialog has ended.
    ParamDialogState state;
    state.block = block;
    const auto* tmpl = static_cast<LPCDLGTEMPLATE>(GlobalLock(memory));
    const INT_PTR result =
        DialogBoxIndirectParamA(instance, tmpl, owner, ParamDialogProc, reinterpret_cast<LPARAM>(&state));
    GlobalUnlock(memory);
    GlobalFree(memory);
    return result;
}

// ---- the procedure ----

INT_PTR ParamDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* state = reinterpret_cast<ParamDialogState*>(lParam);
        // Kept with the window so that later messages can find the state. Messages that arrive
        // before WM_INITDIALOG find null there and are left to the default handling.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        if (state == nullptr || state->block == nullptr) return TRUE;
        fillFields(dialog, *state);
        return TRUE;
    }
    auto* state = reinterpret_cast<ParamDialogState*>(GetWindowLongPtr(dialog, DWLP_USER));
    if (msg != WM_COMMAND || state == nullptr || state->block == nullptr) return FALSE;
    const int id = LOWORD(static_cast<std::uintptr_t>(wParam));
    const WORD code = HIWORD(static_cast<std::uintptr_t>(wParam));
    // BN_CLICKED is 0, the code that Enter and Esc also carry when the dialog manager turns them
    // into IDOK and IDCANCEL, so the keys take the same path as the buttons.
    if (code == BN_CLICKED) {
        switch (id) {
        case IDOK:
            // The fields must be read before the dialog ends, while their controls still exist.
            // Cancel skips this and so leaves the block as it was.
            readFields(dialog, *state);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, 2); return TRUE;
        case kPreciselyId: showPrecisely(dialog, *state); return TRUE;
        default: return FALSE;
        }
    }
    showHint(dialog, *state, id, code);
    return FALSE;
}

// ---- the compound block ----

void CModelSpace::reserveCompoundRow() {
    // Makes room for one more row. The four arrays grow together and share one index, and each row
    // adds at most one rewritten hint, so m_hints has room as well.
    if (m_compoundBlock.count < m_compoundRows.size()) return;
    const std::size_t grown = std::max<std::size_t>(kCompoundDialogRows, 2 * m_compoundRows.size());
    m_compoundRows.resize(grown);
    m_compoundValues.resize(grown);
    m_compoundSources.resize(grown, nullptr);
    m_hints.resize(grown, nullptr);
    // Resizing may move the arrays, so the block's pointers are taken afresh; old ones would point
    // into freed memory.
    m_compoundBlock.rows = m_compoundRows.data();
    m_compoundBlock.values = m_compoundValues.data();
}

// Makes room for `bytes` more characters at the cursor. Rows and m_hints hold plain pointers into
// this buffer, so when it moves they must be moved with it.
void CModelSpace::reserveHintText(std::size_t bytes) {
    char* old = m_hintText.data();
    const std::size_t used = static_cast<std::size_t>(m_hintCursor - old);
    if (used + bytes <= m_hintText.size()) return;
    std::vector<char> grown(std::max(2 * m_hintText.size(), used + bytes), '\0');
    std::copy(m_hintText.begin(), m_hintText.begin() + static_cast<std::ptrdiff_t>(used), grown.begin());
    m_hintText.swap(grown);  // `grown` keeps the old text alive until the pointers are moved
    for (std::int32_t j = 0; j < m_hintCount; ++j) {
        // The distance from the old start is the same in the new buffer: a hint 40 bytes in stays
        // 40 bytes in.
        char* moved = m_hintText.data() + (m_hints[j] - old);
        // Rows are matched by address before m_hints[j] is overwritten. A row whose hint points at
        // a shape's own text matches nothing and keeps its pointer.
        for (unsigned r = 0; r < m_compoundBlock.count; ++r)
            if (m_compoundRows[r].hint == m_hints[j]) m_compoundRows[r].hint = moved;
        m_hints[j] = moved;
    }
    m_hintCursor = m_hintText.data() + used;
}

void CModelSpace::collectDlgConsts(CShaTemplate* container) {
    CSubspace* level = levelOf(container);
    if (level == nullptr) return;
    for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
        const ParamBlock& p = s->m_params;
        // Nested containers are entered in place, so their constants appear among their neighbours
        // in drawing order. Their own values are not listed.
        if (p.flags & shaflag::Container) {
            collectDlgConsts(s);
            continue;
        }
        // Three values are needed: the first is edited, the second supplies the row's label and
        // the third its hint.
        if (!isKind(s->m_pDesc, 714) || p.count < 3 || p.values == nullptr || p.rows == nullptr) continue;
        if (m_compoundBlock.count == UINT16_MAX) return;
        reserveCompoundRow();
        const unsigned k = m_compoundBlock.count;
        // A copy of the description, so the label and hint set below belong to this dialog row and
        // leave the shape's own description unchanged.
        CLibParamDesc row = p.rows[0];
        row.longName = p.values[1].text != nullptr ? p.values[1].text : "";
        row.hint = p.values[2].text != nullptr ? p.values[2].text : "";
        bool changed = false;
        const std::string hint = withLineBreaks(row.hint, &changed);
        if (changed) {
            // Reserve first, then use the cursor, since growing may move it. The extra byte is the
            // terminator, which the copy below includes.
            reserveHintText(hint.size() + 1);
            std::memcpy(m_hintCursor, hint.c_str(), hint.size() + 1);
            m_hints[m_hintCount++] = m_hintCursor;
            row.hint = m_hintCursor;
            m_hintCursor += hint.size() + 1;
        }
        m_compoundRows[k] = row;
        // For a text value this copies the pointer, so the dialog edits the shape's buffer itself;
        // numbers and flags reach the shape only through commitParamList.
        m_compoundValues[k] = p.values[0];
        m_compoundSources[k] = s;
        // Counted last, once the row is complete, so reserveHintText never looks at a half-filled
        // one.
        ++m_compoundBlock.count;
    }
}

void CModelSpace::prepareParamList() {
    // Starts afresh but keeps the arrays for reuse. Without a context shape the block stays empty,
    // which the caller sees as a count of 0.
    m_compoundBlock.count = 0;
    m_compoundBlock.caption = nullptr;
    m_hintCursor = m_hintText.data();
    m_hintCount = 0;
    CShaTemplate* container = m_pContextShape;
    if (container == nullptr) return;
    collectDlgConsts(container);
    const ParamBlock& own = container->m_params;
    if (own.count > 0 && own.rows != nullptr && own.values != nullptr && m_compoundBlock.count < UINT16_MAX) {
        // The container's own first value goes after the constants, so it is the last row of the
        // dialog.
        reserveCompoundRow();
        const unsigned k = m_compoundBlock.count++;
        m_compoundRows[k] = own.rows[0];
        m_compoundValues[k] = own.values[0];  // the name's buffer: the dialog edits it in place
        m_compoundSources[k] = container;
    }
    m_compoundBlock.caption = container->m_pDesc->caption;
}

void CModelSpace::commitParamList() {
    // Meant to run only after OK. Row r goes back to the first value of the shape noted for it,
    // which must still exist since prepareParamList.
    for (unsigned r = 0; r < m_compoundBlock.count; ++r) {
        CShaTemplate* source = m_compoundSources[r];
        if (source != nullptr && source->m_params.values != nullptr && source->m_params.count > 0)
            source->m_params.values[0] = m_compoundValues[r];
    }
}

// ---- the commands ----

void CQ7_Blockpad::OnShapeParams() {
    CModelSpace& doc = *m_pDocument;
    CShaTemplate* shape = doc.m_pContextShape;
    // Goes on only if the shape under the context menu is also the one whose parameters were last
    // picked for editing.
    if (shape == nullptr || doc.m_pEditedParams != &shape->m_params) return;
    ParamBlock* edited = doc.m_pEditedParams;
    const bool container = (edited->flags & shaflag::Container) != 0;
    if (!container && rowCount(*edited) == 0) return;
    // This kind opens no dialog: the command acts on the shape at once and marks the model for
    // rebuilding.
    if (isKind(shape->m_pDesc, 101)) {
        doc.toggleSummatorSign();
        doc.m_bModelBuilt = false;
    } else {
        if (container) {
            doc.prepareParamList();
            // From here the compound block is edited in place of the container's own. If it is
            // empty, the message is shown and the row count below keeps the dialog from opening.
            edited = &doc.m_compoundBlock;
            if (edited->count == 0)
                MessageBoxA(m_hWnd, cp1251(kNoDlgConstText).c_str(), kBlockpadCaption, MB_OK | MB_ICONINFORMATION);
        }
        // Only OK makes the built model out of date; after Cancel or a failure it stays valid and
        // nothing is copied back.
        if (rowCount(*edited) > 0 && CParamDialogTemplate().run(nullptr, m_hWnd, edited) == 1) {
            doc.m_bModelBuilt = false;
            if (container) doc.commitParamList();
        }
    }
    // Also reached after Cancel; only the early returns above skip it.
    FireViewChange();
}

void CQ7_Blockpad::OnSimSettings() {
    ParamBlock* settings = m_pDocument->m_pSimParams;
    // The settings block is edited directly, so there is nothing to commit. Clearing the flag
    // records that the settings now have to be sent again; the built model is left as it is.
    if (settings != nullptr && CParamDialogTemplate().run(nullptr, m_hWnd, settings) == 1)
        m_pDocument->m_bSimPropSent = false;
}
