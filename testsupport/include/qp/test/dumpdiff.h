// Comparing two `Qmachine dump` snapshots: each value line taken with the key it belongs to, so
// a difference names where it is; the lines a test expects to differ are named by the test.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qp::test {

// The snapshot's lines, "[key] value" for a value, sorted.
std::vector<std::string> DumpLines(const std::filesystem::path& file);

// "+ line" for every line only `after` has and `leftover` does not accept, then "- line" for
// every line only `before` has; empty when the machine is as it was.
std::string DumpDifferences(const std::filesystem::path& before, const std::filesystem::path& after,
                            const std::function<bool(const std::string&)>& leftover);

} // namespace qp::test
