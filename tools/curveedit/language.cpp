/*
 * Goes from a registry word to a library name, a loaded module and then its full path, which is
 * handed to the platform. A failure at any step ends the attempt silently, so startup goes on
 * regardless.
 */
#include "language.h"

#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/runtime.h"

#include <optional>

namespace tonvex {
namespace {

constexpr const char* kMakerKey = "Software\\Norvale";
constexpr std::size_t kMaxWord = 255;

struct LanguageEntry {
    const char* word;
    const char* library;
};
constexpr LanguageEntry kLanguages[] = {
    {"GERMAN", "TonvexGRUI.DLL"},
    {"FRENCH", "TonvexFRUI.DLL"},
    {"SPANISH", "TonvexSPUI.DLL"},
    {"ITALIAN", "TonvexITUI.DLL"},
};
constexpr const char* kEnglish = "TonvexENUI.DLL";

// The Language string of the maker's key, when key and value exist.
std::optional<std::string> LanguageWord() {
    qp::RegValue value;
    if (!qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, kMakerKey, "Language", value) || value.type != qp::REG_SZ)
        return std::nullopt;
    std::string word(value.data.begin(), value.data.end());
    // Registry string data can include its terminating NUL, which would otherwise stay in the
    // word; with no NUL, find gives npos and the whole text is kept.
    word = word.substr(0, word.find('\0'));
    return word.substr(0, kMaxWord);
}

} // namespace

std::string LanguageLibraryName(const std::string& languageWord) {
    // Case is ignored, so "german" gives TonvexGRUI.DLL, while an empty or unlisted word falls
    // through to English.
    for (const LanguageEntry& e : kLanguages)
        if (qp::EqualNoCase(languageWord, e.word))
            return e.library;
    return kEnglish;
}

void UseLanguageLibrary() {
    const std::optional<std::string> word = LanguageWord();
    if (!word)
        return;
    // Found in the loader's search order; the platform then takes its GetLangInst instance.
    const qp::HMODULE library = qp::LoadLibraryA(LanguageLibraryName(*word).c_str());
    if (!library)
        return;
    char path[qp::MAX_PATH] = {};
    const qp::DWORD n = qp::GetModuleFileNameA(library, path, sizeof path);
    // A length of 260 or more means a truncated path, so it is not passed on. The module is
    // released only on failure; on success it stays loaded.
    if (n == 0 || n >= sizeof path || !qp::UseLanguageLibrary(qp::ThisModule(), qp::MapPath(path).c_str()))
        qp::FreeLibrary(library);
}

} // namespace tonvex
