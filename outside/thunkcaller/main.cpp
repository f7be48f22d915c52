// A 16-bit caller stand-in for Dibble's thunk targets. It plays the 16-bit program and the
// 16-bit subsystem at once: its data segment is a buffer mapped to a selector, its window
// handles are 16-bit values in the thunk's handle table, and it calls each export of the built
// library (loaded by file name) the way the 16-bit side of the thunk does. One line per call on
// standard output: "<call> <result> [<what the caller sees>]".
#include "qp/gdi.h"
#include "qp/thunk.h"
#include "qp/ui.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using OpenFileFn = int (*)(const std::uint8_t*);
using SetCaptureFn = qp::WORD (*)(const qp::DWORD*);
using ReleaseCaptureFn = qp::BOOL (*)();
using ResizeFn = int (*)(const qp::BITMAPINFOHEADER*, const std::uint8_t*, qp::BITMAPINFOHEADER*,
                         std::uint8_t*, int, int);

constexpr qp::WORD kDataSelector = 0x1F07;
constexpr std::size_t kSegmentSize = 0x400;
constexpr qp::WORD kOwner16 = 0x2A4C;
constexpr qp::WORD kOther16 = 0x2A54;

// The caller's data segment and the near offsets of what it holds.
struct Segment {
    std::array<std::uint8_t, kSegmentSize> bytes{};
    std::size_t used = 0;
    qp::DWORD Put(const void* data, std::size_t size) {
        const std::size_t at = used;
        std::memcpy(bytes.data() + at, data, size);
        used += (size + 1) & ~std::size_t(1);
        return (qp::DWORD(kDataSelector) << 16) | qp::DWORD(at);
    }
    qp::DWORD Room(std::size_t size) {
        const std::size_t at = used;
        used += size;
        return (qp::DWORD(kDataSelector) << 16) | qp::DWORD(at);
    }
    const char* Text(qp::DWORD far) const {
        return reinterpret_cast<const char*>(bytes.data() + (far & 0xFFFF));
    }
};

void Set32(std::uint8_t* record, std::size_t at, qp::DWORD value) {
    std::memcpy(record + at, &value, sizeof value);
}

// The 76-byte record as the 16-bit caller fills it; `fileAddress` may point anywhere.
std::array<std::uint8_t, 76> OpenFileRecord(Segment& seg, qp::DWORD fileAddress, qp::DWORD maxFile) {
    static const char kFilter[] = "Bitmaps\0*.bmp\0";
    static const char kTitle[] = "Open Picture";
    std::array<std::uint8_t, 76> r{};
    Set32(r.data(), 0, 76);
    Set32(r.data(), 4, kOwner16);
    Set32(r.data(), 8, kOwner16);
    Set32(r.data(), 12, seg.Put(kFilter, sizeof kFilter));
    Set32(r.data(), 24, 1);
    Set32(r.data(), 28, fileAddress);
    Set32(r.data(), 32, maxFile);
    Set32(r.data(), 48, seg.Put(kTitle, sizeof kTitle));
    Set32(r.data(), 52, qp::OFN_HIDEREADONLY);
    return r;
}

qp::HWND MakeWindow(const char* title) {
    return qp::CreateWindowExA(0, "ThunkCaller", title, qp::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0,
                               nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ThunkCaller <Dibble.so>\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto openFile = reinterpret_cast<OpenFileFn>(dlsym(library, "Thk32_GetOpenFileName"));
    const auto setCapture = reinterpret_cast<SetCaptureFn>(dlsym(library, "Thk32_SetCapture"));
    const auto releaseCapture = reinterpret_cast<ReleaseCaptureFn>(dlsym(library, "Thk32_ReleaseCapture"));
    const auto resize = reinterpret_cast<ResizeFn>(dlsym(library, "ResizeDIB32"));
    if (!openFile || !setCapture || !releaseCapture || !resize) {
        std::fprintf(stderr, "missing export\n");
        return 2;
    }

    qp::WNDCLASSA wc{};
    wc.lpfnWndProc = qp::DefWindowProcA;
    wc.lpszClassName = "ThunkCaller";
    qp::RegisterClassA(&wc);
    const qp::HWND owner = MakeWindow("owner");
    const qp::HWND other = MakeWindow("other");
    qp::thunk::ScopedTables tables;
    qp::thunk::MapHandle(kOwner16, owner, qp::WOW_TYPE_HWND);
    qp::thunk::MapHandle(kOther16, other, qp::WOW_TYPE_HWND);
    Segment seg;
    qp::thunk::MapSelector(kDataSelector, seg.bytes.data(), seg.bytes.size());

    // The chooser answers with a name and tells what it was asked.
    std::string asked;
    qp::ui::test::OnFileDialog([&](const qp::OPENFILENAMEA& ofn) -> std::optional<std::string> {
        asked = std::string(ofn.lpstrTitle ? ofn.lpstrTitle : "") + "|" +
                std::string(ofn.lpstrFilter ? ofn.lpstrFilter : "") + "|" + std::to_string(ofn.nFilterIndex) +
                "|" + std::to_string(ofn.hwndOwner == owner);
        return std::string("C:\\PICTURES\\LOGO.BMP");
    });
    const qp::DWORD file = seg.Room(128);
    auto record = OpenFileRecord(seg, file, 128);
    const int opened = openFile(record.data());
    std::printf("open %d %s asked=%s\n", opened, seg.Text(file), asked.c_str());
    // A file buffer that runs past the segment's end is never handed to the dialog.
    asked.clear();
    record = OpenFileRecord(seg, (qp::DWORD(kDataSelector) << 16) | qp::DWORD(kSegmentSize - 16), 128);
    std::printf("open-outside %d asked=%s\n", openFile(record.data()), asked.c_str());

    const qp::DWORD owner16 = kOwner16;
    const qp::DWORD other16 = kOther16;
    std::printf("capture %u\n", unsigned(setCapture(&owner16)));
    std::printf("capture %u\n", unsigned(setCapture(&other16)));
    std::printf("captured %d\n", int(qp::GetCapture() == other));
    const qp::BOOL released = releaseCapture();
    std::printf("release %d captured %d\n", int(released), int(qp::GetCapture() != 0));

    // The resize as its 32-bit callers call it: 8 bits, two pixels to three.
    qp::BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 2;
    header.biHeight = 1;
    header.biBitCount = 8;
    header.biClrUsed = 1;
    std::array<std::uint8_t, sizeof(qp::BITMAPINFOHEADER) + 4> whole{};
    std::memcpy(whole.data(), &header, sizeof header);
    const std::uint8_t bits[4] = {7, 9, 0, 0};
    std::array<std::uint8_t, sizeof(qp::BITMAPINFOHEADER) + 4> out{};
    std::uint8_t dest[4] = {};
    const int resized = resize(reinterpret_cast<const qp::BITMAPINFOHEADER*>(whole.data()), bits,
                               reinterpret_cast<qp::BITMAPINFOHEADER*>(out.data()), dest, 3, 1);
    std::printf("resize %d %u %u %u\n", resized, dest[0], dest[1], dest[2]);
    dlclose(library);
    return 0;
}
