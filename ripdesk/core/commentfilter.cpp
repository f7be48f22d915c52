// PostScript comment filter; see commentfilter.h.
//
// A byte-at-a-time scanner over the job data: the data go on in ranges, flushed at the start
// of every "%" line and after its line end, so the interpreter receives each byte once and in
// order and an event follows the whole comment line it came from. The scanner state carries
// over between chunks, so a comment split across two chunks is still seen once.
#include "commentfilter.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace ripdesk {

namespace {

struct KeywordRow {
    const char* keyword;
    int32_t event; // -1: none
};
// Searched in this order, exact and case-sensitive.
const KeywordRow kKeywords[13] = {
    {"PlateColor", 0},
    {"DocumentCustomColors", 2},
    {"CMYKCustomColor", 3},
    {"DocumentNeededFonts", -1},
    {"Title", -1},
    {"For", -1},
    {"Trailer", 5},
    {"EOF", 4},
    {"TWBeginTIFCompress", -1},
    {"TWEndTIFCompress", -1},
    {"Pages", 6},
    {"EndSetup", 7},
    {"Page", 8},
};
constexpr int32_t kTrailerCode = 6;
constexpr int32_t kEndSetupCode = 11;

bool LineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Returns a nonzero interpreter result when the EndSetup insertion failed.
int32_t ProcessLine(DscFilter& f) {
    if (f.lineLength < 3 || static_cast<unsigned char>(f.line[2]) <= 32)
        return 0;
    f.line[f.lineLength] = 0;
    std::string_view line(f.line, std::size_t(f.lineLength));
    std::string keyword, value;
    if (line[2] == '+') {
        keyword = "%%+";
        value = line.substr(3);
    } else {
        std::size_t cut = line.find(':');
        if (cut == std::string_view::npos)
            cut = line.find_first_of(" \t");
        keyword = line.substr(0, cut);
        if (cut != std::string_view::npos) {
            std::string_view rest = line.substr(cut + 1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            value = rest;
        }
    }
    int32_t code = -1;
    if (keyword == "%%+") {
        code = f.lastEvent;
        if (code < 0)
            return 0;
    } else {
        std::string_view name = keyword;
        while (!name.empty() && (name.front() == '%' || name.front() == '!'))
            name.remove_prefix(1);
        for (int32_t i = 0; i < 13; ++i)
            if (name == kKeywords[i].keyword)
                code = i;
        if (code < 0) {
            f.lastEvent = -1;
            return 0;
        }
    }
    int32_t result = 0;
    if (f.muteUntilTrailer) {
        if (code == kTrailerCode)
            f.muteUntilTrailer = 0; // the Trailer line itself raises nothing
    } else if (kKeywords[code].event >= 0 && f.raise) {
        if (code == kEndSetupCode) {
            char buffer[kEndSetupBufferSize] = {};
            f.raise(kKeywords[code].event, buffer);
            buffer[kEndSetupBufferSize - 1] = 0;
            std::size_t n = std::strlen(buffer);
            // A scan never forwards, the device's insertion included.
            if (n > 0 && !f.noForward && f.forward)
                result = f.forward(buffer, int32_t(n));
        } else {
            std::string argument = value;
            f.raise(kKeywords[code].event, argument.data());
        }
    }
    f.lastEvent = code;
    return result;
}

} // namespace

void CreateDscFilter(DscFilter** where) {
    *where = new (std::nothrow) DscFilter(); // the caller wires it to its interpreter and device
}

void FreeDscFilter(DscFilter** where) {
    if (*where && (*where)->marker == kDscMarker) {
        (*where)->marker = 0;
        delete *where;
    }
    *where = nullptr;
}

int32_t DscFilterFeed(DscFilter* filter, const char* data, int32_t length) {
    if (!filter || filter->marker != kDscMarker)
        return -1;
    DscFilter& f = *filter;
    int32_t start = 0;
    auto flush = [&](int32_t upto) -> int32_t {
        int32_t result = 0;
        if (!f.noForward && upto > start && f.forward)
            result = f.forward(data + start, upto - start);
        start = upto;
        return result;
    };
    auto emptyLine = [&] { f.lineLength = 0; };
    auto put = [&](char c) {
        if (f.lineLength < int32_t(sizeof f.line) - 1)
            f.line[f.lineLength++] = c;
    };
    for (int32_t i = 0; i < length; ++i) {
        char c = data[i];
        switch (f.state) {
        case 0:
            if (LineEnd(c))
                f.state = 1;
            break;
        case 1:
            if (c == '%') {
                if (int32_t r = flush(i + 1))
                    return r;
                emptyLine();
                put('%');
                f.state = 2;
            } else if (!LineEnd(c)) {
                f.state = 0;
            }
            break;
        case 2:
            put(c);
            if (c == '%') {
                f.state = 3;
            } else {
                emptyLine();
                f.state = LineEnd(c) ? 1 : 0;
            }
            break;
        case 3:
            if (LineEnd(c)) {
                if (int32_t r = flush(i + 1))
                    return r;
                f.previous = c;
                int32_t r = ProcessLine(f);
                emptyLine();
                f.state = 1;
                if (r)
                    return r;
                // A device that ended or aborted the job's input from its event gets no
                // more of this job's bytes.
                if (f.stopped && f.stopped())
                    return 0;
            } else {
                put(c);
            }
            if (f.lineLength >= 254) { // an over-long line is passed on uninterpreted
                if (int32_t r = flush(i + 1))
                    return r;
                emptyLine();
                f.state = 0;
            }
            break;
        }
    }
    if (length > 0)
        f.previous = data[length - 1];
    return flush(length);
}

} // namespace ripdesk
