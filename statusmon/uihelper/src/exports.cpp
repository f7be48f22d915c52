// Dibble's exports: the DIB resize and the 32-bit halves of three thunks, as the 16-bit and
// 32-bit callers of the status-monitor family bind them by name.
#include "dib_resize.h"
#include "thunks.h"

#define DIBBLE_EXPORT extern "C" __attribute__((visibility("default")))

DIBBLE_EXPORT int ResizeDIB32(const qp::BITMAPINFOHEADER* source, const std::uint8_t* sourceBits,
                              qp::BITMAPINFOHEADER* destination, std::uint8_t* destinationBits, int width,
                              int height) {
    return dibble::ResizeDib(source, sourceBits, destination, destinationBits, width, height);
}

DIBBLE_EXPORT int Thk32_GetOpenFileName(const std::uint8_t* record) {
    return dibble::OpenFileThunk(record);
}

DIBBLE_EXPORT qp::WORD Thk32_SetCapture(const qp::DWORD* window16) {
    return dibble::SetCaptureThunk(window16);
}

DIBBLE_EXPORT qp::BOOL Thk32_ReleaseCapture() {
    return dibble::ReleaseCaptureThunk();
}
