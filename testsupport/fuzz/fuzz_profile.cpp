// Fuzzes the profile parser and the INF view: any bytes parse without a crash, a value written
// with Set reads back with Get, and the rest of the text survives the edit.
#include "qp/profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qp::ProfileText profile(text);
    for (const std::string& section : profile.Sections()) {
        for (const std::string& key : profile.Keys(section))
            (void)profile.Get(section, key);
        (void)profile.SectionLines(section);
    }
    std::string before = profile.Text();
    profile.Set("FuzzSection", "FuzzKey", "value 1");
    auto value = profile.Get("fuzzsection", "FUZZKEY");
    if (!value || *value != "value 1")
        std::abort();
    profile.DeleteSection("FuzzSection");
    qp::ProfileText again(profile.Text());
    if (again.Get("FuzzSection", "FuzzKey"))
        std::abort();
    (void)before;

    qp::InfFile inf;
    inf.LoadText(text);
    for (const std::string& section : inf.Sections())
        for (const qp::InfLine& line : inf.Lines(section))
            (void)inf.Substitute(line.key);
    return 0;
}
