// The resource script (Qrc's input) and its compiler to a blob. Line-based:
//
//   LANGUAGE 1031                       language of what follows (default 1033)
//   STRINGTABLE ... END                 lines: id "text"
//   DIALOG id ... END                   CAPTION STYLE EXSTYLE FONT SIZE POS MENU CLASS, then control lines
//   DLGINIT id ... END                  lines: control-id "item" "item" ...
//   MENU id ... END                     POPUP "text" ... END, MENUITEM "text" id [checked grayed], MENUITEM
//   SEPARATOR TOOLBAR id w h ... END              command ids, 0 for a separator BITMAP id "file.bmp"   ICON
//   id "file.png"   DATA type name "file"   DATA type name TEXT "inline" VERSIONINFO ... END FILEVERSION
//   a,b,c,d  PRODUCTVERSION a,b,c,d  TRANSLATION lang cp  VALUE "key" "text"
//
// Lines starting with "//" or "#" are comments. Names and types are numbers or words.
#include "ui_internal.h"

#include "qp/resource.h"
#include "qp/runtime.h"
#include "script_quoted.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qp::rsrc {
namespace {

using ui::detail::CtlTemplate;
using ui::detail::DlgTemplate;

// Stores the low byte first, so 0x0403 becomes 03 04. Callers narrow their values with a cast
// before the call, so only the low 16 bits of a larger number are written.
void PutU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    PutU16(b, static_cast<std::uint16_t>(v));
    PutU16(b, static_cast<std::uint16_t>(v >> 16));
}

// Two parallel lists: quoted[i] tells whether w[i] stood in quotes, so that a reader can insist on
// a quoted text where a bare word would be ambiguous.
struct Words {
    std::vector<std::string> w;
    std::vector<bool> quoted;
};

// Appends the words of one line to out. Commas separate just as blanks do, so FILEVERSION 1,2,3,4
// gives five words. An empty quoted string still counts as a word, and a quote in the middle of a
// bare word is an ordinary character.
bool Split(std::string_view line, Words& out, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == ','))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool q = false;
        if (line[i] == '"') {
            q = true;
            ++i;
            // i already stands past the opening quote, and the scan goes on from wherever
            // ReadQuoted leaves it.
            if (!::qp::detail::ReadQuoted(line, i, word)) {
                error = "unterminated string";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != ',')
                word += line[i++];
        }
        out.w.push_back(word);
        out.quoted.push_back(q);
    }
    return true;
}

// Base 0 lets strtol pick the base from the prefix: 0x10 is 16, 010 is 8, 10 is ten. The whole
// word has to be a number, so 12a is refused, but v has been overwritten by then. Use v only after
// a true result.
bool Number(const std::string& s, long& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return end && *end == 0;
}

// A name that starts with a slash is taken as it is, any other is looked up under baseDir. An
// empty file succeeds with empty data.
bool ReadFile(const std::string& baseDir, const std::string& name, std::vector<std::uint8_t>& out) {
    std::string path = (!name.empty() && name[0] == '/') ? name : baseDir + "/" + name;
    // A folder opens as a stream but fails its first read with an exception.
    std::error_code ec;
    // The overload with an error code reports a missing path as false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

// Words for the STYLE line of a dialog, matched exactly in lower case. The table is built on the
// first call and lives on, so the iterators Dialog takes from it stay valid.
const std::map<std::string, DWORD, std::less<>>& DialogStyles() {
    static const std::map<std::string, DWORD, std::less<>> t = {
        {"popup", WS_POPUP},
        {"child", WS_CHILD},
        {"caption", WS_CAPTION},
        {"sysmenu", WS_SYSMENU},
        {"minimizebox", WS_MINIMIZEBOX},
        {"maximizebox", WS_MAXIMIZEBOX},
        {"modalframe", DS_MODALFRAME},
        {"visible", WS_VISIBLE},
        {"control", DS_CONTROL},
        {"center", DS_CENTER},
        {"thickframe", WS_THICKFRAME},
        {"border", WS_BORDER},
        {"disabled", WS_DISABLED},
    };
    return t;
}

// Compiles one script. Run reads the head line of each statement and hands blocks to a reader,
// which takes lines from the same cursor up to its END. Most entries are added at once, but
// strings and DLGINIT rows are collected and added after the last line. The cursor and the
// collections are not reset, so each script needs a new object.
class Compiler {
public:
    Compiler(const std::string& baseDir) : m_Base(baseDir) {}
    bool Run(std::string_view script, std::vector<std::uint8_t>& blob, std::string& error);

private:
    // Returns false so that a reader can leave with "return Fail(...)". The number is that of the
    // line read last, which for a missing END is the last line of the script.
    bool Fail(const std::string& why) {
        m_Error = "line " + std::to_string(m_Line) + ": " + why;
        return false;
    }
    bool NextLine(Words& out);
    bool Name(const std::string& s, std::uint32_t& id, std::string& name);
    // Files the data under the language in m_Language at the time of the call, so that member has
    // to be right beforehand. Type and name are upper-cased, which makes names that differ only in
    // case the same key.
    void Add(std::uint32_t typeId, const std::string& typeName, std::uint32_t nameId, const std::string& name,
             std::vector<std::uint8_t> data) {
        Entry e;
        e.key = {typeId, qp::ToUpper(typeName), nameId, qp::ToUpper(name), m_Language};
        e.data = std::move(data);
        m_Entries.push_back(std::move(e));
    }
    bool StringTable();
    bool Dialog(const Words& head);
    bool DlgInit(const Words& head);
    bool MenuBlock(const Words& head);
    bool MenuItems(HMENU m, int depth);
    bool Toolbar(const Words& head);
    bool Version();

    std::string m_Base;
    std::vector<std::string> m_Lines;
    // Index of the next unread line. m_Line counts from 1, so after a read the two are equal and
    // the current text is m_Lines[m_Line - 1].
    std::size_t m_Next = 0;
    std::size_t m_Line = 0;
    // Empty until something fails. The readers use that to tell the end of the script from a bad
    // line, since NextLine returns false for both.
    std::string m_Error;
    LANGID m_Language = LANG_ENGLISH_US;
    std::vector<Entry> m_Entries;
    // One growing table per language: several STRINGTABLE blocks in the same language end up in
    // one entry.
    std::map<LANGID, std::vector<std::uint8_t>> m_Strings;
    // Kept after encoding so that Run can look up the class of a control when it writes the
    // DLGINIT records.
    std::map<std::uint32_t, DlgTemplate> m_Dialogs;
    // A DLGINIT block waiting for the end of the script. It keeps its own language because
    // m_Language may have changed by the time it is written.
    struct PendingInit {
        std::uint32_t id;
        LANGID language;
        std::vector<std::pair<int, std::vector<std::string>>> rows;
    };
    std::vector<PendingInit> m_Inits;
};

// The next line that holds a word: every statement reader looks at its first word. A line of
// nothing but separators is blank, as Split reads commas as blanks.
bool Compiler::NextLine(Words& out) {
    while (m_Next < m_Lines.size()) {
        m_Line = ++m_Next;
        std::string_view l = m_Lines[m_Next - 1];
        std::size_t b = l.find_first_not_of(" \t\r");
        if (b == std::string_view::npos)
            continue;
        l = l.substr(b);
        if (l.rfind("//", 0) == 0 || l[0] == '#')
            continue;
        // Split only appends and callers pass the same Words for each line, so the words of the
        // line before have to go first.
        out = {};
        // Split leaves its bare message in m_Error and Fail puts the line number in front. Passing
        // m_Error to Fail is fine, as the new text is complete before it is assigned.
        if (!Split(l, out, m_Error))
            return Fail(m_Error);
        if (!out.w.empty())
            return true;
    }
    return false;
}

// Turns a word into one of two forms: a number from 1 to 65535 gives id and an empty name,
// anything else gives id 0 and the name. So 0x10 is id 16, while 0 and 70000 are errors.
bool Compiler::Name(const std::string& s, std::uint32_t& id, std::string& name) {
    long v;
    if (Number(s, v)) {
        if (v <= 0 || v > 0xFFFF)
            return Fail("resource id out of range: " + s);
        id = static_cast<std::uint32_t>(v);
        name.clear();
    } else {
        id = 0;
        name = s;
    }
    return true;
}

bool Compiler::StringTable() {
    Words w;
    while (NextLine(w)) {
        if (w.w[0] == "END")
            return true;
        long id;
        if (w.w.size() != 2 || !Number(w.w[0], id) || !w.quoted[1])
            return Fail("a string line is: id \"text\"");
        auto& t = m_Strings[m_Language];
        PutU32(t, static_cast<std::uint32_t>(id));
        PutU32(t, static_cast<std::uint32_t>(w.w[1].size()));
        t.insert(t.end(), w.w[1].begin(), w.w[1].end());
    }
    // NextLine gave no line. If m_Error is set, it already holds the cause and is kept; otherwise
    // the script ran out inside the block. The other block readers end in the same way.
    return m_Error.empty() ? Fail("STRINGTABLE without END") : false;
}

// Fills a template line by line and encodes it at END. Apart from STYLE and EXSTYLE, a keyword
// line with the wrong number or kind of words falls through to the last branch and is tried as a
// control line, so its error text comes from ParseControlLine.
bool Compiler::Dialog(const Words& head) {
    long id;
    if (head.w.size() < 2 || !Number(head.w[1], id))
        return Fail("DIALOG needs a numeric id");
    DlgTemplate t;
    // Holds only while there is no STYLE line: STYLE replaces the whole value and adds nothing to
    // it.
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    bool styled = false;
    Words w;
    while (NextLine(w)) {
        const std::string& k = w.w[0];
        if (k == "END") {
            m_Dialogs[static_cast<std::uint32_t>(id)] = t;
            Add(RT_DIALOG, "", static_cast<std::uint32_t>(id), "", ui::detail::EncodeDialog(t));
            return true;
        }
        long a = 0, b = 0;
        if (k == "CAPTION" && w.w.size() == 2)
            t.caption = w.w[1];
        else if (k == "STYLE" || k == "EXSTYLE") {
            DWORD bits = 0;
            for (std::size_t i = 1; i < w.w.size(); ++i) {
                long n;
                // Numbers and words may be mixed and are ORed together, as in STYLE popup 0x80.
                // The style words are refused for EXSTYLE, which takes numbers only.
                if (Number(w.w[i], n))
                    bits |= static_cast<DWORD>(n);
                else if (auto it = DialogStyles().find(w.w[i]); it != DialogStyles().end() && k == "STYLE")
                    bits |= it->second;
                else
                    return Fail("unknown style '" + w.w[i] + "'");
            }
            if (k == "STYLE") {
                t.style = bits;
                styled = true;
            } else {
                t.exStyle = bits;
            }
        } else if (k == "FONT" && w.w.size() >= 3 && Number(w.w[1], a)) {
            t.pointSize = static_cast<int>(a);
            t.face = w.w[2];
            if (w.w.size() >= 4 && Number(w.w[3], b))
                t.weight = static_cast<int>(b);
            // Italic is looked for only as the fifth word, so a weight has to stand before it:
            // FONT 8 "Arial" 700 italic.
            t.italic = w.w.size() >= 5 && w.w[4] == "italic";
        } else if (k == "SIZE" && w.w.size() == 3 && Number(w.w[1], a) && Number(w.w[2], b)) {
            t.cx = static_cast<short>(a);
            t.cy = static_cast<short>(b);
        } else if (k == "POS" && w.w.size() == 3 && Number(w.w[1], a) && Number(w.w[2], b)) {
            t.x = static_cast<short>(a);
            t.y = static_cast<short>(b);
        } else if (k == "MENU" && w.w.size() == 2 && Number(w.w[1], a))
            t.menuId = static_cast<UINT>(a);
        else if (k == "CLASS" && w.w.size() == 2)
            t.className = w.w[1];
        else {
            CtlTemplate c;
            std::string why;
            // Control lines have a syntax of their own, so the parser gets the raw text of the
            // current line and not the words from Split, which have lost their commas and quotes.
            if (!ui::detail::ParseControlLine(m_Lines[m_Line - 1], c, why))
                return Fail(why);
            t.controls.push_back(std::move(c));
        }
    }
    (void)styled;
    return m_Error.empty() ? Fail("DIALOG without END") : false;
}

// Only collects the rows. The message number of each record depends on the control's class, and
// the dialog may come later in the script, so Run writes the records at the end.
bool Compiler::DlgInit(const Words& head) {
    long id;
    if (head.w.size() < 2 || !Number(head.w[1], id))
        return Fail("DLGINIT needs a numeric id");
    PendingInit p{static_cast<std::uint32_t>(id), m_Language, {}};
    Words w;
    while (NextLine(w)) {
        if (w.w[0] == "END") {
            m_Inits.push_back(std::move(p));
            return true;
        }
        long ctl;
        if (!Number(w.w[0], ctl))
            return Fail("a DLGINIT line is: control-id \"item\" ...");
        // Everything after the control id is an item, quoted or not. A line with an id alone is
        // accepted and yields no records.
        std::vector<std::string> items(w.w.begin() + 1, w.w.end());
        p.rows.emplace_back(static_cast<int>(ctl), std::move(items));
    }
    return m_Error.empty() ? Fail("DLGINIT without END") : false;
}

// Reads one menu level and calls itself for each POPUP, so each END closes just the innermost open
// level. Items are appended in script order.
bool Compiler::MenuItems(HMENU m, int depth) {
    Words w;
    while (NextLine(w)) {
        const std::string& k = w.w[0];
        if (k == "END")
            return true;
        if (k == "POPUP" && w.w.size() >= 2) {
            HMENU sub = CreatePopupMenu();
            if (!MenuItems(sub, depth + 1))
                return false;
            // With MF_POPUP the id argument carries the submenu's handle. The submenu then belongs
            // to m and goes with it when MenuBlock destroys the top menu.
            AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), w.w[1].c_str());
        } else if (k == "MENUITEM" && w.w.size() == 2 && w.w[1] == "SEPARATOR") {
            AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
        } else if (k == "MENUITEM" && w.w.size() >= 3) {
            long id;
            if (!Number(w.w[2], id))
                return Fail("MENUITEM needs an id");
            UINT flags = MF_STRING;
            // Flags start at the fourth word, after MENUITEM, the text and the id, and both may be
            // given.
            for (std::size_t i = 3; i < w.w.size(); ++i) {
                if (w.w[i] == "checked")
                    flags |= MF_CHECKED;
                else if (w.w[i] == "grayed")
                    flags |= MF_GRAYED;
                else
                    return Fail("unknown menu flag '" + w.w[i] + "'");
            }
            AppendMenuA(m, flags, static_cast<UINT_PTR>(id), w.w[1].c_str());
        } else {
            return Fail("expected POPUP, MENUITEM or END");
        }
    }
    return m_Error.empty() ? Fail("MENU without END") : false;
}

// Builds a real menu, encodes it and throws it away. Encoding has to come before DestroyMenu,
// which runs whether or not the block was read successfully.
bool Compiler::MenuBlock(const Words& head) {
    std::uint32_t id;
    std::string name;
    if (head.w.size() < 2 || !Name(head.w[1], id, name))
        return Fail("MENU needs an id");
    HMENU m = CreateMenu();
    bool ok = MenuItems(m, 0);
    if (ok)
        Add(RT_MENU, "", id, name, ui::detail::EncodeMenu(m));
    DestroyMenu(m);
    return ok;
}

// TOOLBAR 128 16 15 with the ids 100 0 101 gives an entry of 14 bytes: four u16 header fields,
// then three ids. The count is known only at END, so the ids are gathered first.
bool Compiler::Toolbar(const Words& head) {
    long id, cx, cy;
    if (head.w.size() != 4 || !Number(head.w[1], id) || !Number(head.w[2], cx) || !Number(head.w[3], cy))
        return Fail("TOOLBAR id width height");
    // RT_TOOLBAR: u16 version 1, u16 width, u16 height, u16 count, u16 ids.
    std::vector<std::uint16_t> ids;
    Words w;
    while (NextLine(w)) {
        if (w.w[0] == "END") {
            std::vector<std::uint8_t> d;
            PutU16(d, 1);
            PutU16(d, static_cast<std::uint16_t>(cx));
            PutU16(d, static_cast<std::uint16_t>(cy));
            PutU16(d, static_cast<std::uint16_t>(ids.size()));
            for (auto v : ids)
                PutU16(d, v);
            Add(RT_TOOLBAR, "", static_cast<std::uint32_t>(id), "", std::move(d));
            return true;
        }
        // Starts at the first word, as these lines have no keyword. One line may hold several ids.
        for (const auto& s : w.w) {
            long v;
            if (!Number(s, v))
                return Fail("toolbar ids are numbers");
            ids.push_back(static_cast<std::uint16_t>(v));
        }
    }
    return m_Error.empty() ? Fail("TOOLBAR without END") : false;
}

// At END writes the fixed info as it lies in memory, then language, code page and the number of
// values, then each key and value. Lengths leave out the closing zero: "A" "bc" becomes 01 00 41
// 00 02 00 62 63 00.
bool Compiler::Version() {
    VS_FIXEDFILEINFO fi{};
    fi.dwSignature = 0xFEEF04BD;
    fi.dwStrucVersion = 0x00010000;
    fi.dwFileFlagsMask = 0x3F;
    fi.dwFileOS = 0x40004; // NT, 32-bit Windows
    fi.dwFileType = 1;     // application
    // Stay in force if the block has no TRANSLATION line.
    std::uint16_t lang = 0x0409, cp = 0x04B0;
    std::vector<std::pair<std::string, std::string>> values;
    Words w;
    // Captures w by reference and so reads the current line: the keyword and four numbers. 1,2,3,4
    // gives ms 0x00010002 and ls 0x00030004. Both are left alone unless all four parse.
    auto quad = [&](DWORD& ms, DWORD& ls) {
        long v[4] = {0, 0, 0, 0};
        if (w.w.size() != 5)
            return false;
        for (int i = 0; i < 4; ++i)
            if (!Number(w.w[static_cast<std::size_t>(i + 1)], v[i]))
                return false;
        ms = static_cast<DWORD>((v[0] << 16) | (v[1] & 0xFFFF));
        ls = static_cast<DWORD>((v[2] << 16) | (v[3] & 0xFFFF));
        return true;
    };
    while (NextLine(w)) {
        const std::string& k = w.w[0];
        if (k == "END") {
            std::vector<std::uint8_t> d(sizeof fi);
            std::memcpy(d.data(), &fi, sizeof fi);
            PutU16(d, lang);
            PutU16(d, cp);
            PutU16(d, static_cast<std::uint16_t>(values.size()));
            for (const auto& [key, val] : values) {
                PutU16(d, static_cast<std::uint16_t>(key.size()));
                d.insert(d.end(), key.begin(), key.end());
                d.push_back(0);
                PutU16(d, static_cast<std::uint16_t>(val.size()));
                d.insert(d.end(), val.begin(), val.end());
                d.push_back(0);
            }
            // The statement takes no id of its own, so the entry gets id 1.
            Add(RT_VERSION, "", 1, "", std::move(d));
            return true;
        }
        long a, b;
        if (k == "FILEVERSION") {
            if (!quad(fi.dwFileVersionMS, fi.dwFileVersionLS))
                return Fail("FILEVERSION a,b,c,d");
        } else if (k == "PRODUCTVERSION") {
            if (!quad(fi.dwProductVersionMS, fi.dwProductVersionLS))
                return Fail("PRODUCTVERSION a,b,c,d");
        } else if (k == "TRANSLATION" && w.w.size() == 3 && Number(w.w[1], a) && Number(w.w[2], b)) {
            lang = static_cast<std::uint16_t>(a);
            cp = static_cast<std::uint16_t>(b);
        } else if (k == "VALUE" && w.w.size() == 3) {
            values.emplace_back(w.w[1], w.w[2]);
        } else {
            return Fail("unknown VERSIONINFO line");
        }
    }
    return m_Error.empty() ? Fail("VERSIONINFO without END") : false;
}

// Works in three steps: read all statements, add the collected strings and DLGINIT records, encode
// the entries. The blob is written only on success and error only on failure.
bool Compiler::Run(std::string_view script, std::vector<std::uint8_t>& blob, std::string& error) {
    std::string s(script);
    std::istringstream in(s);
    // getline removes the newline but leaves the carriage return of a CRLF file, which NextLine
    // and Split treat as a blank.
    for (std::string l; std::getline(in, l);)
        m_Lines.push_back(l);
    Words w;
    bool ok = true;
    while (ok && NextLine(w)) {
        const std::string& k = w.w[0];
        long v;
        // Applies to the statements that follow, up to the next LANGUAGE line.
        if (k == "LANGUAGE" && w.w.size() == 2 && Number(w.w[1], v))
            m_Language = static_cast<LANGID>(v);
        else if (k == "STRINGTABLE")
            ok = StringTable();
        else if (k == "DIALOG")
            ok = Dialog(w);
        else if (k == "DLGINIT")
            ok = DlgInit(w);
        else if (k == "MENU")
            ok = MenuBlock(w);
        else if (k == "TOOLBAR")
            ok = Toolbar(w);
        else if (k == "VERSIONINFO")
            ok = Version();
        else if ((k == "BITMAP" || k == "ICON") && w.w.size() == 3 && w.quoted[2]) {
            std::uint32_t id;
            std::string name;
            std::vector<std::uint8_t> data;
            ok = Name(w.w[1], id, name);
            if (ok && !ReadFile(m_Base, w.w[2], data))
                ok = Fail("cannot read '" + w.w[2] + "'");
            // A .bmp file carries a 14-byte file header before the packed DIB.
            if (ok && k == "BITMAP" && data.size() > 14 && data[0] == 'B' && data[1] == 'M')
                data.erase(data.begin(), data.begin() + 14);
            if (ok)
                Add(k == "BITMAP" ? RT_BITMAP : RT_ICON, "", id, name, std::move(data));
        } else if (k == "DATA" && (w.w.size() == 4 || (w.w.size() == 5 && w.w[3] == "TEXT"))) {
            std::uint32_t tid, nid;
            std::string tname, nname;
            // The second Name runs only if the first succeeded, so the message of the first
            // failure is the one reported.
            ok = Name(w.w[1], tid, tname) && Name(w.w[2], nid, nname);
            std::vector<std::uint8_t> data;
            // Five words mean the TEXT form: the bytes of the last word are the data, with no
            // closing zero. With four words the last one names a file.
            if (ok && w.w.size() == 5)
                data.assign(w.w[4].begin(), w.w[4].end());
            else if (ok && !ReadFile(m_Base, w.w[3], data))
                ok = Fail("cannot read '" + w.w[3] + "'");
            if (ok)
                Add(tid, tname, nid, nname, std::move(data));
        } else {
            ok = Fail("unknown statement '" + k + "'");
        }
    }
    // A bad line read by the loop condition itself ends the loop with ok still true. The message
    // in m_Error is then the only sign of the failure.
    if (ok && !m_Error.empty())
        ok = false;
    if (!ok) {
        error = m_Error;
        return false;
    }
    for (auto& [lang, table] : m_Strings) {
        // Add takes the language from m_Language, so it is set for each table here and for each
        // DLGINIT block below. This may overwrite the script's value because all statements have
        // been read.
        m_Language = lang;
        Add(RT_STRING, "", 1, "", table);
    }
    // DLGINIT records in the framework's layout; the message depends on the control's class in
    // the dialog of the same id (0x0403 combo box, 0x0401 list box).
    for (const auto& p : m_Inits) {
        std::vector<std::uint8_t> d;
        for (const auto& [ctl, items] : p.rows) {
            // The combo box message is the default, also when no dialog or control with that id is
            // found. Only an exact class name of ListBox changes it.
            std::uint16_t msg = 0x0403;
            if (auto it = m_Dialogs.find(p.id); it != m_Dialogs.end())
                for (const auto& c : it->second.controls)
                    if (c.id == ctl && c.className == "ListBox")
                        msg = 0x0401;
            for (const auto& item : items) {
                PutU16(d, static_cast<std::uint16_t>(ctl));
                PutU16(d, msg);
                // This length includes the closing zero, unlike those in the string and version
                // entries. The item "Red" for combo box 10 becomes 0A 00 03 04 04 00 00 00 52 65
                // 64 00.
                PutU32(d, static_cast<std::uint32_t>(item.size() + 1));
                d.insert(d.end(), item.begin(), item.end());
                d.push_back(0);
            }
        }
        // A zero in the place of a control id ends the list.
        PutU16(d, 0);
        m_Language = p.language;
        Add(RT_DLGINIT, "", p.id, "", std::move(d));
    }
    blob = EncodeBlob(m_Entries);
    return true;
}

} // namespace

// Uses a new Compiler for each call, so nothing carries over from one script to the next. File
// names in the script that do not start with a slash are resolved against baseDir.
bool CompileScript(std::string_view script, const std::string& baseDir, std::vector<std::uint8_t>& blob,
                   std::string& error) {
    Compiler c(baseDir);
    return c.Run(script, blob, error);
}

} // namespace qp::rsrc
