// Interpreter host: binds the interpreter library's seven entries, registers the console's ten
// callbacks and wraps every entry, so the rest of the console never calls the library directly.
// It owns "started": whether the loaded library runs. The callbacks are the engine's and the
// device host's routines; the host sees them only through the routes the engine's wiring sets.
#pragma once

#include "devicerecords.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ripdesk {

struct InterpreterHostRoutes {
    JawsTextOutFn textOut = nullptr;
    JawsTextOutFn textOut2 = nullptr;
    JawsBandReadyFn bandReady = nullptr;
    JawsExternalOperatorFn externalOperator = nullptr;
    JawsPageGeometryFn pageGeometry = nullptr;
    JawsAdjustPageFn adjustPage = nullptr;
    JawsAdjustResFn adjustRes = nullptr;
    std::function<void()> ready; // the library is loaded and its callbacks are registered
};
void SetInterpreterHostRoutes(InterpreterHostRoutes routes);

extern const char* const InterpreterResultTable[15];
std::string InterpreterResultText(int32_t code); // codes above 14: "JAWS internal error... %d"

void LoadInterpreter();
int32_t StartInterpreter(InterpreterStartRecord& record);
int32_t InterpreterInput(const char* data, int32_t length);
int32_t InterpreterEof();
int32_t InterpreterInterrupt();
int32_t FinishInterpreter();
int32_t UnloadInterpreter();
int32_t InterpreterBanner(int32_t on);
bool InterpreterLoaded();
bool InterpreterStarted();

// The line that runs a PDF job: its spool file by name, as a PostScript string.
std::string PdfStartLine(const char* spoolPath);
// PostScript string body of a path: "\" becomes "/" and "(", ")" and "\" are escaped, so a
// file name can never end the string.
std::string PostScriptPathString(const char* path);

std::string ToForwardSlashes(const char* path); // empty for a missing or empty path
void DecodeHexString(char* text);
uint8_t HexPairToByte(const char pair[2]);

void ResetInterpreterHost(); // tests

} // namespace ripdesk
