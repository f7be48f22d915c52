// ICC profiles to PostScript resources: the library's work behind its five exports.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>

namespace chromwell {

// The colour system's intent for the caller's intent argument.
qp::DWORD MapIntent(int intent);

// The rendering dictionary text rewritten into "10 dict dup begin ... end" with def lines and a
// PQR space (the longer form with its white-point transform for absolute colorimetric).
std::string PatchRenderingDictionary(std::string_view text, qp::DWORD mappedIntent);

qp::HPROFILE OpenProf(const char* name);
int GetProfileInfo(const char* name, char* colorSpace);
int MakeCRD(const char* path, int intent, const char* name);
int MakeColorSpace(const char* path, int intent, int kind, const char* name);
int GetColorFolder(char* buffer, qp::DWORD* size);

} // namespace chromwell
