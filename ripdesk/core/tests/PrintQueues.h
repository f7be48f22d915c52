// What an application and a user do to a printer queue of the machine's spooler, for the tests
// of the print-manager scanners: print a job (or leave it spooling), pause a job, pause and
// resume the queue, and read back its jobs and its pause.
#pragma once

#include "qp/error.h"
#include "qp/files.h"
#include "qp/spool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace ripdesk::test {

// Added, written through its spool file, and (unless left spooling) scheduled; the job id, or 0.
inline qp::DWORD PrintJob(const std::string& printer, const std::string& bytes, bool schedule = true) {
    qp::HANDLE h = nullptr;
    if (!qp::OpenPrinterA(printer.c_str(), &h, nullptr)) {
        // A fatal ASSERT_ needs a function returning void, so failures here are recorded with
        // ADD_FAILURE and the caller gets 0.
        ADD_FAILURE() << "OpenPrinter " << printer << ": " << qp::GetLastError();
        return 0;
    }
    // AddJob puts the structure first and the spool path's text behind it in the same buffer,
    // hence the extra MAX_PATH. job->Path points into this buffer, which must live until the path
    // has been used.
    std::vector<qp::BYTE> buffer(sizeof(qp::ADDJOB_INFO_1A) + qp::MAX_PATH, 0);
    qp::DWORD needed = 0, id = 0;
    if (qp::AddJobA(h, 1, buffer.data(), qp::DWORD(buffer.size()), &needed)) {
        const auto* job = reinterpret_cast<const qp::ADDJOB_INFO_1A*>(buffer.data());
        id = job->JobId;
        // The temporary stream closes at the end of this statement, so every byte is in the spool
        // file before the job is scheduled.
        std::ofstream(qp::MapPath(job->Path), std::ios::binary) << bytes;
        if (schedule) {
            EXPECT_TRUE(qp::ScheduleJob(h, id)) << qp::GetLastError();
        }
    } else {
        ADD_FAILURE() << "AddJob: " << qp::GetLastError();
    }
    qp::ClosePrinter(h);
    return id;
}

// Level 0 with no job data changes nothing but what `command` asks for. A failed ASSERT_ leaves
// only this helper; the calling test goes on.
inline void ControlJob(const std::string& printer, qp::DWORD id, qp::DWORD command) {
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA(printer.c_str(), &h, nullptr));
    EXPECT_TRUE(qp::SetJobA(h, id, 0, nullptr, command)) << qp::GetLastError();
    qp::ClosePrinter(h);
}

struct SpoolerJob {
    qp::DWORD id, status, size;
};
// An empty list can also mean that the printer could not be opened or the jobs not read.
inline std::vector<SpoolerJob> QueueJobs(const std::string& printer) {
    std::vector<SpoolerJob> jobs;
    qp::HANDLE h = nullptr;
    if (!qp::OpenPrinterA(printer.c_str(), &h, nullptr))
        return jobs;
    constexpr qp::DWORD kAll = 100000;
    qp::DWORD needed = 0, returned = 0;
    // The first call has no buffer and serves to learn the size. The second fails if the queue has
    // grown beyond that size in between.
    qp::EnumJobsA(h, 0, kAll, 2, nullptr, 0, &needed, &returned);
    // One byte more than needed, so that data() is a real buffer even when `needed` is 0.
    std::vector<qp::BYTE> buffer(needed + 1);
    if (qp::EnumJobsA(h, 0, kAll, 2, buffer.data(), qp::DWORD(buffer.size()), &needed, &returned))
        for (qp::DWORD i = 0; i < returned; ++i) {
            const auto& j = reinterpret_cast<const qp::JOB_INFO_2A*>(buffer.data())[i];
            jobs.push_back({j.JobId, j.Status, j.Size});
        }
    qp::ClosePrinter(h);
    return jobs;
}

// False also stands for a queue that could not be opened or read, so only true is proof of the
// state.
inline bool QueuePausedNow(const std::string& printer) {
    qp::HANDLE h = nullptr;
    if (!qp::OpenPrinterA(printer.c_str(), &h, nullptr))
        return false;
    qp::DWORD needed = 0;
    qp::GetPrinterA(h, 2, nullptr, 0, &needed);
    std::vector<qp::BYTE> buffer(needed + 1);
    const bool read = qp::GetPrinterA(h, 2, buffer.data(), qp::DWORD(buffer.size()), &needed);
    qp::ClosePrinter(h);
    // `read` is tested first: after a failed call the buffer may be too small to hold the
    // structure.
    return read &&
           (reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data())->Status & qp::PRINTER_STATUS_PAUSED);
}

inline void SetQueuePaused(const std::string& printer, bool paused) {
    qp::HANDLE h = nullptr;
    // Pausing and resuming a queue needs administer access, which opening without defaults does
    // not ask for.
    qp::PRINTER_DEFAULTSA admin{nullptr, nullptr, qp::PRINTER_ACCESS_ADMINISTER};
    ASSERT_TRUE(qp::OpenPrinterA(printer.c_str(), &h, &admin));
    EXPECT_TRUE(
        qp::SetPrinterA(h, 0, nullptr, paused ? qp::PRINTER_CONTROL_PAUSE : qp::PRINTER_CONTROL_RESUME));
    qp::ClosePrinter(h);
}

inline void AddQueue(const std::string& name) {
    ASSERT_TRUE(qp::spool::AddLocalPrinter(name, "LPT1:")) << name << ": " << qp::GetLastError();
}

} // namespace ripdesk::test
