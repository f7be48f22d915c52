// The printer-driver side of a printer DC: what an installed driver library implements to
// receive the calls of the DCs made for its printers, and the recording switch of tests.
//
// A driver is installed under the spooler's Environments\<env>\Drivers[\Version-n]\<name> key
// with "Driver", the file of its library (loaded by LoadLibraryA), and "Data File", the driver
// description (an INI file, below). CreateDCA loads the library and calls its exported
// QpOpenDriverDc once per DC; the object it returns lives until DeleteDC. The DC has already
// checked the call's arguments and the document state, so the driver sees only calls in a valid
// order: StartDoc (StartPage StretchDIBits* EndPage)* EndDoc, or AbortDoc at any point after
// StartDoc. A driver's failure is a FALSE (or GDI_ERROR) result with the thread's last error set.
//
// Driver description ("Data File"; every key optional):
//   [Driver]  XResolution=600  YResolution=600  DriverVersion=0x0804  DriverExtra=1200
//             Color=1  Form=Letter
//   [Forms]   <name>=<width> <length>   (thousandths of a millimetre)
// DriverVersion and DriverExtra shape the driver's DEVMODE (its private area is zero); Form is
// its default form, one of the built-in forms or of [Forms]; Color=0 makes it monochrome.
#pragma once

#include "qp/gdi.h"
#include "qp/types.h"

#include <span>
#include <string>
#include <string_view>

namespace qp::print {

// What the DC knows when it is made: the printer, its driver and the DEVMODE the DC keeps.
struct DcInfo {
    std::string_view printer;
    std::string_view driver;
    std::span<const BYTE> devMode; // the whole record, public part and private area
    int xResolution = 0;           // dots per inch
    int yResolution = 0;
    int pageWidth = 0; // device pixels
    int pageHeight = 0;
    // The driver's "Data File" (a Windows path; empty without one): where a driver keeps its own
    // settings beside those the DC reads.
    std::string_view dataFile;
};

// The document's spooler job; what the driver writes becomes the job's spool file, which the
// spooler sends to the printer's port when it despools the job.
class JobWriter {
public:
    virtual ~JobWriter() = default;
    virtual DWORD JobId() const = 0;
    virtual BOOL Write(std::span<const BYTE> bytes) = 0;
};

// One StretchDIBits call as the application made it.
struct DibCall {
    RECT dst; // left, top, right, bottom in device pixels
    RECT src; // in DIB pixels; top counts from the bottom for a bottom-up DIB, as Windows counts
    const BITMAPINFO* bmi;
    const void* bits;
    UINT usage;
    DWORD rop;
};

class DriverDc {
public:
    virtual ~DriverDc() = default;
    virtual BOOL StartDoc(std::string_view document, JobWriter& job) = 0;
    virtual BOOL StartPage() = 0;
    // The scan lines drawn, or GDI_ERROR.
    virtual int StretchDIBits(const DibCall& call) = 0;
    virtual BOOL EndPage() = 0;
    virtual BOOL EndDoc() = 0;
    virtual void AbortDoc() = 0;
};

// The export of a driver library: a new DC's driver side, or null (CreateDCA then fails with the
// last error the driver set).
extern "C" {
using OpenDriverDcFn = DriverDc* (*)(const DcInfo& info);
}
inline constexpr const char* OPEN_DRIVER_DC_EXPORT = "QpOpenDriverDc";

// Every printer DC made in this process while one lives records as the stand-in driver does,
// whatever its driver (tests of a real driver's output).
class QP_API ScopedRecording {
public:
    ScopedRecording();
    ~ScopedRecording();
    ScopedRecording(const ScopedRecording&) = delete;
    ScopedRecording& operator=(const ScopedRecording&) = delete;
};

// The host folder of a recorded document: spool/capture/<printer>/<job> under the machine root.
QP_API std::string CaptureFolder(std::string_view printer, DWORD job);

} // namespace qp::print
