// Fault points. The faults of a machine are one small text file in its root, one line per point
// ("point error skip times"), read and rewritten under an flock of its own, so a fault a test
// sets reaches every process of the machine and each firing is counted once across them. The
// file is removed when its last fault goes: a layer's check is then a single failed stat.
#include "qp/files.h"
#include "qp/machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace qp::fault {

namespace {

struct Fault {
    std::string point;
    DWORD error = 0;
    unsigned skip = 0;
    unsigned times = 0; // 0: fires on every call
};

std::filesystem::path FaultFile() {
    return MachineRoot() / "faults.ini";
}

// Holds the faults' lock; the kernel drops it with a crashed holder.
class FaultLock {
public:
    FaultLock() {
        m_Fd = ::open((MachineRoot() / ".faults.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_Fd >= 0)
            while (::flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FaultLock() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    FaultLock(const FaultLock&) = delete;
    FaultLock& operator=(const FaultLock&) = delete;

private:
    int m_Fd = -1;
};

std::vector<Fault> Load() {
    std::vector<Fault> faults;
    std::string text;
    if (!ReadWholeHostFile(FaultFile(), text))
        return faults;
    std::istringstream in(text);
    Fault f;
    while (in >> f.point >> f.error >> f.skip >> f.times)
        faults.push_back(f);
    return faults;
}

bool Store(const std::vector<Fault>& faults) {
    if (faults.empty()) {
        std::error_code ec;
        std::filesystem::remove(FaultFile(), ec);
        return !ec;
    }
    std::string text;
    for (const auto& f : faults)
        text += f.point + " " + std::to_string(f.error) + " " + std::to_string(f.skip) + " " +
                std::to_string(f.times) + "\n";
    return WriteHostFileAtomic(FaultFile(), text);
}

bool ValidPoint(std::string_view point) {
    return !point.empty() && point.find_first_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

bool Set(std::string_view point, DWORD error, unsigned times, unsigned skip) {
    if (!ValidPoint(point))
        return false;
    FaultLock lock;
    auto faults = Load();
    std::erase_if(faults, [&](const Fault& f) { return f.point == point; });
    faults.push_back({std::string(point), error, skip, times});
    return Store(faults);
}

bool Clear(std::string_view point) {
    FaultLock lock;
    auto faults = Load();
    std::erase_if(faults, [&](const Fault& f) { return f.point == point; });
    return Store(faults);
}

DWORD Take(std::string_view point) {
    struct stat st {};
    if (::stat(FaultFile().c_str(), &st) != 0)
        return 0;
    FaultLock lock;
    auto faults = Load();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->point != point)
            continue;
        if (it->skip > 0) {
            --it->skip;
            Store(faults);
            return 0;
        }
        const DWORD error = it->error;
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        Store(faults);
        return error;
    }
    return 0;
}

} // namespace qp::fault
