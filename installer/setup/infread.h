// INF reading shared by the installer's exports: the model lookup and the field reader.
#pragma once

#include "qp/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setwright {

// What FindInfModelSection writes.
enum InfModelItem : int {
    kModelsSection = 100,
    kModelsBase = 101,
    kDataSection = 102,
    kManufacturerKey = 103,
    kProvider = 104,
    kInstallSection = 105,
};

// The marker the lookups read as the default: a value equal to it is missing.
inline constexpr const char* kNotFound = "Err not found";

// Whether a models-section decoration ("NTx86.5.1") is meant for the running Windows.
bool IsDecorationForThisWindows(std::string_view decoration);
// FALSE when the item could not be found or did not fit; the buffer then keeps what was
// written last.
bool FindInfModelSection(const char* inf, const char* model, int code, char* buffer, std::size_t size);

// A walk over the fields of a text: leading blanks are skipped, and a field that begins with
// "%key%" has the key replaced by its [Strings] value before it is cut.
class FieldReader {
public:
    FieldReader(std::string text, const char* inf) : m_Text(std::move(text)), m_Inf(inf ? inf : "") {}
    std::optional<std::string> Next(char delimiter = ',');

private:
    std::string m_Text;
    std::size_t m_At = 0;
    std::string m_Inf;
};

// A profile value read with a default (the missing marker unless told), cut to `size` - 1.
std::string ReadValue(const char* file, const char* section, const char* key, std::size_t size,
                      const char* fallback = kNotFound);
bool Found(const std::string& value);
// A section's lines as GetPrivateProfileSection gives them; `read` tells whether they filled
// `size` (size - 2 then).
std::vector<std::string> SectionLines(const char* file, const char* section, std::size_t size,
                                      qp::DWORD& read);

} // namespace setwright
