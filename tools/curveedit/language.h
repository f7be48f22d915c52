// The editor's UI language: the Language value under the maker's key picks a language
// library whose GetLangInst instance becomes the editor's resource handle; without key, value
// or library the editor keeps its own resources (there is no fallback to the system language).
#pragma once

#include <string>

namespace tonvex {

// The library a Language value names ("TonvexENUI.DLL" for any word not listed).
std::string LanguageLibraryName(const std::string& languageWord);
void UseLanguageLibrary();

} // namespace tonvex
