// Qspooler: the spooler of a simulated machine from the command line, as applications and the
// printer folder use it.
//
//   Qspooler [--root DIR] print PRINTER FILE [--document NAME] [--leave-spooling]
//   Qspooler [--root DIR] list-printers
//   Qspooler [--root DIR] list-jobs PRINTER
//   Qspooler [--root DIR] pause PRINTER | resume PRINTER
//   Qspooler [--root DIR] add-printer NAME [--port PORT] [--driver DRIVER]
//   Qspooler [--root DIR] add-port NAME
//   Qspooler [--root DIR] despool
//   Qspooler [--root DIR] set-data PRINTER VALUE TEXT
//
// `print` makes a raw job of the file's bytes the way an application prints to a queue (the
// job spools into its "%05d.SPL" file, then is complete) and prints the job's id;
// --leave-spooling ends the program with the document still open, as an application that died
// while printing leaves it. `set-data` stores a text printer-data value (UTF-16, with its
// terminator), as the driver's property pages store settings such as the calibration value.
// `add-port` adds a port to the local port monitor (a name without a colon is a file of the system
// folder); `despool` sends the ready jobs to their ports once and prints how many went. The root
// is --root, else $QUINTREL_ROOT, else the default root. Errors go to standard error with the
// system error code; the exit status is then 1.
#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/spool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

int Usage() {
    std::fprintf(stderr,
                 "usage: Qspooler [--root DIR] print PRINTER FILE [--document NAME] [--leave-spooling]\n"
                 "       Qspooler [--root DIR] list-printers\n"
                 "       Qspooler [--root DIR] list-jobs PRINTER\n"
                 "       Qspooler [--root DIR] pause PRINTER | resume PRINTER\n"
                 "       Qspooler [--root DIR] add-printer NAME [--port PORT] [--driver DRIVER]\n"
                 "       Qspooler [--root DIR] add-port NAME\n"
                 "       Qspooler [--root DIR] despool\n"
                 "       Qspooler [--root DIR] set-data PRINTER VALUE TEXT\n");
    return 2;
}

int Fail(std::string_view what, qp::DWORD error) {
    std::fprintf(stderr, "Qspooler: %.*s: error %u\n", int(what.size()), what.data(), unsigned(error));
    return 1;
}

// "--name value" options after the positional arguments; false for an unknown or incomplete one.
bool Options(const Args& args, std::size_t from,
             std::initializer_list<std::pair<const char*, std::string*>> values,
             std::initializer_list<std::pair<const char*, bool*>> flags) {
    for (std::size_t i = from; i < args.size(); ++i) {
        bool known = false;
        for (const auto& [name, flag] : flags)
            if (args[i] == name)
                known = *flag = true;
        for (const auto& [name, value] : values)
            if (args[i] == name && i + 1 < args.size()) {
                *value = args[++i];
                known = true;
            }
        if (!known)
            return false;
    }
    return true;
}

// The bytes go to the spooler in pieces of this size, as an application's writes come.
constexpr std::size_t kWriteChunk = 64 * 1024;

int Print(const Args& args) {
    if (args.size() < 2)
        return Usage();
    std::string document = fs::path(args[1]).filename().string();
    bool leaveSpooling = false;
    if (!Options(args, 2, {{"--document", &document}}, {{"--leave-spooling", &leaveSpooling}}))
        return Usage();
    std::string bytes;
    if (!qp::ReadWholeHostFile(args[1], bytes)) {
        std::fprintf(stderr, "Qspooler: cannot read %s\n", args[1].c_str());
        return 1;
    }
    qp::spool::Printer printer(args[0], qp::PRINTER_ACCESS_USE);
    if (!printer.get())
        return Fail("open " + args[0], qp::GetLastError());
    qp::DOC_INFO_1A doc{document.data(), nullptr, nullptr};
    const qp::DWORD id = qp::StartDocPrinterA(printer.get(), 1, reinterpret_cast<qp::LPBYTE>(&doc));
    if (!id)
        return Fail("start document", qp::GetLastError());
    qp::StartPagePrinter(printer.get());
    for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
        qp::DWORD written = 0;
        const auto piece = qp::DWORD(std::min(kWriteChunk, bytes.size() - at));
        if (!qp::WritePrinter(printer.get(), bytes.data() + at, piece, &written))
            return Fail("write", qp::GetLastError());
    }
    qp::EndPagePrinter(printer.get());
    if (leaveSpooling)
        printer.release();
    else if (!qp::EndDocPrinter(printer.get()))
        return Fail("end document", qp::GetLastError());
    std::printf("%u\n", unsigned(id));
    return 0;
}

int ListPrinters(const Args& args) {
    if (!args.empty())
        return Usage();
    qp::DWORD need = 0, count = 0;
    qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    if (!qp::EnumPrintersA(qp::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), need, &need, &count))
        return Fail("enumerate printers", qp::GetLastError());
    const auto* printers = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < count; ++i) {
        const auto& p = printers[i];
        std::printf("%s\t%s\t%s\t%s\t%u jobs\n", p.pPrinterName, p.pPortName, p.pDriverName,
                    (p.Status & qp::PRINTER_STATUS_PAUSED) ? "paused" : "ready", unsigned(p.cJobs));
    }
    return 0;
}

// The words of a job's status bits; a job with none is complete (spooled, waiting).
std::string StatusText(qp::DWORD status) {
    static constexpr std::pair<qp::DWORD, const char*> kBits[] = {
        {qp::JOB_STATUS_PAUSED, "paused"},      {qp::JOB_STATUS_ERROR, "error"},
        {qp::JOB_STATUS_DELETING, "deleting"},  {qp::JOB_STATUS_SPOOLING, "spooling"},
        {qp::JOB_STATUS_PRINTING, "printing"},  {qp::JOB_STATUS_OFFLINE, "offline"},
        {qp::JOB_STATUS_PAPEROUT, "paper-out"}, {qp::JOB_STATUS_PRINTED, "printed"},
        {qp::JOB_STATUS_RESTART, "restart"},    {qp::JOB_STATUS_COMPLETE, "complete"},
    };
    std::string text;
    for (const auto& [bit, word] : kBits)
        if (status & bit)
            text += (text.empty() ? "" : ",") + std::string(word);
    return text.empty() ? "complete" : text;
}

int ListJobs(const Args& args) {
    if (args.size() != 1)
        return Usage();
    qp::spool::Printer printer(args[0], qp::PRINTER_ACCESS_USE);
    if (!printer.get())
        return Fail("open " + args[0], qp::GetLastError());
    qp::DWORD need = 0, count = 0;
    qp::EnumJobsA(printer.get(), 0, ~qp::DWORD(0), 2, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    if (!qp::EnumJobsA(printer.get(), 0, ~qp::DWORD(0), 2, buffer.data(), need, &need, &count))
        return Fail("enumerate jobs", qp::GetLastError());
    const auto* jobs = reinterpret_cast<const qp::JOB_INFO_2A*>(buffer.data());
    const std::string folder = qp::spool::SpoolFolder();
    for (qp::DWORD i = 0; i < count; ++i) {
        const auto& j = jobs[i];
        std::printf("%u\t%s\t%u\t%s\t%s\\%05u.SPL\n", unsigned(j.JobId), StatusText(j.Status).c_str(),
                    unsigned(j.Size), j.pDocument, folder.c_str(), unsigned(j.JobId));
    }
    return 0;
}

int Control(const Args& args, qp::DWORD command, std::string_view what) {
    if (args.size() != 1)
        return Usage();
    qp::spool::Printer printer(args[0], qp::PRINTER_ACCESS_ADMINISTER | qp::PRINTER_ACCESS_USE);
    if (!printer.get())
        return Fail("open " + args[0], qp::GetLastError());
    if (!qp::SetPrinterA(printer.get(), 0, nullptr, command))
        return Fail(std::string(what) + " " + args[0], qp::GetLastError());
    return 0;
}

int AddPrinter(const Args& args) {
    if (args.empty())
        return Usage();
    std::string port = "LPT1:", driver;
    if (!Options(args, 1, {{"--port", &port}, {"--driver", &driver}}, {}))
        return Usage();
    if (!qp::spool::AddLocalPrinter(args[0], port, driver))
        return Fail("add printer " + args[0], qp::GetLastError());
    return 0;
}

int AddPort(const Args& args) {
    if (args.size() != 1)
        return Usage();
    if (!qp::spool::AddLocalPort(args[0].c_str()))
        return Fail("add port " + args[0], qp::GetLastError());
    return 0;
}

int Despool(const Args& args) {
    if (!args.empty())
        return Usage();
    std::printf("%zu\n", qp::spool::Pump());
    return 0;
}

int SetData(const Args& args) {
    if (args.size() != 3)
        return Usage();
    qp::spool::Printer printer(args[0], qp::PRINTER_ACCESS_ADMINISTER | qp::PRINTER_ACCESS_USE);
    if (!printer.get())
        return Fail("open " + args[0], qp::GetLastError());
    auto wide = [](std::string_view s) { return std::u16string(s.begin(), s.end()); };
    const std::u16string name = wide(args[1]), text = wide(args[2]);
    const auto* bytes = reinterpret_cast<const qp::BYTE*>(text.c_str());
    const qp::DWORD size = qp::DWORD(sizeof(char16_t) * (text.size() + 1));
    if (const qp::DWORD error = qp::SetPrinterDataW(printer.get(), name.c_str(), qp::REG_SZ, bytes, size))
        return Fail("set " + args[1] + " of " + args[0], error);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Args args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        qp::SwitchMachineRoot(fs::absolute(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    const std::string command = args[0];
    args.erase(args.begin());
    using Command = int (*)(const Args&);
    static constexpr std::pair<std::string_view, Command> kCommands[] = {
        {"print", Print},
        {"list-printers", ListPrinters},
        {"list-jobs", ListJobs},
        {"pause", [](const Args& a) { return Control(a, qp::PRINTER_CONTROL_PAUSE, "pause"); }},
        {"resume", [](const Args& a) { return Control(a, qp::PRINTER_CONTROL_RESUME, "resume"); }},
        {"add-printer", AddPrinter},
        {"add-port", AddPort},
        {"despool", Despool},
        {"set-data", SetData},
    };
    for (const auto& [name, run] : kCommands)
        if (command == name)
            return run(args);
    return Usage();
}
