// Global atoms and registered window messages: one machine-wide table, windows/atoms.tbl,
// read and rewritten under flock. Both share the number space 0xC000..0xFFFF; names compare
// without regard to case. A registered message is never freed (reference count "P").
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace qp {
namespace {

// Maps text names to 16-bit numbers that separate processes share through one text file, where
// each line holds a hexadecimal value, a reference count and a name. Each table operation loads
// the rows in WithTable, runs a small function over them and writes the file back only if that
// function flagged a change. Adding an atom and registering a message share AddOrRegister, so a
// name already present keeps its number in both uses. Integer atoms such as "#12" are converted
// directly and leave the file untouched.
struct AtomRow {
    ATOM value;
    long refs; // -1: permanent (registered message)
    std::string name;
};

// Runs fn over the table with the file locked; fn returns true when it changed the rows.
template <class Fn> auto WithTable(Fn fn) {
    // A failure to create the directory is not reported here; it shows up as a failed open. In
    // that case fn still runs, on an empty row list, and its changes are not saved.
    fs::path d = MachineRoot() / "windows";
    std::error_code ec;
    fs::create_directories(d, ec);
    int fd = ::open((d / "atoms.tbl").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    std::vector<AtomRow> rows;
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        std::string all;
        char buf[4096];
        ssize_t n;
        off_t off = 0;
        while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) {
            all.append(buf, static_cast<std::size_t>(n));
            off += n;
        }
        std::istringstream in(all);
        std::string line;
        while (std::getline(in, line)) {
            unsigned v = 0;
            char refs[16] = {};
            // %n is not counted in sscanf's result, so used has its own check. For "C001 2 My
            // Atom" it is 7, and the rest of the line, spaces included, is the name.
            int used = 0;
            if (std::sscanf(line.c_str(), "%x %15s %n", &v, refs, &used) >= 2 && used > 0)
                rows.push_back({static_cast<ATOM>(v), refs[0] == 'P' ? -1 : std::atol(refs),
                                line.substr(static_cast<std::size_t>(used))});
        }
    }
    bool changed = false;
    // fn signals a change through its bool reference; its return value is passed on to the caller.
    // It runs with the file locked, so it must not call WithTable again: a second open of the file
    // would wait on this lock forever.
    auto result = fn(rows, changed);
    if (fd >= 0) {
        if (changed) {
            std::string out;
            for (const auto& r : rows) {
                char head[32];
                std::snprintf(head, sizeof head, "%04X %s ", r.value,
                              r.refs < 0 ? "P" : std::to_string(r.refs).c_str());
                out += head + r.name + "\n";
            }
            [[maybe_unused]] auto w = ::pwrite(fd, out.data(), out.size(), 0);
            // The new text may be shorter than the old, so the file is cut to its length;
            // otherwise stale rows would remain at the end and be read back.
            [[maybe_unused]] auto t = ::ftruncate(fd, static_cast<off_t>(out.size()));
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    return result;
}

// Picks the lowest unused number, so the value of a deleted atom can be handed out again. Returns
// 0 when the whole range is taken.
ATOM FreeValue(const std::vector<AtomRow>& rows) {
    for (unsigned v = 0xC000; v <= 0xFFFF; ++v) {
        bool used = false;
        for (const auto& r : rows)
            if (r.value == v)
                used = true;
        if (!used)
            return static_cast<ATOM>(v);
    }
    return 0;
}

// "#n" names the integer atom n (below 0xC000).
bool IntegerAtom(LPCSTR text, ATOM& out) {
    if (!text || text[0] != '#')
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text + 1, &end, 10);
    // "#12" passes as 12, while "#", "#0", "#12x" and "#49152" are refused and are then handled as
    // ordinary names.
    if (!end || *end || v == 0 || v >= 0xC000)
        return false;
    out = static_cast<ATOM>(v);
    return true;
}

ATOM AddOrRegister(LPCSTR text, bool permanent) {
    if (!text || !*text || std::strlen(text) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ATOM integer;
    if (IntegerAtom(text, integer))
        return integer;
    std::string name = qp::ToUpper(text);
    return WithTable([&](std::vector<AtomRow>& rows, bool& changed) -> ATOM {
        for (auto& r : rows)
            if (qp::ToUpper(r.name) == name) {
                // A permanent row stays permanent. Registering a counted name turns its count into
                // -1, and adding it again raises the count, for example from 1 to 2.
                if (r.refs >= 0)
                    r.refs = permanent ? -1 : r.refs + 1;
                changed = true;
                return r.value;
            }
        ATOM v = FreeValue(rows);
        if (!v)
            return 0;
        rows.push_back({v, permanent ? -1 : 1, text});
        changed = true;
        return v;
    });
}

} // namespace

UINT RegisterWindowMessageA(LPCSTR name) {
    return AddOrRegister(name, true);
}

ATOM GlobalAddAtomA(LPCSTR text) {
    return AddOrRegister(text, false);
}

ATOM GlobalFindAtomA(LPCSTR text) {
    if (!text)
        return 0;
    ATOM integer;
    if (IntegerAtom(text, integer))
        return integer;
    std::string name = qp::ToUpper(text);
    ATOM found = WithTable([&](std::vector<AtomRow>& rows, bool&) -> ATOM {
        for (auto& r : rows)
            if (qp::ToUpper(r.name) == name)
                return r.value;
        return 0;
    });
    if (!found)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return found;
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buf, int n) {
    if (!buf || n <= 0)
        return 0;
    std::string text;
    if (atom < 0xC000) {
        text = "#" + std::to_string(atom);
    } else {
        text = WithTable([&](std::vector<AtomRow>& rows, bool&) -> std::string {
            for (auto& r : rows)
                if (r.value == atom)
                    return r.name;
            return {};
        });
    }
    if (atom == 0 || text.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        buf[0] = 0;
        return 0;
    }
    // Long names are cut to leave room for the terminator: with n = 4, "#1234" gives "#12" and a
    // return value of 3.
    std::size_t k = std::min<std::size_t>(text.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, text.data(), k);
    buf[k] = 0;
    return static_cast<UINT>(k);
}

ATOM GlobalDeleteAtom(ATOM atom) {
    if (atom < 0xC000)
        return 0;
    bool ok = WithTable([&](std::vector<AtomRow>& rows, bool& changed) {
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (it->value == atom) {
                // A row with refs -1 is left alone, yet the call succeeds. A count of 1 drops to 0
                // and removes the row; the iterator is not used after that.
                if (it->refs > 0 && --it->refs == 0)
                    rows.erase(it);
                changed = true;
                return true;
            }
        return false;
    });
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    return 0;
}

} // namespace qp
