// Remote printer types (see remotetypes.h).
#include "remotetypes.h"

#include "qp/runtime.h"

#include <vector>

namespace remlinker {

namespace {

// The name's words, split at blanks and hyphens, with their letters a to z in upper case.
std::vector<std::string> Words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    // Empty words are dropped, so "K3 - Proof" gives just "K3" and "PROOF". The clear is needed
    // because a moved-from string has no specified content.
    auto flush = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (const char c : name) {
        if (c == ' ' || c == '-') {
            flush();
            continue;
        }
        word += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    flush();
    return words;
}

} // namespace

int GuessRemotePrinterType(std::string_view printerName) {
    for (std::size_t i = 0; i < kRemotePrinterTypes.size(); ++i)
        if (qp::EqualNoCase(printerName, kRemotePrinterTypes[i].name))
            return int(i);
    const auto words = Words(printerName);
    int best = -1, bestScore = -1;
    for (std::size_t i = 0; i < kRemotePrinterTypes.size(); ++i) {
        const std::string_view type = kRemotePrinterTypes[i].name;
        // Starting at -1 makes one found word score 0 and two score 1, so a type without any match
        // never beats the initial bestScore.
        int score = -1;
        for (const auto& word : words)
            if (type.find(word) != std::string_view::npos)
                ++score;
        // Only a higher score replaces the best, so the earlier type wins a tie: "PDF K1" scores 0
        // for types 0 and 3 and gives 0.
        if (score > bestScore) {
            bestScore = score;
            best = int(i);
        }
    }
    return bestScore < 0 ? -1 : best;
}

std::optional<std::string> DriverFolderTarget(std::string_view folder, std::string_view name) {
    // Two dots are refused anywhere in the name, so "x..dll" is turned down as well.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return std::nullopt;
    return std::string(folder) + "\\" + std::string(name);
}

} // namespace remlinker
