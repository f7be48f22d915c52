// Printer DCs: a DC made for a printer keeps the printer's DEVMODE and its driver's description,
// passes each call, once checked against the document state, to the driver library's DriverDc
// and makes every document a spooler job of the printer. The stand-in driver has no library: its
// DCs record (gdi_printrec.cpp), and the recording is the job's spool file.
#include "gdi_internal.h"
#include "gdi_printrec.h"
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/spool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qp {

namespace {

namespace sd = spool::detail;

// Tenths of a millimetre per inch, the DEVMODE's paper unit.
constexpr long kPaperUnitsPerInch = 254;
// Form sizes are in thousandths of a millimetre: a width of 210000 becomes 2100 paper units.
constexpr LONG kFormUnitsPerPaperUnit = 100;
constexpr short kLandscape = 2;
constexpr int kColorBits = 24;
constexpr int kMonoBits = 1;

// Number of live ScopedRecording objects. MakeDc reads it once per DC, so a change doesn't affect
// DCs that already exist.
std::atomic<int> g_Recording{0};

// A loaded driver library, freed after the DriverDc it made has gone.
struct Library {
    HMODULE module = nullptr;
    ~Library() {
        if (module)
            FreeLibrary(module);
    }
};

// Lets the driver write into the open job. It borrows the printer handle from
// PrinterDc::spoolHandle and must not be used once that is reset.
class SpoolJob final : public print::JobWriter {
public:
    SpoolJob(HANDLE printer, DWORD id) : m_Printer(printer), m_Id(id) {}
    DWORD JobId() const override { return m_Id; }
    BOOL Write(std::span<const BYTE> bytes) override {
        DWORD written = 0;
        return WritePrinter(m_Printer, const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()), &written);
    }

private:
    HANDLE m_Printer;
    DWORD m_Id;
};

// A document is open exactly while `job` has a value, and `inPage` is true only within one. Member
// order matters: members are destroyed in reverse, so driverDc goes before the library that holds
// its code, and job before the spoolHandle it borrows from.
struct PrinterDc {
    std::string printer, driverName;
    sd::DriverDescription driver;
    std::vector<BYTE> devMode;
    print::DcInfo info;
    bool informationOnly = false;
    bool record = false;
    Library library;
    std::unique_ptr<print::DriverDc> driverDc;
    // The open document.
    std::unique_ptr<spool::Printer> spoolHandle;
    std::optional<SpoolJob> job;
    std::optional<gdi::detail::Recorder> recorder;
    bool inPage = false;
};

// Guards the table only, not the fields of a PrinterDc; calls on the same DC are not serialised by
// it.
std::mutex g_Lock;
// Allocated once and not deleted, so the table can still be used while other static objects are
// being destroyed at exit.
std::map<HDC, std::shared_ptr<PrinterDc>>& Table() {
    static auto* table = new std::map<HDC, std::shared_ptr<PrinterDc>>;
    return *table;
}
std::once_flag g_HookOnce;

// Hands out shared ownership, so the DC stays alive for the running call even if its handle is
// deleted meanwhile.
std::shared_ptr<PrinterDc> Find(HDC dc) {
    std::lock_guard lock(g_Lock);
    const auto it = Table().find(dc);
    return it == Table().end() ? nullptr : it->second;
}

// Copies the public part and the driver's private bytes right after it. The caller's memory must
// really hold dmSize + dmDriverExtra bytes.
std::vector<BYTE> DevModeBytes(const DEVMODEA* dm) {
    const auto* bytes = reinterpret_cast<const BYTE*>(dm);
    return std::vector<BYTE>(bytes, bytes + dm->dmSize + dm->dmDriverExtra);
}

// The paper in tenths of a millimetre: the DEVMODE's own sizes, else its form, else its paper
// code, else the driver's default form; turned for landscape.
SIZE PaperSize(const DEVMODEA& dm, const sd::DriverDescription& driver) {
    const auto forms = sd::FormsOf(driver);
    auto fromForm = [](const sd::Form& f) {
        return SIZE{f.width / kFormUnitsPerPaperUnit, f.length / kFormUnitsPerPaperUnit};
    };
    SIZE size{0, 0};
    constexpr DWORD kSizes = DM_PAPERLENGTH | DM_PAPERWIDTH;
    // The name may fill the whole field without a terminating zero, so its length is bounded by
    // the field.
    const std::string formName(reinterpret_cast<const char*>(dm.dmFormName),
                               strnlen(reinterpret_cast<const char*>(dm.dmFormName), sizeof dm.dmFormName));
    // DMPAPER_USER names no particular paper, so forms with that code can't be picked by code,
    // only by name.
    const auto byCode = std::find_if(forms.begin(), forms.end(), [&](const sd::Form& f) {
        return f.paperCode != DMPAPER_USER && f.paperCode == dm.dmPaperSize;
    });
    // The explicit size counts only when both fields are flagged and positive; a width alone falls
    // through to the form.
    if ((dm.dmFields & kSizes) == kSizes && dm.dmPaperWidth > 0 && dm.dmPaperLength > 0)
        size = {dm.dmPaperWidth, dm.dmPaperLength};
    else if (const sd::Form* f = (dm.dmFields & DM_FORMNAME) ? sd::FindForm(forms, formName) : nullptr)
        size = fromForm(*f);
    else if ((dm.dmFields & DM_PAPERSIZE) && byCode != forms.end())
        size = fromForm(*byCode);
    else if (const sd::Form* f = sd::FindForm(forms, driver.form))
        size = fromForm(*f);
    // Turns the size whichever source it came from: 2100 x 2970 becomes 2970 x 2100. If no source
    // matched, the size stays 0 x 0.
    if ((dm.dmFields & DM_ORIENTATION) && dm.dmOrientation == kLandscape)
        std::swap(size.cx, size.cy);
    return size;
}

// Rounds down: 2100 tenths of a millimetre at 600 dpi is 1260000 / 254 = 4960 pixels.
int Pixels(LONG tenths, int dpi) {
    return int(tenths * dpi / kPaperUnitsPerInch);
}

// Builds the whole DC before it enters the table, so a failure at any step just drops the object,
// which also frees a library already loaded. `device` must name a printer that opens; `driverName`
// is only kept for the description, and the driver itself comes from the printer's facts.
HDC MakeDc(LPCSTR driverName, LPCSTR device, const DEVMODEA* devMode, bool informationOnly) {
    std::call_once(g_HookOnce, [] {
        RegisterResetHook([] {
            std::lock_guard lock(g_Lock);
            Table().clear();
        });
    });
    // Information contexts don't use up a pending fault, so it waits for the next real DC.
    if (!informationOnly)
        if (const DWORD error = fault::Take("gdi.CreateDC")) {
            SetLastError(error);
            return nullptr;
        }
    spool::Printer printer(device ? device : "");
    if (!device || !*device || !printer) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    auto dc = std::make_shared<PrinterDc>();
    dc->printer = device;
    sd::PrinterFacts facts;
    if (!sd::ReadPrinterFacts("", dc->printer, facts))
        return nullptr;
    auto driver = sd::ReadDriverDescription(facts.driver);
    if (!driver)
        return nullptr;
    dc->driver = std::move(*driver);
    dc->driverName = driverName ? driverName : facts.driver;
    // A DEVMODE from the caller replaces the printer's own as a whole; the two are not merged.
    dc->devMode = devMode ? DevModeBytes(devMode) : sd::PrinterDevMode(facts, dc->driver);
    DEVMODEA dm{};
    // The stored block may be shorter or longer than DEVMODEA. Missing fields stay zero, and
    // private bytes past the structure are left out.
    std::memcpy(&dm, dc->devMode.data(), std::min(dc->devMode.size(), sizeof dm));
    const SIZE paper = PaperSize(dm, dc->driver);
    dc->info = {dc->printer,
                dc->driverName,
                dc->devMode,
                dc->driver.xResolution,
                dc->driver.yResolution,
                Pixels(paper.cx, dc->driver.xResolution),
                Pixels(paper.cy, dc->driver.yResolution),
                dc->driver.dataFile};
    dc->informationOnly = informationOnly;
    // Fixed for the life of the DC: with no driver library it records in any case, otherwise only
    // if made while a ScopedRecording lives.
    dc->record = dc->driver.library.empty() || g_Recording.load() > 0;
    // An information context answers capability queries from `info` alone and can't start a
    // document, so it needs no library.
    if (!informationOnly && !dc->driver.library.empty()) {
        dc->library.module = LoadLibraryA(dc->driver.library.c_str());
        if (!dc->library.module)
            return nullptr;
        auto open = reinterpret_cast<print::OpenDriverDcFn>(
            GetProcAddress(dc->library.module, print::OPEN_DRIVER_DC_EXPORT));
        if (!open)
            return nullptr;
        dc->driverDc.reset(open(dc->info));
        if (!dc->driverDc)
            return nullptr;
    }
    // The object's address serves as the handle. It has to be read before the pointer is moved
    // into the table.
    const HDC handle = reinterpret_cast<HDC>(dc.get());
    std::lock_guard lock(g_Lock);
    Table().emplace(handle, std::move(dc));
    return handle;
}

// The document of a DC, or SP_ERROR with 3004.
std::shared_ptr<PrinterDc> InDocument(HDC handle) {
    auto dc = Find(handle);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!dc->job) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return dc;
}

// The DC of an open page, or null with 3004.
std::shared_ptr<PrinterDc> InPage(HDC handle) {
    auto dc = InDocument(handle);
    if (dc && !dc->inPage) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return dc;
}

// Leaves the DC ready for another StartDocA. The job goes before the spool handle it points into;
// the recorder's log is dropped, so Finish must have run if it is wanted.
void CloseDocument(PrinterDc& dc) {
    dc.job.reset();
    dc.recorder.reset();
    dc.spoolHandle.reset();
    dc.inPage = false;
}

// Cancels the document's job; `driverToo` also tells the driver.
void Abort(PrinterDc& dc, bool driverToo = true) {
    if (driverToo && dc.driverDc)
        dc.driverDc->AbortDoc();
    AbortPrinter(dc.spoolHandle->get());
    CloseDocument(dc);
}

// A document that failed: its job is cancelled and the call fails with the error that ended it.
int FailDocument(PrinterDc& dc, bool driverToo) {
    // Saved first because the calls made while aborting may overwrite the last error.
    const DWORD error = GetLastError();
    Abort(dc, driverToo);
    SetLastError(error);
    return SP_ERROR;
}

bool Faulted(const char* point) {
    const DWORD error = fault::Take(point);
    if (error)
        SetLastError(error);
    return error != 0;
}

// Accepts uncompressed DIBs of 1, 8, 24 or 32 bits; 4 and 16 bits are refused, as are null bits or
// a null header.
bool DrawableDib(const print::DibCall& call) {
    if (!call.bits || !call.bmi)
        return false;
    const auto& h = call.bmi->bmiHeader;
    const int bits = h.biBitCount;
    return h.biCompression == BI_RGB && (bits == 1 || bits == 8 || bits == 24 || bits == 32);
}

} // namespace

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* devMode) {
    return MakeDc(driver, device, devMode, false);
}

HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* devMode) {
    return MakeDc(driver, device, devMode, true);
}

int StartDocA(HDC handle, const DOCINFOA* info) {
    const auto dc = Find(handle);
    if (!dc || dc->informationOnly) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SP_ERROR;
    }
    // One document at a time per DC. A cbSize larger than DOCINFOA is accepted, a smaller one is
    // not.
    if (dc->job || !info || info->cbSize < int(sizeof(DOCINFOA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    if (Faulted("gdi.StartDoc"))
        return SP_ERROR;
    auto spoolHandle = std::make_unique<spool::Printer>(dc->printer);
    if (!*spoolHandle)
        return SP_ERROR;
    std::string document = info->lpszDocName ? info->lpszDocName : "";
    std::string output = info->lpszOutput ? info->lpszOutput : "";
    std::string datatype = "RAW";
    // The structure takes non-const pointers, hence the local string copies. An empty output name
    // is passed as null, meaning no output file.
    DOC_INFO_1A doc{document.data(), output.empty() ? nullptr : output.data(), datatype.data()};
    const DWORD job = StartDocPrinterA(spoolHandle->get(), 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job)
        return SP_ERROR;
    // Handle and job are stored before the driver starts: it is given a reference to the job
    // inside the DC, and FailDocument needs the handle to cancel.
    dc->spoolHandle = std::move(spoolHandle);
    dc->job.emplace(dc->spoolHandle->get(), job);
    // The driver itself refused the document, so it is not sent AbortDoc; only the spooler job is
    // cancelled.
    if (dc->driverDc && !dc->driverDc->StartDoc(document, *dc->job))
        return FailDocument(*dc, false);
    if (dc->record)
        dc->recorder.emplace(dc->info, job, document);
    SetLastError(ERROR_SUCCESS);
    return int(job);
}

int StartPage(HDC handle) {
    const auto dc = InDocument(handle);
    if (!dc)
        return SP_ERROR;
    if (dc->inPage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    // The driver is asked before the spooler and recorder see the page. On failure the document
    // stays open with no page, so the caller may try again or end it.
    if (Faulted("gdi.StartPage") || (dc->driverDc && !dc->driverDc->StartPage()))
        return SP_ERROR;
    StartPagePrinter(dc->spoolHandle->get());
    if (dc->recorder)
        dc->recorder->StartPage();
    dc->inPage = true;
    return 1;
}

int EndPage(HDC handle) {
    const auto dc = InPage(handle);
    if (!dc)
        return SP_ERROR;
    // Cleared before the driver answers, so a page whose end fails still counts as closed and
    // EndDoc won't end it a second time.
    dc->inPage = false;
    if (dc->driverDc && !dc->driverDc->EndPage())
        return SP_ERROR;
    EndPagePrinter(dc->spoolHandle->get());
    if (dc->recorder && !dc->recorder->EndPage())
        return SP_ERROR;
    return 1;
}

int EndDoc(HDC handle) {
    const auto dc = InDocument(handle);
    if (!dc)
        return SP_ERROR;
    // A page still open is ended for the caller. If that fails the job is cancelled, and the
    // driver is told because its document is still open.
    if (dc->inPage && EndPage(handle) == SP_ERROR)
        return FailDocument(*dc, true);
    if (dc->driverDc && !dc->driverDc->EndDoc())
        return FailDocument(*dc, false);
    std::string recording;
    // Finish comes before the driver test on purpose: job.rec is written for a driver's DC too,
    // but only a DC without a driver sends the log to the spooler as its job data.
    if (dc->recorder && dc->recorder->Finish(recording) && !dc->driverDc)
        dc->job->Write({reinterpret_cast<const BYTE*>(recording.data()), recording.size()});
    const BOOL ended = EndDocPrinter(dc->spoolHandle->get());
    CloseDocument(*dc);
    return ended ? 1 : SP_ERROR;
}

int AbortDoc(HDC handle) {
    const auto dc = InDocument(handle);
    if (!dc)
        return SP_ERROR;
    Abort(*dc);
    return 1;
}

bool gdi::detail::IsPrinterDc(HDC dc) {
    return Find(dc) != nullptr;
}

// Takes the DC out of the table under the lock and does the rest outside it, so driver and spooler
// calls don't run with the lock held. A handle not in the table gives FALSE.
BOOL gdi::detail::DeletePrinterDc(HDC handle) {
    std::shared_ptr<PrinterDc> dc;
    {
        std::lock_guard lock(g_Lock);
        const auto it = Table().find(handle);
        if (it == Table().end())
            return FALSE;
        dc = std::move(it->second);
        Table().erase(it);
    }
    // Deleting a DC in mid-document cancels the job; it does not finish it.
    if (dc->job)
        Abort(*dc);
    return TRUE;
}

int gdi::detail::PrinterStretchDIBits(HDC handle, const print::DibCall& call) {
    const auto dc = InPage(handle);
    if (!dc)
        return GDI_ERROR;
    if (!DrawableDib(call)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    if (Faulted("gdi.StretchDIBits"))
        return GDI_ERROR;
    // Without a driver the result is the height of the source rectangle: rows 10 to 30 give 20.
    const int lines = dc->driverDc ? dc->driverDc->StretchDIBits(call) : int(call.src.bottom - call.src.top);
    if (lines == GDI_ERROR)
        return GDI_ERROR;
    // Recorded only after the driver accepted the call, so refused calls leave no line in the log.
    if (dc->recorder)
        dc->recorder->Dib(call);
    return lines;
}

int gdi::detail::PrinterDeviceCaps(HDC handle, int index) {
    const auto dc = Find(handle);
    if (!dc)
        return 0;
    // The figures were set when the DC was made and don't change with the document state, so this
    // works for information contexts and between pages.
    const auto& info = dc->info;
    switch (index) {
    case HORZRES:
    case PHYSICALWIDTH:
        return info.pageWidth;
    case VERTRES:
    case PHYSICALHEIGHT:
        return info.pageHeight;
    case LOGPIXELSX:
        return info.xResolution;
    case LOGPIXELSY:
        return info.yResolution;
    case BITSPIXEL:
        return dc->driver.color ? kColorBits : kMonoBits;
    default: // PHYSICALOFFSETX/Y: the stand-in prints to the paper's edges
        return 0;
    }
}

// Scopes may nest, since this counts. A DC made inside one goes on recording after the scope ends.
print::ScopedRecording::ScopedRecording() {
    ++g_Recording;
}

print::ScopedRecording::~ScopedRecording() {
    --g_Recording;
}

} // namespace qp
