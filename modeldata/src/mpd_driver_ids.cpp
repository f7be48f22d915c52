// Driver ids answered by rules of their own (the print-mode record, the compound ids) and the
// command builders of kind-18 leaves, which make their bytes at query time. Multi-byte numbers
// inside command blocks are big-endian; the job-language frame is ESC "[K", a little-endian
// length of 2, the bytes 00 1F, then "HXLSTART\nControlMode=Common\n", one line, "HXLEND\n".
#include "mpd_database.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace mpd {

namespace {

// The id under which the parts of a compound are evaluated, as they have no id of their own.
constexpr std::uint16_t InternalCompoundPart = 0x5008;

using Bytes_ = std::vector<std::uint8_t>;

// Overwrites bytes in place, so the block must already be long enough. Bits above the low 16 are
// dropped; 600 becomes 02 58.
void PutBE16(Bytes_& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
void PutBE32(Bytes_& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
// Used for the plain value answers of builders 2, 3 and 4, which are little-endian unlike the
// command blocks.
void PutLE32(Bytes_& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// Ceiling of a / b for b > 0 and any sign of a.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    // Integer division truncates toward zero, which is already the ceiling for a negative
    // quotient: 7 / 2 gives 4 and -7 / 2 gives -3.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The caller's line must bring its own newline, because HXLEND is appended directly after it.
Bytes_ JobLanguageBlock(const std::string& line) {
    Bytes_ b = {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F};
    const std::string text = "HXLSTART\nControlMode=Common\n" + line + "HXLEND\n";
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

void LocalTime(int t[6]) {
    // An installed hook replaces the system clock entirely and must fill all six fields.
    if (Env().localTime) {
        Env().localTime(t);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    t[0] = tm.tm_year + 1900;
    t[1] = tm.tm_mon + 1;
    t[2] = tm.tm_mday;
    t[3] = tm.tm_hour;
    t[4] = tm.tm_min;
    t[5] = tm.tm_sec;
}

// The count is one more than the highest index about to be read: Has(c, 98) allows S(c, 97). S
// itself checks nothing, so this test comes first.
bool Has(const MpdQueryContext* c, std::uint32_t count) {
    return c && c->settings && c->settingCount >= count;
}
std::int32_t S(const MpdQueryContext* c, std::uint32_t i) {
    return c->settings[i];
}

// The size is reported before the buffer is tested, so a call without a buffer still learns it.
// Copying is all or nothing; an empty block succeeds when a buffer is given.
std::int32_t Deliver(const Bytes_& b, std::uint32_t size, void* buffer, std::uint32_t* sizeOut) {
    if (sizeOut)
        *sizeOut = std::uint32_t(b.size());
    if (!buffer || size < b.size())
        return MPD_MORE_DATA;
    std::memcpy(buffer, b.data(), b.size());
    return MPD_OK;
}

std::int32_t PageFormat(const MpdQueryContext* c, bool valueOnly, Bytes_& b) {
    if (!Has(c, 98))
        return MPD_NO_SETTING;
    // Settings 96 and 97 are widened to 64 bits so that multiplying by 600 cannot overflow.
    const std::int64_t d = S(c, 96), e = S(c, 97);
    const bool borderless = S(c, 52) == 5;
    if (valueOnly) {
        b.assign(4, 0);
        // Adding 2539 before dividing by 2540 rounds up: 29700 gives 7015.7, stored as 7016.
        // Valueless bytes are not sent, just this one word.
        PutLE32(b, 0, std::uint32_t((e * 600 + 2539) / 2540));
        return MPD_OK;
    }
    // The head's 0x2E is 46, the number of bytes after the five-byte head, which makes 51. Bytes
    // not written below stay zero.
    b.assign(51, 0);
    const std::uint8_t head[] = {0x1B, 0x28, 0x70, 0x2E, 0x00};
    std::memcpy(b.data(), head, 5);
    // This is the same scale divided by ten, as 6 / 254 equals 60 / 2540. The 4800 is 800 times 6:
    // with 29700 the results are 702 borderless and 683 otherwise.
    PutBE16(b, 5, std::uint32_t(borderless ? CeilDiv(e * 6, 254) : CeilDiv(e * 6 - 4800, 254)));
    // The 4080 is 680 times 6, so 21000 gives exactly 480. The cap of 762 agrees with the 32220
    // limit further down, since 32220 * 6 / 254 rounds up to 762. CeilDiv copes with values below
    // 680.
    PutBE16(b, 9, std::uint32_t(std::min<std::int64_t>(CeilDiv(d * 6 - 4080, 254), 762)));
    PutBE16(b, 17, 600);
    PutBE32(b, 19, 80);
    PutBE32(b, 23, 70);
    PutBE32(b, 27, std::uint32_t((std::min<std::int64_t>(d - 680, 32220) * 600 + 2539) / 2540));
    // The constant merges two steps: 800 * 600 is 480000, less the 2539 for rounding up. With
    // 29700 this gives 6827, the rounded-up value of 28900 * 600 / 2540.
    PutBE32(b, 31, std::uint32_t(borderless ? (e * 600 + 2539) / 2540 : (e * 600 - 477461) / 2540));
    PutBE32(b, 43, std::uint32_t((d * 600 + 2539) / 2540));
    PutBE32(b, 47, std::uint32_t((e * 600 + 2539) / 2540));
    return MPD_OK;
}

// Compares the local time in minutes since midnight with a window stored in printer data. If the
// name or the value cannot be read, the command is still built and switches the mode off.
std::int32_t SilentMode(Query& q, Bytes_& b) {
    if (!q.context)
        return MPD_NO_SETTING;
    int t[6];
    LocalTime(t);
    const std::uint32_t now = std::uint32_t(t[3] * 60 + t[4]);
    bool on = false;
    // The printer-data value that holds the window: Root id 8 with setting 0 = 154.
    std::int32_t sub = 154;
    // The copy keeps the printer but replaces the settings with one local value, so the caller's
    // context is unchanged. Both locals must outlive the inner query.
    MpdQueryContext c = *q.context;
    c.settingCount = 1;
    c.settings = &sub;
    Query inner{q.db, &c, q.depth + 1};
    MpdNode name{};
    if (LookupId(inner, MPD_ROOT_PRINTER_VALUE_NAME, name) == MPD_OK && NodeKind(name) == LeafText) {
        std::uint32_t window = 0;
        if (ReadPrinterDataDword(q, q.context->printer, name, window) == MPD_OK) {
            const std::uint32_t start = window & 0xFFFF, end = window >> 16;
            // Both ends are inclusive, and equal ends mean off. A start above the end wraps past
            // midnight: with 1320 to 360, 1380 (23:00) is on and 720 (noon) is off.
            on = start != end &&
                 ((start <= now && now <= end) || (start > end && (now >= start || now <= end)));
        }
    }
    b = JobLanguageBlock(on ? "SetSilent=ON\n\n" : "SetSilent=OFF\n");
    return MPD_OK;
}

// ---- Enumerations --------------------------------------------------------------------------

struct EnumRule {
    std::uint16_t id;
    int group; // 1: candidates from the id's leaf, 2: from the enumeration table, 3: two internal values
    std::uint16_t type;    // enumeration type code, 0 = no type step
    std::uint16_t current; // internal id of {current value, its associated value}, 0 = none
};

// The pairs 0x100C/0x100D, 0x100E/0x100F and 0x1012/0x1013 share type and current id, and differ
// in where their candidates come from.
constexpr EnumRule EnumRules[] = {
    {0x100C, 1, 4, 0x5003}, {0x100E, 1, 5, 0x5004},  {0x1010, 1, 28, 0},     {0x1011, 1, 28, 0},
    {0x1012, 1, 7, 0x5002}, {0x1014, 1, 0, 0x500D},  {0x104D, 1, 0, 0x5010}, {0x104E, 1, 0, 0x5010},
    {0x1051, 1, 5, 0},      {0x1054, 1, 28, 0x5011}, {0x105A, 1, 5, 0},      {0x100D, 2, 4, 0x5003},
    {0x100F, 2, 5, 0x5004}, {0x1013, 2, 7, 0x5002},  {0x1016, 3, 0, 0x5005}, {0x1017, 3, 0, 0x5005},
};

// An internal id's value (at most maxBytes) under a context; the query's result otherwise.
std::int32_t Internal(Query& q, const MpdQueryContext* c, std::uint16_t id, std::size_t maxBytes,
                      std::vector<std::uint8_t>& out) {
    // Asks for the size first, then allocates and copies. When the lookup fails or the value is
    // too long, out keeps its earlier contents, so callers reusing a vector must check the result.
    Query inner{q.db, c, q.depth + 1};
    MpdNode leaf{};
    std::int32_t r = LookupId(inner, id, leaf);
    if (r != MPD_OK)
        return r;
    std::uint32_t need = 0;
    r = CopyLeafValue(inner, 0, nullptr, &need, leaf);
    if (r != MPD_MORE_DATA && r != MPD_OK)
        return r;
    if (need > maxBytes)
        return MPD_BAD_DATA;
    out.assign(need, 0);
    return CopyLeafValue(inner, need, out.data(), &need, leaf);
}

// Reads the i-th little-endian word; bytes past the end count as zero, so a two-byte value 34 12
// reads as 0x1234.
std::uint32_t Word(const std::vector<std::uint8_t>& v, std::size_t i) {
    std::uint32_t w = 0;
    for (std::size_t b = 0; b < 4 && 4 * i + b < v.size(); ++b)
        w |= std::uint32_t(v[4 * i + b]) << (8 * b);
    return w;
}

// Collects the candidates, answers the size question, then fills one five-word item per candidate
// through the steps its rule asks for. Items start at zero, so a skipped step leaves zeros in its
// fields.
std::int32_t AnswerEnumeration(Query& q, const EnumRule& rule, std::uint32_t size, void* buffer,
                               std::uint32_t* sizeOut) {
    const auto& db = q.db;
    const MpdQueryContext* c = q.context;
    std::vector<std::uint32_t> candidates;
    const EnumType* type = nullptr;
    for (const auto& e : db.enums)
        if (e.type == rule.type)
            type = &e;
    if (rule.group == 2) {
        if (!type)
            return MPD_NO_BRANCH;
        for (const auto& [value, associated] : type->values)
            candidates.push_back(value);
    } else {
        std::vector<std::uint8_t> v;
        // Goes through LookupId with the same id, which fetches the candidate list from the id's
        // own tree. The limit of 4096 bytes allows 1024 candidates, and a trailing partial word is
        // ignored.
        const std::int32_t r = Internal(q, c, rule.id, 4096, v);
        if (r != MPD_OK)
            return r;
        for (std::size_t i = 0; i < v.size() / 4; ++i)
            candidates.push_back(Word(v, i));
    }
    // Five 4-byte words per item, so three candidates need 60 bytes. This answer precedes the
    // setting checks, so a size query can succeed where the full call then reports a missing
    // setting.
    const std::size_t need = 20 * candidates.size();
    if (!buffer || size < need) {
        if (sizeOut)
            *sizeOut = std::uint32_t(need);
        return MPD_MORE_DATA;
    }
    std::vector<MpdEnumItem> items(candidates.size(), MpdEnumItem{});
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].candidate = candidates[i];
    // One candidate absent from the type's table fails the whole enumeration, as does a list
    // longer than that table.
    if (rule.group != 3 && rule.type) {
        if (!type)
            return MPD_NO_BRANCH;
        if (type->values.size() < items.size())
            return MPD_BAD_DATA;
        for (auto& item : items) {
            bool found = false;
            for (const auto& [value, associated] : type->values)
                if (value == item.candidate) {
                    item.associated = std::uint32_t(associated);
                    found = true;
                    break;
                }
            if (!found)
                return MPD_NO_BRANCH;
        }
    }
    std::vector<std::uint8_t> v;
    if (rule.id == 0x100C || rule.id == 0x100D) {
        if (!c || !c->settings || c->settingCount <= 4)
            return MPD_NO_SETTING;
        for (auto& item : items) {
            // Each candidate is tried as setting 4 in a fresh temporary context, which leaves the
            // caller's settings alone. The shape may hold fewer settings than the caller's
            // context, hence the bounds test.
            TempContext t = NewQueryContext(db, 1, c);
            if (t.settings.size() > 4)
                t.settings[4] = std::int32_t(item.candidate);
            // Each answer fits one word; a longer one makes the enumeration fail.
            std::int32_t r = Internal(q, &t.context, 0x500C, 4, v);
            if (r == MPD_BAD_DATA)
                return r;
            // Failures other than a bad value leave the field at zero and the enumeration goes on.
            if (r == MPD_OK)
                item.result1 = Word(v, 0);
            r = Internal(q, &t.context, 0x500B, 4, v);
            if (r == MPD_BAD_DATA)
                return r;
            if (r == MPD_OK)
                item.result2 = Word(v, 0);
        }
    }
    if (rule.id == 0x1010 || rule.id == 0x1011 || rule.id == 0x1054) {
        if (!c || !c->settings || c->settingCount <= 28)
            return MPD_NO_SETTING;
        for (auto& item : items) {
            TempContext t = NewQueryContext(db, 1, c);
            if (t.settings.size() > 28)
                t.settings[28] = std::int32_t(item.candidate);
            // Unlike the setting 4 step, an overlong answer here just leaves result1 at zero.
            if (Internal(q, &t.context, 0x500E, 4, v) == MPD_OK)
                item.result1 = Word(v, 0);
        }
        if (rule.id == 0x1011) {
            // Candidates in the order of 0x1010's list are marked 0, the others 1.
            std::vector<std::uint8_t> list;
            // The result is not checked: a failed lookup leaves the list empty, and then all
            // candidates are marked 1.
            Internal(q, c, 0x1010, 4096, list);
            // The position advances only on a match, so order matters. With the list 3, 5, 7,
            // candidates 3, 4, 5 get 0, 1, 0; with the list 5, 3, candidates 3, 5 get 1, 0.
            std::size_t next = 0;
            for (auto& item : items) {
                if (next < list.size() / 4 && Word(list, next) == item.candidate) {
                    item.result2 = 0;
                    ++next;
                } else {
                    item.result2 = 1;
                }
            }
        }
    }
    // The type step is skipped for group 3, so associated is filled here, with setting 8 as the
    // one varied. 0x1017 gets no such step and keeps zeros.
    if (rule.group == 3 && rule.id == 0x1016) {
        if (!c || !c->settings || c->settingCount <= 8)
            return MPD_NO_SETTING;
        for (auto& item : items) {
            TempContext t = NewQueryContext(db, 1, c);
            if (t.settings.size() > 8)
                t.settings[8] = std::int32_t(item.candidate);
            if (Internal(q, &t.context, 0x5006, 4, v) == MPD_OK)
                item.associated = Word(v, 0);
            if (Internal(q, &t.context, 0x5007, 4, v) == MPD_OK)
                item.result1 = Word(v, 0);
        }
    }
    if (rule.current) {
        // The value must be exactly two words: the current candidate and its associated value.
        // Having no branch or no such id just means that nothing is marked current; other errors
        // are passed on.
        const std::int32_t r = Internal(q, c, rule.current, 8, v);
        if (r == MPD_OK && v.size() != 8)
            return MPD_BAD_DATA;
        if (r != MPD_OK && r != MPD_NO_BRANCH && r != MPD_NOT_FOUND)
            return r;
        if (r == MPD_OK)
            for (auto& item : items)
                if (item.candidate == Word(v, 0))
                    item.current = Word(v, 1);
    }
    // The buffer is touched only now, after the steps that can fail. Writing byte by byte fixes
    // little-endian order and needs no alignment.
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t w[5] = {items[i].candidate, items[i].associated, items[i].result1,
                                    items[i].result2, items[i].current};
        for (int k = 0; k < 5; ++k)
            for (int b = 0; b < 4; ++b)
                out[20 * i + 4 * std::size_t(k) + std::size_t(b)] = std::uint8_t(w[k] >> (8 * b));
    }
    if (sizeOut)
        *sizeOut = std::uint32_t(need);
    return MPD_OK;
}

} // namespace

// Builds the whole block in a local vector and hands it to Deliver, so a failing builder leaves
// the buffer and the size word alone.
std::int32_t RunBuilder(Query& q, std::uint32_t builder, std::uint32_t size, void* buffer,
                        std::uint32_t* sizeOut) {
    const MpdQueryContext* c = q.context;
    Bytes_ b;
    std::int32_t r = MPD_OK;
    switch (builder) {
    case 1:
    case 4:
        r = PageFormat(c, builder == 4, b);
        break;
    case 2:
        if (!Has(c, 31))
            return MPD_NO_SETTING;
        b.assign(16, 0);
        PutLE32(b, 0, 340);
        // The cap joins smoothly: 32900 - 680 is already 32220, and larger values stay there.
        PutLE32(b, 4, std::uint32_t(S(c, 29) >= 32901 ? 32220 : S(c, 29) - 680));
        PutLE32(b, 8, 300);
        PutLE32(b, 12, std::uint32_t(S(c, 30) - 800));
        break;
    case 3:
        if (!Has(c, 53))
            return MPD_NO_SETTING;
        b.assign(16, 0);
        PutLE32(b, 0, 340);
        // Same four-word layout as builder 2, but from settings 25 and 26 and without the upper
        // cap. With setting 52 at 5, the third word is 0 and the last is not reduced by 800.
        PutLE32(b, 4, std::uint32_t(S(c, 25) - 680));
        PutLE32(b, 8, S(c, 52) == 5 ? 0 : 300);
        PutLE32(b, 12, std::uint32_t(S(c, 52) == 5 ? S(c, 26) : S(c, 26) - 800));
        break;
    case 5: {
        int t[6];
        LocalTime(t);
        char stamp[32];
        const int n = std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t[0], t[1], t[2], t[3],
                                    t[4], t[5]);
        // Four year digits and five two-digit fields make 14 characters; a year such as 10000
        // gives 15 and is refused.
        if (n != 14)
            return MPD_BAD_DATA;
        b = JobLanguageBlock(std::string("SetTime=") + stamp + "\n");
        break;
    }
    case 6: {
        if (!Has(c, 81))
            return MPD_NO_SETTING;
        const std::uint32_t s79 = std::uint32_t(S(c, 79));
        // The 07 00 counts the seven bytes after the five-byte head, 12 in all. Byte 10 keeps its
        // zero.
        b = {0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0};
        b[7] = (s79 >> 23) & 1;
        PutBE16(b, 8, std::uint32_t(S(c, 80)) & 0xFFFF);
        const std::uint32_t b20 = (s79 >> 20) & 1, b21 = (s79 >> 21) & 1, b22 = (s79 >> 22) & 1;
        // Bit 0 is set when bits 20 and 22 of setting 79 agree; bit 22 moves to bit 4 and bit 21
        // to bit 6. With all three set the byte is 0x51, with none set 0x01.
        b[11] = std::uint8_t((b20 == b22 ? 0x01 : 0) | (b22 << 4) | (b21 << 6));
        break;
    }
    case 7:
        r = SilentMode(q, b);
        break;
    default:
        return MPD_NO_BRANCH;
    }
    if (r != MPD_OK)
        return r;
    return Deliver(b, size, buffer, sizeOut);
}

// A return of true means the id was handled here, even when result holds an error. False leaves
// result unset, so it must not be read then.
bool AnswerDriverRule(Query& q, std::uint16_t id, std::uint32_t size, void* buffer, std::uint32_t* sizeOut,
                      std::int32_t& result) {
    const auto& db = q.db;
    const MpdQueryContext* c = q.context;
    if (id == MPD_DRV_PRINT_MODE) {
        // Here the settings are checked before the size is answered, the reverse of the
        // enumerations.
        if (!Has(c, 82)) {
            result = MPD_NO_SETTING;
            return true;
        }
        if (!buffer || size < MPD_PRINT_MODE_IMAGE) {
            if (sizeOut)
                *sizeOut = MPD_PRINT_MODE_IMAGE;
            result = MPD_MORE_DATA;
            return true;
        }
        // The order must match the match array of PrintModeIndex, since both are walked with the
        // same k.
        static constexpr std::uint32_t keys[6] = {4, 9, 5, 8, 6, 81};
        auto* out = static_cast<std::uint8_t*>(buffer);
        // Cleared before the search, so without a matching record the caller gets zeros along with
        // the no-branch result.
        std::memset(out, 0, MPD_PRINT_MODE_IMAGE);
        result = MPD_NO_BRANCH;
        for (const auto& rec : db.printModes) {
            bool match = true;
            // Settings are compared by their low 16 bits, and the first matching record wins.
            for (int k = 0; k < 6 && match; ++k)
                match = rec.match[k] == std::int16_t(S(c, keys[k]));
            if (!match)
                continue;
            // The cast turns a negative index into a huge one, so this test rejects it as well.
            if (std::size_t(rec.a) >= db.tableA.size() || std::size_t(rec.b) >= db.tableB.size() ||
                std::size_t(rec.c) >= db.tableC.size() || std::size_t(rec.d) >= db.tableD.size()) {
                result = MPD_BAD_DATA;
                return true;
            }
            // The four records are laid end to end at offsets 0, 48, 88 and 124, 172 bytes in
            // total.
            std::memcpy(out, db.tableA[std::size_t(rec.a)].data(), 48);
            std::memcpy(out + 48, db.tableB[std::size_t(rec.b)].data(), 40);
            std::memcpy(out + 88, db.tableC[std::size_t(rec.c)].data(), 36);
            std::memcpy(out + 124, db.tableD[std::size_t(rec.d)].data(), 48);
            if (sizeOut)
                *sizeOut = MPD_PRINT_MODE_IMAGE;
            result = MPD_OK;
            return true;
        }
        return true;
    }
    for (const EnumRule& rule : EnumRules)
        if (rule.id == id && (id != 0x105A || db.leafEnum105A)) {
            result = AnswerEnumeration(q, rule, size, buffer, sizeOut);
            return true;
        }
    for (const auto& compound : db.compounds) {
        if (compound.id != id)
            continue;
        // Parts are concatenated; a part that answers 1 is left out.
        std::vector<std::uint8_t> all;
        for (std::uint32_t part : compound.parts) {
            if (part >= db.nodes.size()) {
                result = MPD_BAD_DATA;
                return true;
            }
            MpdNode leaf{};
            // Evaluates the part's node directly, because parts are recorded by node index and not
            // in the id table.
            std::int32_t r = EvaluateNode(q, InternalCompoundPart, db.nodes[part], leaf);
            if (r == MPD_NO_BRANCH)
                continue;
            // A failure other than a missing branch abandons the whole compound, and nothing has
            // been delivered by then.
            if (r != MPD_OK) {
                result = r;
                return true;
            }
            std::uint32_t need = 0;
            r = CopyLeafValue(q, 0, nullptr, &need, leaf);
            if (r != MPD_MORE_DATA && r != MPD_OK) {
                result = r;
                return true;
            }
            std::vector<std::uint8_t> v(need);
            r = CopyLeafValue(q, need, v.data(), &need, leaf);
            if (r != MPD_OK) {
                result = r;
                return true;
            }
            all.insert(all.end(), v.begin(), v.end());
        }
        // If all parts were left out, the block is empty, which is a success of size 0 when a
        // buffer is given.
        result = Deliver(all, size, buffer, sizeOut);
        return true;
    }
    return false;
}

} // namespace mpd
