// Job file reading for the header scan (see jobheader.h).
#include "jobheader.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace quintrel::nesting {

namespace {

// Feeds a job file to a header scan through one read loop that serves both the start of the file
// and its tail. Each chunk goes to Feed; when the scan ends without a page count, the loop works
// out where the tail begins, moves the file pointer there, resumes the scan and reads on as
// before. The scan writes its findings into the parameters it was built with, so `params` must be
// that same object for the page count test to see them.
struct CloseFile {
    void operator()(qp::HANDLE h) const { qp::CloseHandle(h); }
};
using File = std::unique_ptr<std::remove_pointer_t<qp::HANDLE>, CloseFile>;

// The library's own message box: caption "Nester", system-modal, owned by no window.
void NesterBox(const std::string& text) {
    qp::MessageBoxA(0, text.c_str(), "Nester", qp::MB_OK | qp::MB_SYSTEMMODAL);
}

} // namespace

int ReadJobHeader(std::string_view path, HeaderScan& scan, const NestingParams& params) {
    const std::string name(path);
    qp::HANDLE h = qp::CreateFileA(name.c_str(), qp::GENERIC_READ, qp::FILE_SHARE_READ, nullptr,
                                   qp::OPEN_EXISTING, 0, nullptr);
    // CreateFileA signals failure with this value, not with null, so the test comes before the
    // owning pointer takes the handle.
    if (h == qp::INVALID_HANDLE_VALUE) {
        NesterBox(qp::fmt("Error %d opening %s", static_cast<int>(qp::GetLastError()), name.c_str()));
        return 0;
    }
    File file(h);
    std::array<char, kChunkSize> chunk{};
    long long offset = 0; // of the next byte read
    bool lookedAtTail = false;
    for (;;) {
        qp::DWORD got = 0;
        if (!qp::ReadFile(file.get(), chunk.data(), static_cast<qp::DWORD>(chunk.size()), &got, nullptr)) {
            NesterBox(qp::fmt("Error %d reading %s", static_cast<int>(qp::GetLastError()), name.c_str()));
            return 0;
        }
        if (got == 0)
            return 1;
        const std::size_t examined = scan.Feed(std::string_view(chunk.data(), got));
        offset += got;
        if (!scan.Ended())
            continue;
        if (params.pageCount > 0 || lookedAtTail)
            return 1;
        // Set before the jump, so a scan that ends again in the tail returns instead of seeking
        // once more.
        lookedAtTail = true;
        qp::LARGE_INTEGER size{};
        if (!qp::GetFileSizeEx(file.get(), &size))
            return 1;
        // Bytes the scan has already examined are not looked at twice.
        const long long seenUpTo = offset - static_cast<long long>(got - examined);
        qp::LARGE_INTEGER to{};
        // In a 10000-byte file whose scan ended 300 bytes into the second chunk, seenUpTo is 4096
        // - 1748 = 2348 and the tail starts at 7952. In a 3000-byte file the tail would start at
        // 952, so 2348 wins.
        to.QuadPart =
            std::max(seenUpTo, static_cast<long long>(size.QuadPart) - static_cast<long long>(kChunkSize));
        if (!qp::SetFilePointerEx(file.get(), to, nullptr, qp::FILE_BEGIN))
            return 1;
        offset = to.QuadPart;
        scan.Resume();
    }
}

} // namespace quintrel::nesting
