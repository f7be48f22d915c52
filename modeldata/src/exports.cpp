// The six query entries of the printer-dependence database. Each copies the caller's context,
// opens the named printer for the length of the query when only a name is given, and answers
// the id from the model's tables under the two-call size protocol.
#include "mpd_database.h"

#include "qp/spool.h"

namespace {

std::int32_t Query(std::uint16_t first, std::uint16_t last, std::uint16_t id, const MpdQueryContext* context,
                   std::uint32_t size, void* buffer, std::uint32_t* sizeOut) {
    if (!context)
        return MPD_NO_CONTEXT;
    if (id < first || id > last || id == 0)
        return MPD_NO_BRANCH;
    MpdQueryContext copy = *context;
    qp::HANDLE opened = nullptr;
    if (!copy.printer && copy.printerName) {
        if (qp::OpenPrinterW(copy.printerName, &opened, nullptr))
            copy.printer = opened;
    }
    mpd::Query q{mpd::TheDatabase(), &copy, 0};
    std::uint32_t written = sizeOut ? *sizeOut : 0;
    const std::int32_t r = mpd::AnswerId(q, id, size, buffer, &written);
    // The size word is written only when a size was reported.
    if (sizeOut && (r == MPD_OK || r == MPD_MORE_DATA))
        *sizeOut = written;
    if (opened)
        qp::ClosePrinter(opened);
    return r;
}

} // namespace

#define MPD_EXPORT extern "C" __attribute__((visibility("default")))

MPD_EXPORT std::int32_t MPD_AccessRootDataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                               void* buffer, std::uint32_t* sizeOut) {
    return Query(0x0001, 0x0FFF, id, c, size, buffer, sizeOut);
}
MPD_EXPORT std::int32_t MPD_AccessDrvDataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                              void* buffer, std::uint32_t* sizeOut) {
    return Query(0x1001, 0x1FFF, id, c, size, buffer, sizeOut);
}
MPD_EXPORT std::int32_t MPD_AccessLMDataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                             void* buffer, std::uint32_t* sizeOut) {
    return Query(0x2001, 0x2FFF, id, c, size, buffer, sizeOut);
}
MPD_EXPORT std::int32_t MPD_AccessMntDataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                              void* buffer, std::uint32_t* sizeOut) {
    return Query(0x3001, 0x3FFF, id, c, size, buffer, sizeOut);
}
MPD_EXPORT std::int32_t MPD_AccessPADataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                             void* buffer, std::uint32_t* sizeOut) {
    return Query(0x4001, 0x4FFF, id, c, size, buffer, sizeOut);
}
MPD_EXPORT std::int32_t MPD_AccessSMDataBase(std::uint16_t id, const MpdQueryContext* c, std::uint32_t size,
                                             void* buffer, std::uint32_t* sizeOut) {
    return Query(0x6001, 0x6FFF, id, c, size, buffer, sizeOut);
}
