// DriverHarness: plays the printer driver's rendering component for one job.
//
//   DriverHarness --driver-file <Windows path> --in <page.ppm> [--in <page2.ppm> ...]
//                 [--out <stream file>] [--database <Modelbase.so>] [--bandweave <Bandweave.so>]
//                 [--printer <name>] [--mono] [--band-rows <n>] [--left <px>] [--top <rows>]
//
// The libraries default to the ones beside the program; the driver folder (the folder of
// --driver-file) must hold the output module and the model's table file, as an installed
// driver does. The command stream is written to --out (default stdout is not used: "job.qout").
#include "harness.h"
#include "qout_stream.h"
#include "sysdeps.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    harness::Options o;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    o.bandweave = (self / "Bandweave.so").string();
    o.database = (self / "Modelbase.so").string();
    std::vector<std::string> inputs;
    std::string out = "job.qout";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "DriverHarness: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--driver-file")
            o.driverFile = dmp::sys::Widen(next());
        else if (a == "--in")
            inputs.push_back(next());
        else if (a == "--out")
            out = next();
        else if (a == "--database")
            o.database = next();
        else if (a == "--bandweave")
            o.bandweave = next();
        else if (a == "--printer")
            o.printer = next();
        else if (a == "--mono") {
            o.colour = false;
            o.selector = 1;
        } else if (a == "--band-rows")
            o.bandRows = std::max(1, std::stoi(next()));
        else if (a == "--left")
            o.leftOffset = std::stoi(next());
        else if (a == "--top")
            o.topOffset = std::stoi(next());
        else {
            std::cerr << "DriverHarness: unknown argument " << a << "\n";
            return 2;
        }
    }
    if (o.driverFile.empty() || inputs.empty()) {
        std::cerr
            << "usage: DriverHarness --driver-file <Windows path> --in <page.ppm> [--out <file>] [--mono]\n";
        return 2;
    }
    std::vector<harness::Raster> pages;
    for (const auto& in : inputs) {
        harness::Raster r;
        std::string error;
        if (!harness::ReadPnm(in, r, error)) {
            std::cerr << "DriverHarness: " << error << "\n";
            return 1;
        }
        if (!o.colour && r.bits == 24)
            harness::ToBgr(r); // a monochrome job takes 24-bit bands in blue-green-red order
        pages.push_back(std::move(r));
    }
    const harness::Result r = harness::RunJob(o, pages);
    if (!r.ok) {
        std::cerr << "DriverHarness: job failed at " << r.failedAt << " (last error " << r.lastError << ")\n";
        return 1;
    }
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.stream.data()), std::streamsize(r.stream.size()));
    const qout::DecodedJob job = qout::Decode(r.stream);
    std::cout << "DriverHarness: " << r.stream.size() << " bytes, " << job.pages.size()
              << " page(s) written to " << out << "\n";
    return f ? 0 : 1;
}
