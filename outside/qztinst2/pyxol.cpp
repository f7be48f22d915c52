// Stand-in for the printer maker's device-ID reader: the IEEE 1284 device ID of the printer on
// LPT1 to LPT3, asked of the parallel port with its device-control request.
#include "qp/comm.h"
#include "qp/deviceio.h"
#include "qp/files.h"
#include "qp/types.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define QZT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qp;

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 3;
constexpr std::size_t kLengthBytes = 2;

} // namespace

// Nonzero when a device ID was read: the text (without the reply's length bytes) and its length.
QZT_EXPORT BOOL qztGetdeviceID(int port, LPSTR buffer, DWORD size, DWORD* length) {
    if (port < kFirstPort || port > kLastPort || !buffer || size == 0)
        return FALSE;
    char name[8];
    std::snprintf(name, sizeof name, "LPT%d", port);
    const HANDLE device = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return FALSE;
    std::vector<char> reply(size + kLengthBytes);
    DWORD returned = 0;
    const BOOL read = DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, reply.data(),
                                      DWORD(reply.size()), &returned, nullptr);
    CloseHandle(device);
    if (!read || returned == 0)
        return FALSE;
    std::string text(reply.data(), returned);
    // The IEEE 1284 reply starts with two big-endian length bytes, which no ID text begins with.
    if (text.size() >= kLengthBytes && static_cast<unsigned char>(text[0]) < 0x20)
        text.erase(0, kLengthBytes);
    text = text.substr(0, text.find('\0'));
    const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (length)
        *length = DWORD(copied);
    return TRUE;
}
