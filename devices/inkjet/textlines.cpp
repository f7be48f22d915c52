/*
 * Reads a text file whole into memory, then cuts it into line pieces and those into words. Pieces
 * and words are views into the caller's text, so that text has to outlive them. An empty file
 * gives an empty string, which differs from the empty optional of a failed open.
 */
#include "textlines.h"

#include "qp/files.h"

#include <cstdio>
#include <memory>

namespace quintrel::inkjet {

std::optional<std::string> ReadTextFile(std::string_view windowsPath) {
    const std::string path(windowsPath);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(qp::fopen(path.c_str(), "r"), &std::fclose);
    if (!file)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        text.append(chunk, n);
    return text;
}

void ForEachLine(std::string_view text, std::size_t maxChars,
                 const std::function<void(std::string_view)>& piece) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // The newline counts toward the limit: with maxChars 4, "abcdef\n" arrives as "abcd" and
        // "ef\n". maxChars has to be at least 1, or text would never shrink.
        const std::size_t length = std::min(end == std::string_view::npos ? text.size() : end + 1, maxChars);
        piece(text.substr(0, length));
        text.remove_prefix(length);
    }
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

} // namespace quintrel::inkjet
