// The printer device's identity, callbacks, job names, page and resolution requests, band
// dispatch and port list. The set-up protocol is in inksetup.cpp, the commands in inkcommands.cpp.
#include "inkhavendevice.h"

#include "devplat.h"
#include "inkplates.h"
#include "models.h"
#include "pstext.h"
#include "qp/error.h"
#include "qp/runtime.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quintrel::inkjet {

namespace {

constexpr int kResolutions[] = {600};
constexpr float kResolution = 600;
constexpr int32_t kStatusBusy = 4;
constexpr int32_t kScreeningHalftone = 1;
constexpr float kPointsPerInch = 72;

// Only the maker's key: the printer device never looks under the edition keys.
constexpr const char* kLanguageKeys[] = {"Software\\Norvale\\"};

// The missing-driver texts, one string a model from this id on.
constexpr int kMissingDriverString = 40;

device::Identity IdentityOf(const PrinterModel& model) {
    return {model.driverName, model.folder, model.iniFile, model.id};
}

// The printer device writes no files and has no mode-switch restarts: the traits of the file
// devices' output naming and start requests are not used by its export bodies. Device 0 is
// current until the console selects another.
device::DeviceTraits InkhavenTraits() {
    return {
        .identity = IdentityOf(ModelTable()[0]),
        .resolutions = kResolutions,
        .normalStartRequest = "",
        .modeName = "Inkhaven",
        .postJobText = "",
        .contoneFile = "contone.enc",
        .libraryStem = "Inkhaven",
        .format = device::OutputFormat::Tiff,
        .spotCommands = true,
        .nesting = true,
        .ignoreNullRaster = false,
        .startResolution = kResolution,
        .languageKeys = kLanguageKeys,
        .plates = InkhavenPlateVariant(),
    };
}

// The paper table's margins, in the order the paper rows keep them.
struct Margins {
    float top, bottom, left, right;
};
Margins MarginsOf(const PaperRecord& paper) {
    return {paper.margins[0], paper.margins[1], paper.margins[2], paper.margins[3]};
}

} // namespace

InkhavenDevice::InkhavenDevice(PrintCalls& calls) : DeviceCore(InkhavenTraits()), m_Bands(calls, m_Curves) {}

const char* InkhavenDevice::ModelFolder() const {
    return ModelTable()[static_cast<std::size_t>(m_Model)].folder;
}

int32_t InkhavenDevice::SelectPrinterNum(int32_t number) {
    const PrinterModel* model = ModelRow(number);
    if (!model)
        return 0;
    // The paper table is the same constant table for every model: nothing to rebuild.
    m_Model = number;
    SelectIdentity(IdentityOf(*model));
    return 1;
}

int32_t InkhavenDevice::ReceiveHandle(int32_t kind, void* value) {
    if (kind == HOST_INSERT_JOB) {
        m_InsertJob = reinterpret_cast<HostInsertJobFn>(value);
        return 1;
    }
    // The composite job is queued through the insert-job callback, never the queue-file one.
    if (kind == HOST_QUEUE_FILE)
        return 1;
    return DeviceCore::ReceiveHandle(kind, value);
}

DeviceJobSettings* InkhavenDevice::ReceiveCAptr(DeviceJobSettings* record) {
    m_Running = record;
    return record;
}

int32_t InkhavenDevice::JobInfo(const char* text, int32_t length) {
    if (!text || length < 1 || static_cast<unsigned char>(text[0]) != 1)
        return 0;
    const std::size_t n = strnlen(text, static_cast<std::size_t>(length));
    // Title, blank and page number: the spooler shows each page's document under this name.
    m_DocumentName.assign(text + 1, n - 1);
    return 0;
}

int32_t InkhavenDevice::PrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings*) {
    SetJobRunning(true);
    return EmitText("(Inkhaven PostPrep) = \r\n", 0, buffer, size, length);
}

int32_t InkhavenDevice::PrinterPostJob(char*, int32_t, int32_t*, DeviceJobSettings*) {
    SetJobRunning(false);
    if (std::exchange(m_PlatesSeen, false))
        FinishCompositeFile();
    m_DocumentRestartDone = false;
    m_SecondCallPending = false;
    m_NoSeparations = false;
    return 0;
}

bool InkhavenDevice::QueueCompositeJob(const std::string& windowsPath, bool separations) {
    if (!m_InsertJob)
        return false;
    DeviceJobSettings copy = m_Job;
    CompositeJobSettings(copy, separations);
    return m_InsertJob(windowsPath.c_str(), device::kCompositeJobSource, &copy,
                       copy.specific.printer.compositeJobNumber) != 0;
}

device::SpecificFields InkhavenDevice::Fields(DeviceJobSettings& record) const {
    device::SpecificFields f;
    device::ModeFields(record.specific.printer, f);
    device::NestingFields(record.specific.printer, f);
    return f;
}

void InkhavenDevice::WriteDeviceDefaults(DeviceJobSettings& record) {
    record.colourMode = 3;
    record.screening = 3;
    record.screenQuality = 1;
    device::CopyField(record.media, "Plain Paper");
    PrinterDeviceSettings& s = record.specific.printer;
    s.renderingIntent = 0;
    s.makeComposite = 0;
    s.makeSeparations = 0;
    s.mirror = 0;
    s.negative = 0;
    device::CopyField(s.cmykSource, "Default");
    device::CopyField(s.rgbSource, "Default");
    s.pureBlacks = 0;
    s.nestingOn = 0;
    s.nestingOverride = 0;
    s.nestingMediaWidth = 0;
    s.nestingMediaHeight = 0;
    s.nestingPercent = 0;
    s.trueSpotColours = 0;
    s.reserved364 = 0;
}

// ---- page and resolution requests ---------------------------------------------------------

int32_t InkhavenDevice::AdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin,
                                   float* bottomMargin, float* xOffset, float* yOffset) {
    const bool halftone = m_Job.screening == kScreeningHalftone;
    if (kind == 0) {
        if (request)
            return 0;
        return halftone ? 0 : m_Job.specific.printer.makeSeparations;
    }
    if (!request)
        return 0;
    const float w = request->pageWidth, h = request->pageHeight;
    int row = MatchPaperSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
    if (row == 0)
        row = kFallbackPaperRow;
    const int32_t largePaper = row >= kFirstBorderlessRow ? 1 : 0;
    m_Job.specific.printer.largePaper = largePaper;
    if (m_Running)
        m_Running->specific.printer.largePaper = largePaper;

    // The paper's unprintable edges, in points and in device pixels.
    const Margins m = MarginsOf(PaperTable()[static_cast<std::size_t>(row)]);
    const float xScale = request->xResolution / kPointsPerInch;
    const float yScale = request->yResolution / kPointsPerInch;
    const auto leftPx = static_cast<int32_t>(m.left * xScale);
    const auto rightPx = static_cast<int32_t>(m.right * xScale);
    const auto topPx = static_cast<int32_t>(m.top * yScale);
    const auto bottomPx = static_cast<int32_t>(m.bottom * yScale);
    const auto widthPx = static_cast<int32_t>(w * xScale);

    if (IsRollPage(w, h))
        return 1;
    if (RefusePageBeyondMedia(w, h))
        return 0;
    m_PageWidth = w;
    m_PageHeight = h;
    const PageAnswer answer{
        .printableWidth = widthPx - (rightPx + leftPx),
        .marginLines = (topPx + bottomPx) * (halftone ? 2 : 1),
        .leftMargin = m.left,
        .bottomMargin = m.bottom,
        // The printer DC's origin is the paper's printable corner, so the raster window starts at
        // the left margin; shifting by both margins would cut the page's left edge and print it
        // the right margin's width off its place.
        .xOffset = -m.left,
        .yOffset = halftone ? m.bottom : m.top - m.bottom,
    };
    return AnswerPage(*request, answer, leftMargin, bottomMargin, xOffset, yOffset);
}

int32_t InkhavenDevice::AdjustRes(float* xOut, float* yOut, float xRequested, float yRequested) {
    const bool listed = xRequested == kResolution && yRequested == kResolution;
    const bool accepted = listed && (!JobRunning() || m_Job.useDocumentSettings || GateOpen());
    if (accepted) {
        InterpreterStartRecord& start = EditStartRecord();
        start.xResolution = m_Job.xResolution = xRequested;
        start.yResolution = m_Job.yResolution = yRequested;
        if (xOut)
            *xOut = xRequested;
        if (yOut)
            *yOut = yRequested;
    }
    CopyStartRecordToConsole();
    HostStatus(kStatusBusy);
    return accepted ? 1 : 0;
}

// ---- bands --------------------------------------------------------------------------------

PrintPage InkhavenDevice::PageSettings() {
    PrintPage page;
    page.job.modelRow = m_Model;
    page.job.documentName = m_DocumentName;
    page.job.mediaName = device::FieldText(m_Job.media);
    page.job.missingDriverText = LoadDeviceString(kMissingDriverString + m_Model);
    page.job.request.colourMode = m_Job.colourMode;
    page.job.request.quality = m_Job.screenQuality;
    page.job.request.largePaper = m_Job.specific.printer.largePaper != 0;
    page.job.request.pageWidth = m_PageWidth;
    page.job.request.pageHeight = m_PageHeight;
    page.media = m_Media.FindOrFirst(ModelFolder(), page.job.mediaName);
    page.modelFolder = ModelFolder();
    page.pureBlacks = m_Job.specific.printer.pureBlacks != 0;
    return page;
}

int32_t InkhavenDevice::Renderproc(const RenderPageInfo* page, const RenderBandInfo* band,
                                   int32_t cancelled) {
    if (!page || !band)
        return 0;
    PrinterDeviceSettings& s = m_Job.specific.printer;
    if (s.makeComposite && PlateName() == "NoSeps") {
        s.makeComposite = 0;
        m_Job.colourMode = 0;
        Plates().services.JobFailed(LoadDeviceString(device::IDS_NO_SEPARATIONS));
        m_NoSeparations = true;
        m_PlatesSeen = true;
    }
    if (cancelled)
        MarkCancelled();
    const bool lastBand = band->firstLine + band->lineCount >= page->pageHeight;
    if (m_NoSeparations) {
        // The page that found no plates makes no output and opens no document.
        m_NoSeparations = !lastBand;
        return 0;
    }
    // The plates of a Make Composite job belong to the plate engine, which collects them into
    // the composite job; this library prints no plate band itself.
    if (s.makeComposite && page->colorOrganisation == 0) {
        m_PlatesSeen = true;
        if (!Plates().engine.CollectPlateBand(*page, *band, cancelled != 0))
            s.makeComposite = 0;
        return 0;
    }
    m_Bands.Band(*page, *band, cancelled != 0, [this] { return PageSettings(); });
    return 0;
}

// ---- ports --------------------------------------------------------------------------------

int32_t InkhavenDevice::GetPorts(PortNode** first) {
    if (!first)
        return 0;
    *first = nullptr;
    std::vector<std::string> names;
    if (!device::plat::EnumPortNames(names)) {
        ErrorTextBox(device::Format("Error Enumerating Ports: %x", qp::GetLastError()));
        return 0;
    }
    int32_t count = 0;
    bool fileSeen = false;
    PortNode** tail = first;
    for (const std::string& name : names) {
        // Of the file ports only the first is offered.
        const bool filePort = qp::EqualNoCase(name, "FILE:") || qp::EqualNoCase(name, "FILE");
        if (filePort && std::exchange(fileSeen, true))
            continue;
        auto* node = static_cast<PortNode*>(std::calloc(1, sizeof(PortNode)));
        if (!node)
            break;
        device::CopyField(node->name, name);
        *tail = node;
        tail = &node->next;
        ++count;
    }
    return count;
}

} // namespace quintrel::inkjet
