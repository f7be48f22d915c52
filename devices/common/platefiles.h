// Files of the plate code: the folder COMPOSITEPS under the working folder, the plate and image
// files in it and the composite PostScript file. Every name is one the device builds from its
// own counters; no text of a job becomes a path.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quintrel::device {

inline constexpr char kCompositeFolder[] = "COMPOSITEPS";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The folder, created when it is missing; false when it cannot be made.
bool EnsureCompositeFolder();
// Deletes the file and creates it anew for writing; null on failure.
FilePtr CreateFresh(std::string_view windowsPath);
FilePtr OpenForReading(std::string_view windowsPath);
void DeleteIfThere(std::string_view windowsPath);
bool Exists(std::string_view windowsPath);
bool WriteAll(std::FILE* file, std::span<const uint8_t> bytes);
bool WriteText(std::FILE* file, std::string_view text);

} // namespace quintrel::device
