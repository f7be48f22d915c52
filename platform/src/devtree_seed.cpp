// Seeding the device tree from text: one node a line, so that tests, `Qmachine devices seed` and
// the scripted arrivals of devices/pnp.ini describe nodes the same way.
#include "devtree_internal.h"

#include "qp/runtime.h"

#include <sstream>

namespace qp::devtree {
namespace {

// Turns text into device nodes and stores them. SeedFromText reads line by line, ParseNodeLine
// splits a line with Words, takes the first word as the instance id and passes each key=value word
// to the setter that kFields lists for its key, and Add stores the result. Lines take effect in
// order, so a line that names a parent must follow the one that makes that parent present. The
// first bad line ends the run, and nodes added before it stay in the tree.
std::vector<std::string> CommaList(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in{std::string(text)};
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

using Setter = void (*)(DevNode&, std::string_view);
struct Field {
    const char* key;
    Setter set;
};
// Keys match without regard to case. The lambdas capture nothing, which is what lets them convert
// to the plain function pointers of Setter.
const Field kFields[] = {
    {"parent", [](DevNode& n, std::string_view v) { n.parent = v; }},
    {"hardware", [](DevNode& n, std::string_view v) { n.hardwareIds = CommaList(v); }},
    {"compatible", [](DevNode& n, std::string_view v) { n.compatibleIds = CommaList(v); }},
    {"class", [](DevNode& n, std::string_view v) { n.className = v; }},
    {"guid", [](DevNode& n, std::string_view v) { n.classGuid = v; }},
    {"desc", [](DevNode& n, std::string_view v) { n.deviceDesc = v; }},
    {"mfg", [](DevNode& n, std::string_view v) { n.mfg = v; }},
    {"driver", [](DevNode& n, std::string_view v) { n.driver = v; }},
    {"service", [](DevNode& n, std::string_view v) { n.service = v; }},
    {"location", [](DevNode& n, std::string_view v) { n.location = v; }},
    {"port", [](DevNode& n, std::string_view v) { n.portName = v; }},
    {"present", [](DevNode& n, std::string_view v) { n.present = v != "0"; }},
};

// Words are split at blanks; a value may be quoted to hold blanks ("desc=\"USB Printer\"").
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // any records that a word has begun, even if it has no characters: a lone "" yields an empty
    // word, while a run of blanks yields none.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

} // namespace

// Returns false with error untouched when the line has no words. The node is reset first, so
// nothing carries over from an earlier line, and after an unknown field it is left partly filled.
bool ParseNodeLine(std::string_view line, DevNode& node, std::string* error) {
    const auto words = Words(line);
    if (words.empty())
        return false;
    node = DevNode{};
    node.instanceId = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t eq = words[i].find('=');
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (eq != std::string::npos && EqualNoCase(words[i].substr(0, eq), f.key))
                field = &f;
        if (!field) {
            if (error)
                *error = "unknown field \"" + words[i] + "\"";
            return false;
        }
        // Only the first '=' splits the word, so desc=a=b gives the value a=b. A word without '='
        // never gets here, since no field matches it.
        field->set(node, std::string_view(words[i]).substr(eq + 1));
    }
    return true;
}

bool SeedFromText(std::string_view text, std::string* error) {
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline strips only the '\n', so text with CRLF endings would otherwise leave a '\r' in
        // the last value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';' || line[first] == '#')
            continue;
        DevNode node;
        // Stays empty when the line parsed but Add refused the node, which selects the "cannot
        // add" message below.
        std::string why;
        if (!ParseNodeLine(line, node, &why) || !Add(node)) {
            if (error)
                *error = "line " + std::to_string(number) + ": " +
                         (why.empty() ? "cannot add " + node.instanceId : why);
            return false;
        }
    }
    return true;
}

} // namespace qp::devtree
