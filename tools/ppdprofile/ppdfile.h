// A RIP printer's description file through the spooler: which file the printer's driver names,
// reading it whole, and adding one profile entry to it as the "Add" button does. Every failure
// is one message box (caption "Profplant") and a false result; the description file changes only
// when the new text has been written completely to the temporary file first.
#pragma once

#include "ppdentries.h"

#include <string>

namespace profplant {

// The largest description file the tool edits: a larger one is refused, never cut short.
inline constexpr std::size_t kMaxDescriptionBytes = 80000;
inline constexpr const char* kTemporaryFile = "TWTEMPPPD.PPD";

// What "Add" needs to know of the one printer: whether its output is a TIFF or PDF file.
struct PrinterKind {
    bool tiff = false;
    bool pdf = false;
    bool FileOutput() const { return tiff || pdf; }
};
PrinterKind KindOf(std::string_view printerName);

// The description file of a printer's driver (its data file); false after its message.
bool DescriptionPath(const std::string& printer, std::string& path);
// The whole file, at most kMaxDescriptionBytes; false after its message.
bool ReadDescription(const std::string& path, std::string& text);

// Adds the profile's entry to the printer's file, before the section's "*CloseUI:" line, then
// refreshes the .PPD twin of an .SPD file and deletes the spooler's compiled cache (.BPD).
bool AddProfileEntry(const std::string& printer, const std::string& profileFile, EntryType type,
                     PrinterKind kind);

// One message box of the tool.
void Report(const std::string& text, unsigned icon = 0);

} // namespace profplant
