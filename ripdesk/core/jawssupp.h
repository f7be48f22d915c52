// Interpreter host: binds the interpreter library's seven entries, registers the console's ten
// callbacks and wraps every entry, so the rest of the console never calls the library directly.
#pragma once

#include "devicerecords.h"

#include <cstdint>
#include <string>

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
int WritePdfStartLine();

std::string ToForwardSlashes(const char* path); // empty for a missing or empty path
void DecodeHexString(char* text);
uint8_t HexPairToByte(const char pair[2]);

void ResetInterpreterHost(); // tests
