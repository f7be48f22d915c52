// The 32-bit halves of the open-file and capture thunks. The 16-bit caller's record has the
// 76-byte layout of the open-file record with 16-bit handles and 16:16 pointers; it is read
// field by field at its fixed offsets, so nothing here depends on this build's pointer size.
// Buffers the dialog writes into are translated with their whole size, so a buffer that does
// not fit its segment is never written.
#include "thunks.h"

#include "qp/thunk.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <cstring>

namespace dibble {

namespace {

using qp::DWORD;

// Offsets of the 76-byte record.
enum Offset : std::size_t {
    kOwner = 4,
    kInstance = 8,
    kFilter = 12,
    kCustomFilter = 16,
    kMaxCustomFilter = 20,
    kFilterIndex = 24,
    kFile = 28,
    kMaxFile = 32,
    kFileTitle = 36,
    kMaxFileTitle = 40,
    kInitialDir = 44,
    kTitle = 48,
    kFlags = 52,
    kFileOffset = 56,
    kFileExtension = 58,
    kDefExt = 60,
    kCustData = 64,
    kHook = 68,
    kTemplateName = 72,
};
constexpr DWORD kStringProbe = 4;

DWORD Field(const std::uint8_t* record, std::size_t at) {
    DWORD v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}

qp::WORD HalfField(const std::uint8_t* record, std::size_t at) {
    qp::WORD v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}

template <class T> T Flat(DWORD address, DWORD size) {
    return address ? static_cast<T>(qp::WOWGetVDMPointer(address, size ? size : kStringProbe, qp::TRUE))
                   : nullptr;
}

} // namespace

int OpenFileThunk(const std::uint8_t* record) {
    if (!record)
        return 0;
    qp::OPENFILENAMEA ofn{};
    ofn.lStructSize = kOpenFileRecordSize;
    ofn.hwndOwner = qp::WOWHandle32(qp::WORD(Field(record, kOwner)), qp::WOW_TYPE_HWND);
    ofn.hInstance = reinterpret_cast<qp::HINSTANCE>(
        std::uintptr_t(qp::WOWHandle32(qp::WORD(Field(record, kInstance)), qp::WOW_TYPE_HWND)));
    ofn.nMaxCustFilter = Field(record, kMaxCustomFilter);
    ofn.nFilterIndex = Field(record, kFilterIndex);
    ofn.nMaxFile = Field(record, kMaxFile);
    ofn.nMaxFileTitle = Field(record, kMaxFileTitle);
    ofn.lpstrFilter = Flat<qp::LPCSTR>(Field(record, kFilter), kStringProbe);
    ofn.lpstrCustomFilter = Flat<qp::LPSTR>(Field(record, kCustomFilter), ofn.nMaxCustFilter);
    ofn.lpstrFile = Flat<qp::LPSTR>(Field(record, kFile), ofn.nMaxFile);
    ofn.lpstrFileTitle = Flat<qp::LPSTR>(Field(record, kFileTitle), ofn.nMaxFileTitle);
    ofn.lpstrInitialDir = Flat<qp::LPCSTR>(Field(record, kInitialDir), kStringProbe);
    ofn.lpstrTitle = Flat<qp::LPCSTR>(Field(record, kTitle), kStringProbe);
    ofn.lpstrDefExt = Flat<qp::LPCSTR>(Field(record, kDefExt), kStringProbe);
    ofn.lpTemplateName = Flat<qp::LPCSTR>(Field(record, kTemplateName), kStringProbe);
    // A 16-bit hook address cannot be called from here: the dialog runs without it.
    ofn.Flags = Field(record, kFlags) & ~qp::OFN_ENABLEHOOK;
    ofn.nFileOffset = HalfField(record, kFileOffset);
    ofn.nFileExtension = HalfField(record, kFileExtension);
    ofn.lCustData = qp::LPARAM(Field(record, kCustData));
    ofn.lpfnHook = nullptr;
    (void)kHook;
    if (!ofn.lpstrFile)
        return 0; // no buffer the name could reach the caller through
    return qp::GetOpenFileNameA(&ofn) ? 1 : 0;
}

qp::WORD SetCaptureThunk(const DWORD* window16) {
    const qp::HWND window = window16 ? qp::WOWHandle32(qp::WORD(*window16), qp::WOW_TYPE_HWND) : 0;
    return qp::WOWHandle16(qp::SetCapture(window), qp::WOW_TYPE_HWND);
}

qp::BOOL ReleaseCaptureThunk() {
    return qp::ReleaseCapture();
}

} // namespace dibble
