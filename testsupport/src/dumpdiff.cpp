/*
 * Reports how a text dump changed between two files. Each dump is broken into sorted lines that
 * carry their section header, and two set differences then yield the added and the removed lines.
 * The caller's filter can drop additions only; a removed line is reported whatever it holds.
 */
#include "qp/test/dumpdiff.h"

#include "qp/test/machine.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace qp::test {
namespace {

std::vector<std::string> Without(const std::vector<std::string>& from,
                                 const std::vector<std::string>& these) {
    // Both inputs must be sorted. Duplicates are counted, so a line found twice in one list and
    // once in the other leaves one copy.
    std::vector<std::string> rest;
    std::set_difference(from.begin(), from.end(), these.begin(), these.end(), std::back_inserter(rest));
    return rest;
}

} // namespace

std::vector<std::string> DumpLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadHostFile(file));
    std::string key;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("["))
            key = line;
        // With the header in front, "x=1" under "[A]" becomes "[A] x=1", so sorting cannot mix
        // equal values of different sections.
        lines.push_back(line.starts_with("[") ? line : key + " " + line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string DumpDifferences(const std::filesystem::path& before, const std::filesystem::path& after,
                            const std::function<bool(const std::string&)>& leftover) {
    const auto was = DumpLines(before), is = DumpLines(after);
    std::string differences;
    for (const std::string& line : Without(is, was))
        if (!leftover(line))
            differences += "+ " + line + "\n";
    for (const std::string& line : Without(was, is))
        differences += "- " + line + "\n";
    return differences;
}

} // namespace qp::test
