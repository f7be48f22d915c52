// A printer driver library as an installed driver provides one: its DriverDc writes one text line
// per call it receives into the document's job, and refuses a DIB whose destination starts at
// page line 666, so a test sees both the calls and a driver's failure.
#include "qp/error.h"
#include "qp/printdrv.h"
#include "qp/runtime.h"

#include <string>

namespace {

using namespace qp;

constexpr LONG kRefusedLine = 666;

class LineDriver final : public print::DriverDc {
public:
    explicit LineDriver(const print::DcInfo& info) : m_Page(fmt("%dx%d", info.pageWidth, info.pageHeight)) {}
    BOOL StartDoc(std::string_view document, print::JobWriter& job) override {
        m_Job = &job;
        return Line("StartDoc " + std::string(document) + " " + m_Page);
    }
    BOOL StartPage() override { return Line("StartPage"); }
    int StretchDIBits(const print::DibCall& call) override {
        if (call.dst.top == kRefusedLine) {
            SetLastError(ERROR_OUT_OF_PAPER);
            return GDI_ERROR;
        }
        const LONG rows = call.src.bottom - call.src.top;
        return Line(fmt("Dib %ld %ld", long(call.dst.top), long(rows))) ? int(rows) : GDI_ERROR;
    }
    BOOL EndPage() override { return Line("EndPage"); }
    BOOL EndDoc() override { return Line("EndDoc"); }
    void AbortDoc() override { m_Job = nullptr; }

private:
    BOOL Line(std::string text) {
        text += "\n";
        return m_Job->Write({reinterpret_cast<const BYTE*>(text.data()), text.size()});
    }
    std::string m_Page;
    print::JobWriter* m_Job = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) qp::print::DriverDc*
QpOpenDriverDc(const qp::print::DcInfo& info) {
    return new LineDriver(info);
}
