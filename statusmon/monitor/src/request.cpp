/*
 * Turns a start command line into a request and writes a request back as text. The parser strips
 * leading spaces, splits the rest at semicolons and lets the number of fields decide the kind of
 * start. The result stays Invalid until a case accepts it, so callers must check the kind before
 * using the request, which may already be partly filled.
 */
#include "request.h"

#include "qp/runtime.h"

#include <cctype>
#include <optional>
#include <vector>

namespace statora {

namespace {

constexpr std::size_t kMaxFields = 4;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && qp::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Up to four fields, each ended by ";" or the end; none when a field is too long.
std::optional<std::vector<std::string>> SplitFields(std::string_view line) {
    std::vector<std::string> fields;
    while (!line.empty() && fields.size() < kMaxFields) {
        const std::size_t end = line.find(';');
        const std::string_view field = line.substr(0, end);
        if (field.size() > kMaxField)
            return std::nullopt;
        fields.emplace_back(field);
        if (end == std::string_view::npos)
            break;
        // A closing semicolon leaves nothing to split, so "a;b;c;" has three fields, while
        // "a;b;c;;" has a fourth, empty one. Text after the fourth field's semicolon is ignored,
        // whatever its length.
        line.remove_prefix(end + 1);
    }
    return fields;
}

} // namespace

ParsedLine ParseMonitorCommandLine(std::string_view line, const LineContext& context) {
    ParsedLine parsed;
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    parsed.raw = std::string(line);
    if (line.empty())
        return parsed;
    const auto fields = SplitFields(line);
    if (!fields || fields->empty())
        return parsed;
    if (fields->size() == 1) {
        parsed.kind = StartKind::BarePort;
        return parsed;
    }
    MonitorRequest& r = parsed.request;
    r.port = context.resolveAlias ? context.resolveAlias((*fields)[0]) : (*fields)[0];
    r.model = (*fields)[1];
    switch (fields->size()) {
    case 3:
        r.printer = (*fields)[2];
        // Three fields count only if isModel is set and knows the model; four fields are accepted
        // without that check.
        if (context.isModel && context.isModel(r.model))
            parsed.kind = StartKind::Printer;
        break;
    case 4:
        r.printer = (*fields)[2];
        r.logon = (*fields)[3];
        parsed.logon = r.logon == kLogonMark;
        parsed.kind = StartKind::Printer;
        break;
    default:
        break;
    }
    return parsed;
}

std::string NormalizePortName(std::string_view port) {
    std::string out(port);
    auto upperPrefix = [&out](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    };
    if (StartsNoCase(port, "LPT") && port.size() > 3 && std::isdigit(static_cast<unsigned char>(port[3]))) {
        upperPrefix(3);
        // Only a bare "lpt1" gains the colon; "lpt1:" already has five characters and keeps its
        // own.
        if (out.size() == 4)
            out += ':';
    } else if (StartsNoCase(port, "USBPRN")) {
        upperPrefix(6);
    } else if (StartsNoCase(port, "MVHX") && port.substr(4).starts_with("1394_")) {
        upperPrefix(4);
    }
    return out;
}

std::string RequestText(const MonitorRequest& request) {
    // The logon field is dropped, so parsing this text again takes the three-field path and its
    // model check.
    return request.port + ";" + request.model + ";" + request.printer + ";";
}

} // namespace statora
