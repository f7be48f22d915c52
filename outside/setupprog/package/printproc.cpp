// QZTPP: the maker's print processor as the spooler installs it; it takes the raw data type.
#include "qp/types.h"

#include <cstring>

using namespace qp;

extern "C" __attribute__((visibility("default"))) BOOL EnumPrintProcessorDatatypesA(LPSTR, LPSTR, DWORD level,
                                                                                    LPBYTE buffer, DWORD size,
                                                                                    LPDWORD needed,
                                                                                    LPDWORD returned) {
    static constexpr char kRaw[] = "RAW";
    struct DatatypeInfo {
        LPSTR name;
    };
    // sizeof kRaw counts the terminating null, so with 8-byte pointers this is 8 + 4 = 12 bytes.
    const DWORD want = sizeof(DatatypeInfo) + sizeof kRaw;
    *needed = want;
    *returned = 0;
    // The needed size is already stored, so a caller can pass a null or short buffer first and
    // retry with enough room.
    if (level != 1 || size < want || !buffer)
        return FALSE;
    // The text goes right behind the record, so the name points into the caller's own buffer.
    char* text = reinterpret_cast<char*>(buffer) + sizeof(DatatypeInfo);
    std::memcpy(text, kRaw, sizeof kRaw);
    reinterpret_cast<DatatypeInfo*>(buffer)->name = text;
    *returned = 1;
    return TRUE;
}
