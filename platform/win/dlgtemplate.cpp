// Reading classic dialog templates within a bounded block of bytes. Nothing here touches
// windows, so the reader can be built and fuzzed on its own.
#include "platform/win/dialog.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// A cursor over the block that fails, never reads, past its end.
class Reader {
public:
    // Every read keeps at_ <= size_, so size_ - at_ cannot wrap below zero. That is why the checks
    // subtract instead of adding to at_.
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    size_t at() const { return at_; }
    bool word(WORD& out) {
        if (size_ - at_ < 2) return false;
        out = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool dword(DWORD& out) {
        WORD lo = 0, hi = 0;
        // All four bytes are checked up front, so a short block fails without consuming half the
        // value and the two word() results need no test.
        if (size_ - at_ < 4) return false;
        word(lo);
        word(hi);
        out = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
        return true;
    }
    bool shortValue(short& out) {
        WORD w;
        if (!word(w)) return false;
        out = static_cast<short>(w);
        return true;
    }
    bool string(std::u16string& out) {
        out.clear();
        // Running out of block before the zero unit is a failure; `out` then holds the partial
        // text.
        for (WORD c; word(c);) {
            if (c == 0) return true;
            out.push_back(static_cast<char16_t>(c));
        }
        return false;
    }
    // 0x0000: none; 0xFFFF: an ordinal follows; else a string starting with that unit.
    bool name(DialogTemplateName& out) {
        out = {};
        size_t start = at_;
        WORD first;
        if (!word(first)) return false;
        if (first == 0) return true;
        if (first == 0xFFFF) {
            out.kind = DialogTemplateName::Ordinal;
            return word(out.ordinal);
        }
        // The unit just read is the first character of the string, so step back and let string()
        // read it again.
        at_ = start;
        out.kind = DialogTemplateName::String;
        return string(out.text);
    }
    bool bytes(size_t n, std::vector<BYTE>& out) {
        if (size_ - at_ < n) return false;
        out.assign(data_ + at_, data_ + at_ + n);
        at_ += n;
        return true;
    }
    bool alignTo4() {
        // Rounds the offset from the start of the block, not the memory address: 18 becomes 20,
        // and 20 stays 20.
        size_t next = (at_ + 3) & ~size_t{3};
        if (next > size_) return false;
        at_ = next;
        return true;
    }

private:
    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
};

// The standard classes by atom and by name.
struct StdClass {
    WORD atom;
    const char* name;
};
constexpr StdClass kClasses[] = {{0x0080, "Button"}, {0x0081, "Edit"}, {0x0082, "Static"}, {0x0085, "ComboBox"}};

// Gives the table's spelling of a supported class, or an empty string, which makes the parser mark
// the item as skipped. Ordinal 0x0080 gives "Button".
std::string ClassNameOf(const DialogTemplateName& cls) {
    if (cls.kind == DialogTemplateName::Ordinal) {
        for (const auto& c : kClasses)
            if (c.atom == cls.ordinal) return c.name;
        return "";
    }
    if (cls.kind != DialogTemplateName::String || cls.text.size() > 16) return "";
    std::string ascii;
    for (char16_t ch : cls.text) {
        // Reject before narrowing: the cast would cut 0x0142 down to 0x42, an ordinary 'B', and a
        // foreign name could match.
        if (ch == 0 || ch > 0x7F) return "";
        ascii.push_back(static_cast<char>(ch));
    }
    // Case is ignored, so "BUTTON" also comes back as "Button".
    for (const auto& c : kClasses)
        if (strcasecmp(ascii.c_str(), c.name) == 0) return c.name;
    return "";
}

bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// Reads header, names, optional font and items strictly in sequence, since each variable-length
// field decides where the next begins. `out` is filled as reading goes on, so after false it may
// hold a partial result; t.size is set only on success.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo* out, std::string* error) {
    if (!data || !out) return Fail(error, "no template");
    *out = {};
    Reader r(static_cast<const BYTE*>(data), size);
    DialogTemplateInfo& t = *out;
    if (size < sizeof(DLGTEMPLATE)) return Fail(error, "shorter than the header");
    WORD version, signature;
    {
        // A separate reader peeks at the first two words, leaving `r` at the start. In a classic
        // template these same bytes are the style.
        Reader probe(static_cast<const BYTE*>(data), size);
        probe.word(version);
        probe.word(signature);
        if (version == 1 && signature == 0xFFFF) return Fail(error, "extended template");
    }
    // The fixed fields take 18 bytes, already covered by the header size check, so their results
    // are not tested.
    r.dword(t.style);
    r.dword(t.exStyle);
    r.word(t.count);
    r.shortValue(t.x);
    r.shortValue(t.y);
    r.shortValue(t.cx);
    r.shortValue(t.cy);
    if (t.cx < 0 || t.cy < 0) return Fail(error, "negative dialog size");
    if (!r.name(t.menu)) return Fail(error, "menu field runs past the block");
    if (!r.name(t.cls)) return Fail(error, "class field runs past the block");
    // The title is a string or nothing; an ordinal is read as the platform does and ignored.
    if (!r.name(t.title)) return Fail(error, "unterminated title");
    // The font fields exist only with this style bit; reading them without it would consume the
    // bytes of the first item.
    if (t.style & DS_SETFONT) {
        if (!r.word(t.pointSize)) return Fail(error, "font size past the block");
        if (!r.string(t.face)) return Fail(error, "unterminated font face");
    }
    // The count comes from the block and can claim 65535 items, so the reservation is also capped
    // by how many item headers could fit in `size`.
    t.items.reserve(std::min<size_t>(t.count, size / sizeof(DLGITEMTEMPLATE) + 1));
    for (WORD i = 0; i < t.count; ++i) {
        DialogTemplateItem item;
        // Items start on a 4-byte boundary, so padding may follow the header or the previous
        // item's data. With no items, no padding is required.
        if (!r.alignTo4()) return Fail(error, "item count beyond the block");
        item.offset = r.at();
        WORD id;
        if (!r.dword(item.style) || !r.dword(item.exStyle) || !r.shortValue(item.x) || !r.shortValue(item.y) ||
            !r.shortValue(item.cx) || !r.shortValue(item.cy) || !r.word(id))
            return Fail(error, "item count beyond the block");
        item.id = id;
        if (!r.name(item.cls)) return Fail(error, "unterminated item class");
        if (!r.name(item.title)) return Fail(error, "unterminated item title");
        WORD extra;
        // This is the offset of the length word, not of the data bytes behind it.
        item.creationOffset = r.at();
        if (!r.word(extra)) return Fail(error, "item creation data past the block");
        if (!r.bytes(extra, item.creationData)) return Fail(error, "item creation data past the block");
        item.className = ClassNameOf(item.cls);
        // A skipped item stays in the list and its bytes are still consumed, so later items keep
        // their position and index.
        item.skipped = item.className.empty() || item.cx < 0 || item.cy < 0;
        t.items.push_back(std::move(item));
    }
    t.size = r.at();
    return true;
}
