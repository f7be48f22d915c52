// Dialog templates and menus: the control-line grammar of the script form, and the
// pointer-free binary forms (QDLG, QMNU) that resources carry, so the block LockResource
// returns can go straight to DialogBoxIndirectParam.
//
// Binary form: little-endian integers, strings as u16 length + UTF-8/ANSI bytes.
//   QDLG: "QDLG" u16 version, u32 style, u32 exStyle, i16 x y cx cy, u16 points, u16 weight,
//         u8 italic, str face, str caption, u32 menu, str class, u16 count, controls:
//         i32 id, str kind, u32 style, u32 exStyle, i16 x y cx cy, str class, str text, u32 res
//   QMNU: "QMNU" items: u16 count, then per item u32 id, u32 flags, str text, [items if popup]
#include "script_quoted.h"
#include "ui_internal.h"

#include <cstring>
#include <map>

namespace qp::ui::detail {
namespace {

// Parses control lines into templates and converts dialogs and menus to bytes and back. A line is
// split into words, its kind looked up for a window class and base style, and its flags merged in
// from tables. For the binary forms, Writer appends fields and Reader takes them back in the same
// order without any tags, so an encoder and its decoder must change together. Reader does not stop
// at damaged data: it clears its ok flag and goes on, and the decoders test that flag in their
// loops and at the end.
class Writer {
public:
    std::vector<std::uint8_t> bytes;
    void U8(std::uint8_t v) { bytes.push_back(v); }
    // The low byte goes first whatever the byte order of the machine: 0x1234 is stored as 34 12.
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // The length prefix has 16 bits, so longer strings are cut: 70000 bytes are stored as 65535.
    // Prefix and data use the same limit, otherwise the reader would lose its place.
    void Str(const std::string& s) {
        U16(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
        bytes.insert(bytes.end(), s.begin(),
                     s.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
    }
    // Writes no length, which suits the fixed four-byte signatures.
    void Raw(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(s[i]));
    }
};

// Reads from the caller's buffer without copying it, so the buffer must outlive the reader.
class Reader {
public:
    Reader(const void* p, std::size_t n) : m_P(static_cast<const std::uint8_t*>(p)), m_N(n) {}
    // Once false it is never set back, so one test after a run of reads covers them all. Values
    // read after a failure mean nothing.
    bool ok = true;
    std::uint8_t U8() {
        // Reading past the end yields 0 and does not advance.
        if (m_At + 1 > m_N) {
            ok = false;
            return 0;
        }
        return m_P[m_At++];
    }
    std::uint16_t U16() {
        // The low byte is read in a statement of its own, since C++ does not fix the order of two
        // calls within one | expression.
        std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    // The length is checked against the remaining bytes before anything is copied. A length of 500
    // with 20 bytes left gives an empty string and clears ok.
    std::string Str() {
        std::size_t n = U16();
        if (!ok || m_At + n > m_N) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(m_P + m_At), n);
        m_At += n;
        return s;
    }
    // Compares exactly four bytes. A mismatch clears ok and leaves the position where it was.
    bool Magic(const char* m) {
        if (m_At + 4 > m_N || std::memcmp(m_P + m_At, m, 4) != 0)
            return ok = false;
        m_At += 4;
        return true;
    }

private:
    const std::uint8_t* m_P;
    std::size_t m_N;
    std::size_t m_At = 0;
};

struct KindInfo {
    const char* className;
    DWORD style;
};

// Several kinds share a window class and differ in the style alone. The transparent comparison
// std::less<> allows a lookup by string_view without building a string. The empty class names of
// custom and component are filled in from class= or clsid= on the line.
const std::map<std::string, KindInfo, std::less<>>& KindTable() {
    static const std::map<std::string, KindInfo, std::less<>> t = {
        {"label", {"Static", SS_LEFT}},
        {"rlabel", {"Static", SS_RIGHT}},
        {"clabel", {"Static", SS_CENTER}},
        {"icon", {"Static", SS_ICON}},
        {"bitmap", {"Static", SS_BITMAP}},
        {"frame", {"Static", SS_ETCHEDFRAME}},
        {"ownerstatic", {"Static", SS_OWNERDRAW}},
        {"group", {"Button", BS_GROUPBOX}},
        {"button", {"Button", BS_PUSHBUTTON}},
        {"defbutton", {"Button", BS_DEFPUSHBUTTON}},
        {"ownerbutton", {"Button", BS_OWNERDRAW}},
        {"check", {"Button", BS_CHECKBOX}},
        {"autocheck", {"Button", BS_AUTOCHECKBOX}},
        {"radio", {"Button", BS_RADIOBUTTON}},
        {"autoradio", {"Button", BS_AUTORADIOBUTTON}},
        {"edit", {"Edit", ES_AUTOHSCROLL | WS_BORDER}},
        {"droplist", {"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL}},
        {"combo", {"ComboBox", CBS_DROPDOWN | WS_VSCROLL}},
        {"listbox", {"ListBox", LBS_NOTIFY | WS_BORDER | WS_VSCROLL}},
        {"listview", {"SysListView32", LVS_REPORT | WS_BORDER}},
        {"treeview", {"SysTreeView32", WS_BORDER}},
        {"tab", {"SysTabControl32", 0}},
        {"trackbar", {"msctls_trackbar32", 0}},
        {"progress", {"msctls_progress32", WS_BORDER}},
        {"updown", {"msctls_updown32", 0}},
        {"custom", {"", 0}},
        {"component", {"", 0}},
    };
    return t;
}

// Flags every kind takes.
const std::map<std::string, std::pair<DWORD, bool>, std::less<>>& CommonFlags() {
    // (bits, exStyle?)
    static const std::map<std::string, std::pair<DWORD, bool>, std::less<>> t = {
        {"tabstop", {WS_TABSTOP, false}},         {"group", {WS_GROUP, false}},
        {"disabled", {WS_DISABLED, false}},       {"border", {WS_BORDER, false}},
        {"vscroll", {WS_VSCROLL, false}},         {"hscroll", {WS_HSCROLL, false}},
        {"clientedge", {WS_EX_CLIENTEDGE, true}},
    };
    return t;
}

// Kind flags: (class it applies to, bits to set, bits to clear first).
struct KindFlag {
    const char* className;
    DWORD set;
    // Needed where a flag replaces a choice instead of adding to it. A listview starts as
    // LVS_REPORT (1), and LVS_ICON is 0: without clearing the type bits first, "icon" would leave
    // it a report.
    DWORD clearMask;
};
// A multimap because one word can serve several classes: "sort" has one entry for ComboBox and
// another for ListBox, with different bits.
const std::multimap<std::string, KindFlag, std::less<>>& KindFlags() {
    static const std::multimap<std::string, KindFlag, std::less<>> t = {
        {"noprefix", {"Static", SS_NOPREFIX, 0}},
        {"notify", {"Static", SS_NOTIFY, 0}},
        {"multiline", {"Edit", ES_MULTILINE, ES_AUTOHSCROLL}},
        {"readonly", {"Edit", ES_READONLY, 0}},
        {"number", {"Edit", ES_NUMBER, 0}},
        {"wantreturn", {"Edit", ES_WANTRETURN, 0}},
        {"sort", {"ComboBox", CBS_SORT, 0}},
        {"sort", {"ListBox", LBS_SORT, 0}},
        {"multiplesel", {"ListBox", LBS_MULTIPLESEL, 0}},
        {"extendedsel", {"ListBox", LBS_EXTENDEDSEL, 0}},
        {"icon", {"SysListView32", LVS_ICON, LVS_TYPEMASK}},
        {"smallicon", {"SysListView32", LVS_SMALLICON, LVS_TYPEMASK}},
        {"list", {"SysListView32", LVS_LIST, LVS_TYPEMASK}},
        {"singlesel", {"SysListView32", LVS_SINGLESEL, 0}},
        {"showselalways", {"SysListView32", LVS_SHOWSELALWAYS, 0}},
        {"noheader", {"SysListView32", LVS_NOCOLUMNHEADER, 0}},
        {"lines", {"SysTreeView32", TVS_HASLINES, 0}},
        {"buttons", {"SysTreeView32", TVS_HASBUTTONS, 0}},
        {"autoticks", {"msctls_trackbar32", TBS_AUTOTICKS, 0}},
        {"alignright", {"msctls_updown32", UDS_ALIGNRIGHT, 0}},
        {"setbuddyint", {"msctls_updown32", UDS_SETBUDDYINT, 0}},
    };
    return t;
}

// Splits a line into words; a quoted run (with \n, \t, \" and \\ escapes) is one word, and
// key="value" keeps its key.
bool Tokenize(std::string_view line, std::vector<std::string>& out, std::vector<bool>& quoted,
              std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool q = false;
        // A quote may open in the middle of a word, and blanks inside it do not end the word:
        // class="My Class" comes out as the single word class=My Class.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
                q = true;
                ++i;
                if (!::qp::detail::ReadQuoted(line, i, word)) {
                    error = "unterminated string";
                    return false;
                }
            } else {
                word += line[i++];
            }
        }
        out.push_back(word);
        // A key="value" word is not marked as quoted, so that ParseControlLine treats it as a
        // setting and not as the control's text.
        quoted.push_back(q && word.find('=') == std::string::npos);
    }
    return true;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: 0x10 is 16 and 010 is 8. The whole word
// must be used up, so 12px fails. An empty word is refused first, because strtol would stop at its
// end and it would pass as 0.
bool ParseNumber(const std::string& s, long& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return end && *end == 0;
}

// Writes the count, then each item, with a popup's own list directly after its fields; nesting
// thus replaces handles, which mean nothing outside the process. A handle without a menu is
// written as an empty list.
void EncodeItems(Writer& w, HMENU m) {
    Menu* menu = FindMenu(m);
    std::vector<MenuItem> items = menu ? menu->items : std::vector<MenuItem>{};
    w.U16(static_cast<std::uint16_t>(items.size()));
    for (const auto& it : items) {
        w.U32(it.id);
        w.U32(it.flags);
        w.Str(it.text);
        if (it.flags & MF_POPUP)
            EncodeItems(w, it.popup);
    }
}

bool DecodeItems(Reader& r, HMENU m, int depth) {
    // Bounds the recursion on damaged data. The top level is depth 0, so up to 16 nested popup
    // levels are accepted.
    if (depth > 16)
        return false;
    std::uint16_t n = r.U16();
    // The count comes from the data and may be too large; the loop ends at the first short read.
    for (std::uint16_t i = 0; i < n && r.ok; ++i) {
        UINT id = r.U32();
        UINT flags = r.U32();
        std::string text = r.Str();
        if (flags & MF_POPUP) {
            // The submenu is filled before it is attached. Its handle takes the place of the id,
            // so the id stored for a popup is read but not used.
            HMENU sub = CreatePopupMenu();
            if (!DecodeItems(r, sub, depth + 1))
                return false;
            AppendMenuA(m, flags, reinterpret_cast<UINT_PTR>(sub), wnd::FromUtf8(text).c_str());
        } else {
            AppendMenuA(m, flags, id, (flags & MF_SEPARATOR) ? nullptr : wnd::FromUtf8(text).c_str());
        }
    }
    // An item cut off by the end of the data may already have been appended, so on false the
    // caller has to discard the menu.
    return r.ok;
}

} // namespace

// Null means an unknown kind and leaves baseStyle alone. An empty string is a valid answer: the
// class must then come from the line itself.
const char* ClassOfKind(std::string_view kind, DWORD& baseStyle) {
    auto it = KindTable().find(kind);
    if (it == KindTable().end())
        return nullptr;
    baseStyle = it->second.style;
    return it->second.className;
}

// Use out only when the result is true: after the first checks it is reset, and a later error
// leaves it half filled.
bool ParseControlLine(std::string_view line, CtlTemplate& out, std::string& error) {
    std::vector<std::string> words;
    std::vector<bool> quoted;
    if (!Tokenize(line, words, quoted, error))
        return false;
    // The kind and five numbers are required; flags and text may follow in any order.
    if (words.size() < 6) {
        error = "a control line is: kind id x y cx cy [flags] [\"text\"]";
        return false;
    }
    out = {};
    out.kind = words[0];
    DWORD base = 0;
    const char* cls = ClassOfKind(out.kind, base);
    if (!cls) {
        error = "unknown control kind '" + out.kind + "'";
        return false;
    }
    out.className = cls;
    long v[5];
    for (int i = 0; i < 5; ++i)
        if (!ParseNumber(words[static_cast<std::size_t>(i + 1)], v[i])) {
            error = "bad number '" + words[static_cast<std::size_t>(i + 1)] + "'";
            return false;
        }
    out.id = static_cast<int>(v[0]);
    out.x = static_cast<short>(v[1]);
    out.y = static_cast<short>(v[2]);
    out.cx = static_cast<short>(v[3]);
    out.cy = static_cast<short>(v[4]);
    DWORD style = WS_CHILD | WS_VISIBLE | base;
    DWORD ex = 0;
    // If a line has several quoted texts, the last one wins.
    for (std::size_t i = 6; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (quoted[i]) {
            out.text = w;
            continue;
        }
        // Controls are visible by default, so this flag takes a bit away.
        if (w == "hidden") {
            style &= ~WS_VISIBLE;
            continue;
        }
        // Common flags are tried before those of the class. As the first word "group" names a
        // group box; here it sets WS_GROUP.
        if (auto c = CommonFlags().find(w); c != CommonFlags().end()) {
            (c->second.second ? ex : style) |= c->second.first;
            continue;
        }
        auto eq = w.find('=');
        if (eq != std::string::npos) {
            // style= and exstyle= can add bits but not remove any. class= is accepted for custom
            // and clsid= for component; on other kinds they are errors.
            std::string key = w.substr(0, eq), val = w.substr(eq + 1);
            long n = 0;
            if (key == "style" && ParseNumber(val, n))
                style |= static_cast<DWORD>(n);
            else if (key == "exstyle" && ParseNumber(val, n))
                ex |= static_cast<DWORD>(n);
            else if (key == "res" && ParseNumber(val, n))
                out.resId = static_cast<UINT>(n);
            else if (key == "class" && (out.kind == "custom"))
                out.className = val;
            else if (key == "clsid" && out.kind == "component")
                out.className = val;
            else {
                error = "bad flag '" + w + "'";
                return false;
            }
            continue;
        }
        bool applied = false;
        // The match uses the class name as it stands at this word, so on a custom control
        // class="Edit" has to come before "multiline" for that flag to be recognised.
        auto range = KindFlags().equal_range(w);
        for (auto it = range.first; it != range.second; ++it)
            if (out.className == it->second.className) {
                // Clears before setting: "multiline" on an edit removes the ES_AUTOHSCROLL from
                // its base style, so that lines can wrap.
                style = (style & ~it->second.clearMask) | it->second.set;
                applied = true;
            }
        // Also reached by a known flag on the wrong class, such as "sort" on a label.
        if (!applied) {
            error = "unknown flag '" + w + "' for " + out.kind;
            return false;
        }
    }
    if ((out.kind == "custom" || out.kind == "component") && out.className.empty()) {
        error = out.kind == "custom" ? "custom needs class=\"...\"" : "component needs clsid={...}";
        return false;
    }
    out.style = style;
    out.exStyle = ex;
    return true;
}

std::vector<std::uint8_t> EncodeDialog(const DlgTemplate& t) {
    Writer w;
    w.Raw("QDLG", 4);
    // The format version; DecodeDialog refuses any other value, so the two must be changed
    // together.
    w.U16(1);
    w.U32(t.style);
    w.U32(t.exStyle);
    // Negative coordinates survive the unsigned form: -1 is stored as 0xFFFF and becomes -1 again
    // when cast back to short.
    for (short s : {t.x, t.y, t.cx, t.cy})
        w.U16(static_cast<std::uint16_t>(s));
    w.U16(static_cast<std::uint16_t>(t.pointSize));
    w.U16(static_cast<std::uint16_t>(t.weight));
    w.U8(t.italic ? 1 : 0);
    w.Str(t.face);
    w.Str(t.caption);
    w.U32(t.menuId);
    w.Str(t.className);
    w.U16(static_cast<std::uint16_t>(t.controls.size()));
    for (const auto& c : t.controls) {
        w.U32(static_cast<std::uint32_t>(c.id));
        w.Str(c.kind);
        w.U32(c.style);
        w.U32(c.exStyle);
        for (short s : {c.x, c.y, c.cx, c.cy})
            w.U16(static_cast<std::uint16_t>(s));
        w.Str(c.className);
        w.Str(c.text);
        w.U32(c.resId);
    }
    return w.bytes;
}

// Null data, a wrong signature or another version returns false with t unchanged. Failures after
// that point leave t partly filled.
bool DecodeDialog(const void* data, std::size_t size, DlgTemplate& t) {
    if (!data)
        return false;
    Reader r(data, size);
    if (!r.Magic("QDLG") || r.U16() != 1)
        return false;
    t = {};
    t.style = r.U32();
    t.exStyle = r.U32();
    t.x = static_cast<short>(r.U16());
    t.y = static_cast<short>(r.U16());
    t.cx = static_cast<short>(r.U16());
    t.cy = static_cast<short>(r.U16());
    t.pointSize = r.U16();
    t.weight = r.U16();
    t.italic = r.U8() != 0;
    t.face = r.Str();
    t.caption = r.Str();
    t.menuId = r.U32();
    t.className = r.Str();
    std::uint16_t n = r.U16();
    // Stops at the first short read, whatever the count says. The incomplete control is still
    // pushed, but the result is then false.
    for (std::uint16_t i = 0; i < n && r.ok; ++i) {
        CtlTemplate c;
        c.id = static_cast<int>(r.U32());
        c.kind = r.Str();
        c.style = r.U32();
        c.exStyle = r.U32();
        c.x = static_cast<short>(r.U16());
        c.y = static_cast<short>(r.U16());
        c.cx = static_cast<short>(r.U16());
        c.cy = static_cast<short>(r.U16());
        c.className = r.Str();
        c.text = r.Str();
        c.resId = r.U32();
        t.controls.push_back(std::move(c));
    }
    // Bytes after the last control are not looked at, so a block with padding at its end still
    // decodes.
    return r.ok;
}

// This form has no version field. An unknown or empty menu gives six bytes: the signature and a
// count of 0.
std::vector<std::uint8_t> EncodeMenu(HMENU m) {
    Writer w;
    w.Raw("QMNU", 4);
    EncodeItems(w, m);
    return w.bytes;
}

// The caller owns the returned menu. If any item fails to decode, the partly built menu is
// destroyed and null is returned.
HMENU DecodeMenu(const void* data, std::size_t size) {
    Reader r(data, size);
    if (!r.Magic("QMNU"))
        return nullptr;
    HMENU m = CreateMenu();
    if (!DecodeItems(r, m, 0)) {
        DestroyMenu(m);
        return nullptr;
    }
    return m;
}

} // namespace qp::ui::detail
