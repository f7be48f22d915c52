// Interrupted jobs; see interruptedjob.h.
#include "interruptedjob.h"

#include "hostsys.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <cstdio>

namespace ripdesk {

namespace {

// The side file: QNQUEUE.DAT with its last three characters replaced.
std::string SideFilePath(const std::string& queueFile) {
    return queueFile.substr(0, queueFile.size() - 3) + "RUN";
}

struct SideRecord {
    int starts = 0;        // starts in a row that found the job Processing after it got under way
    bool underWay = false; // it got under way since the last start
};

// "<starts> <under way> <job number> <submitted time> <spool path>": the path last, as it may
// hold blanks.
void WriteSide(const std::string& sideFile, const SideRecord& side, const QueueEntry& job) {
    qp::WriteFileAtomic(sideFile, qp::fmt("%d %d %d %d %s\n", side.starts, side.underWay ? 1 : 0,
                                          job.jobNumber, job.submittedTime, job.spoolPath));
}

// The side file's record when it names this job; an empty one otherwise.
SideRecord ReadSide(const std::string& sideFile, const QueueEntry& job) {
    std::string text;
    if (!qp::ReadWholeFile(sideFile, text))
        return {};
    int starts = 0, underWay = 0, number = 0, submitted = 0, pathAt = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %n", &starts, &underWay, &number, &submitted, &pathAt) != 4 ||
        pathAt <= 0)
        return {};
    std::string path = text.substr(std::size_t(pathAt));
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    if (number != job.jobNumber || submitted != job.submittedTime || path != job.spoolPath)
        return {};
    return {starts, underWay != 0};
}

} // namespace

int CountInterruptedStart(const std::string& queueFile, const QueueEntry* processing) {
    const std::string sideFile = hostsys::FilePath(SideFilePath(queueFile));
    if (!processing) {
        qp::DeleteFileA(sideFile.c_str());
        return 0;
    }
    SideRecord side = ReadSide(sideFile, *processing);
    if (side.underWay)
        ++side.starts;
    side.underWay = false;
    WriteSide(sideFile, side, *processing);
    return side.starts;
}

void NoteJobUnderWay(const std::string& queueFile, const QueueEntry& job) {
    const std::string sideFile = hostsys::FilePath(SideFilePath(queueFile));
    SideRecord side = ReadSide(sideFile, job);
    side.underWay = true;
    WriteSide(sideFile, side, job);
}

} // namespace ripdesk
