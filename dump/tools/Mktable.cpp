// Mktable: turns the readable description of a model's tables into its table file.
//
//   Mktable <description.txt> <out.tbl>
//
// Description lines (blank lines and "#" comments are skipped):
//   id <text>                                   the id text (rest of the line)
//   mode <section> format <word> [stride <n>]   a print-mode section; records follow until "end"
//     record key <k> [a<i> <v>]... [a18 <v>]    one format-0 record and its fields
//     plane <i> flags <f> levels <l> bits <b> table <id> type <t> widen <w>
//   end
//   colour <id> version <v> [nodes default|<n0> <n1> ...] grid <name>
//   curves <id> count <c> identity16            raw tone-curve set
//   dither <id> bayer8                          raw 8 x 8 dither matrix
//   history <id> flat                           raw dot-history table: no noise, thresholds 0
//   weights <id> flat                           per-value weight block: weights 8 4 3 1, no noise
//   joint <id> flat pair <p> <q>                a joint pair's plane table for planes p and q
#include "tablewriter.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace dmp::tw;

namespace {

int Fail(int line, const std::string& what) {
    std::cerr << "Mktable: line " << line << ": " << what << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: Mktable <description> <table file>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "Mktable: cannot read " << argv[1] << "\n";
        return 1;
    }
    TableImage image;
    std::string text;
    int lineNo = 0;
    std::uint32_t modeId = 0, formatWord = 0, stride = 0;
    std::vector<ModeRecordSpec> records;
    bool inMode = false;
    while (std::getline(in, text)) {
        ++lineNo;
        std::istringstream ls(text);
        std::string word;
        if (!(ls >> word) || word[0] == '#')
            continue;
        if (word == "id") {
            std::getline(ls >> std::ws, image.id);
        } else if (word == "mode") {
            std::string f;
            ls >> modeId >> f >> std::hex >> formatWord >> std::dec;
            if (f != "format")
                return Fail(lineNo, "mode <section> format <word>");
            if (ls >> f && f == "stride")
                ls >> stride;
            records.clear();
            inMode = true;
        } else if (word == "record") {
            if (!inMode)
                return Fail(lineNo, "record outside a mode");
            ModeRecordSpec r;
            std::string field;
            while (ls >> field) {
                std::int64_t v = 0;
                if (!(ls >> v))
                    return Fail(lineNo, "field without a value");
                if (field == "key")
                    r.key = std::uint32_t(v);
                else if (field == "a18")
                    r.A18 = std::int32_t(v);
                else if (field.size() > 1 && field[0] == 'a' && std::stoi(field.substr(1)) <= 16)
                    r.A[std::stoi(field.substr(1))] = std::int32_t(v);
                else
                    return Fail(lineNo, "unknown field " + field);
            }
            records.push_back(r);
        } else if (word == "plane") {
            int i = -1;
            ls >> i;
            if (!inMode || records.empty() || i < 0 || i > 7)
                return Fail(lineNo, "plane <0..7> after a record");
            PlaneSpec& p = records.back().planes[i];
            std::string field;
            int v;
            while (ls >> field >> v) {
                if (field == "flags")
                    p.flags = v;
                else if (field == "levels")
                    p.levels = v;
                else if (field == "bits")
                    p.bits = v;
                else if (field == "table")
                    p.table = v;
                else if (field == "type")
                    p.type = v;
                else if (field == "widen")
                    p.widen = v;
                else
                    return Fail(lineNo, "unknown plane field " + field);
            }
        } else if (word == "end") {
            image.Add(8, modeId, ModeSection(formatWord, records, stride));
            inMode = false;
        } else if (word == "colour") {
            std::uint32_t id = 0;
            int version = 0;
            std::string kw, grid;
            std::vector<std::uint8_t> nodes;
            ls >> id >> kw >> version;
            while (ls >> kw) {
                if (kw == "grid") {
                    ls >> grid;
                } else if (kw == "nodes") {
                    std::string n;
                    while (ls >> n && n != "grid") {
                        if (n != "default")
                            nodes.push_back(std::uint8_t(std::stoi(n)));
                    }
                    if (n == "grid")
                        ls >> grid;
                }
            }
            int channels = 0;
            GridFn fn;
            if (!NamedGrid(grid, channels, fn))
                return Fail(lineNo, "unknown grid " + grid);
            image.Add(16, id, ColourSection(version, nodes, channels, fn));
        } else if (word == "curves") {
            std::uint32_t id = 0;
            std::string kw, kind;
            int count = 0;
            ls >> id >> kw >> count >> kind;
            if (kind != "identity16" || count <= 0)
                return Fail(lineNo, "curves <id> count <c> identity16");
            image.Add(20, id,
                      RawCurves(std::vector<std::array<std::uint16_t, 256>>(std::size_t(count),
                                                                            IdentityCurve16())));
        } else if (word == "dither") {
            std::uint32_t id = 0;
            std::string kind;
            ls >> id >> kind;
            if (kind != "bayer8")
                return Fail(lineNo, "dither <id> bayer8");
            image.Add(20, id, RawDither(8, 8, Bayer8()));
        } else if (word == "history" || word == "weights") {
            std::uint32_t id = 0;
            std::string kind;
            ls >> id >> kind;
            if (kind != "flat")
                return Fail(lineNo, word + " <id> flat");
            image.Add(20, id, word == "history" ? RawHistoryTable({}) : WeightTableBlock({}));
        } else if (word == "joint") {
            // A joint pair's plane table: each plane diffused on its own, split at mid-tone.
            std::uint32_t id = 0;
            std::string kind, kw;
            int a = -1, b = -1;
            ls >> id >> kind >> kw >> a >> b;
            if (kind != "flat" || kw != "pair" || a < 0 || a > 7 || b < 0 || b > 7 || a == b)
                return Fail(lineNo, "joint <id> flat pair <first plane> <second plane>");
            JointTableSpec block;
            block.pair = {std::uint8_t(a), std::uint8_t(b)};
            image.Add(20, id, JointTableBlock(block));
        } else {
            return Fail(lineNo, "unknown line " + word);
        }
    }
    const Bytes out = image.Build();
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!file) {
        std::cerr << "Mktable: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
