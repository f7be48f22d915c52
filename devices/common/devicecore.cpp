// Shared device core: identity, device INI and start record, callbacks and host operations,
// band dispatch, comment events, page and resolution requests, job names and ports.
// The set-up protocol is in setup.cpp, the command parser in commands.cpp.
#include "devicecore.h"

#include "devplat.h"
#include "devstrings.h"
#include "pstext.h"
#include "qp/error.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quintrel::device {

namespace {

// Holds one byte more than the longest message, for the zero that vsnprintf puts at the end.
constexpr std::size_t kMessageSize = DEVICE_MESSAGE_MAX + 1;
constexpr std::size_t kJobNameMax = 127;
constexpr int32_t kStatusBusy = 4;

// Keys of the device INI's [InterPreterConfig]; every missing key reads "1".
enum class IniType { String, Integer, Float };
struct IniKey {
    const char* key;
    IniType type;
};
// ReadDeviceIni walks this table but picks the target field by comparing the key's name, so a new
// row also needs a branch there.
constexpr IniKey kIniKeys[] = {
    {"StartFile", IniType::String},
    {"DeviceString", IniType::String},
    {"Mediawidth", IniType::Float},
    {"Medialength", IniType::Float},
};

// Zero-fills the buffer before copying, so the string is terminated and the space behind it is
// clean. assign may move the storage, so any pointer taken from the buffer earlier must be taken
// again after this call.
void StoreString(std::vector<char>& buffer, const std::string& value) {
    // Room for the longest restart request the console may write into the start file.
    buffer.assign(std::max<std::size_t>(value.size() + 2, DEVICE_START_FILE_CAPACITY), '\0');
    std::memcpy(buffer.data(), value.data(), value.size());
}

} // namespace

// DevicePlates receives *this while the core is still being built. Members declared after
// m_Plates, such as m_JobCancelled and m_Media, are not initialised at that moment, and the
// derived device's virtual functions are not yet in place.
DeviceCore::DeviceCore(const DeviceTraits& traits)
    : m_Traits(traits), m_NestingBuffer(NESTING_CODE_BUFFER_SIZE, '\0'),
      m_Plates(std::make_unique<DevicePlates>(*this, traits.identity.folder, traits.plates)) {
    StoreString(m_StartFile, "");
    StoreString(m_DeviceString, "");
    m_Start.startFile = m_StartFile.data();
    m_Start.deviceString = m_DeviceString.data();
}

DeviceCore::~DeviceCore() {
    if (m_NestingLibrary)
        qp::FreeLibrary(m_NestingLibrary);
    if (m_LanguageLibrary) {
        SelectLanguageResources(nullptr); // the library's handle dies with it
        qp::FreeLibrary(m_LanguageLibrary);
    }
}

void DeviceCore::Start() {
    m_Title.clear();
    m_JobPath.clear();
    ChooseLanguageLibrary();
    // The result of the load is dropped on purpose of the flow: without the library the function
    // pointers stay null and NesterCode answers 0.
    if (m_Traits.nesting)
        LoadNestingLibrary();
}

// ---- identity and start record ------------------------------------------------------------

int32_t DeviceCore::SelectPrinterNum(int32_t number) {
    return number == 0 ? 1 : 0;
}

// A readable device INI decides whether the device reports its name or "-1". The pointer returned
// leads into m_IdentityName and holds only until the next call.
const char* DeviceCore::GetPrinterName() {
    const std::string ini = std::string(m_Traits.identity.folder) + "\\" + m_Traits.identity.ini;
    m_IdentityName = plat::CanOpenForRead(ini) ? m_Traits.identity.displayName : "-1";
    return m_IdentityName.c_str();
}

void DeviceCore::ReadDeviceIni() {
    const std::string ini =
        plat::CurrentFolder() + "\\" + m_Traits.identity.folder + "\\" + m_Traits.identity.ini;
    for (const IniKey& key : kIniKeys) {
        const std::string value = plat::GetProfileString("InterPreterConfig", key.key, "1", ini, 256);
        if (std::strcmp(key.key, "StartFile") == 0)
            StoreString(m_StartFile, value);
        else if (std::strcmp(key.key, "DeviceString") == 0)
            StoreString(m_DeviceString, value);
        else if (std::strcmp(key.key, "Mediawidth") == 0)
            m_Start.mediaWidth = static_cast<float>(std::strtod(value.c_str(), nullptr));
        else if (std::strcmp(key.key, "Medialength") == 0)
            m_Start.mediaLength = static_cast<float>(std::strtod(value.c_str(), nullptr));
    }
    // StoreString may have moved both buffers, and FillStructForStart clears the record before it
    // calls here, so the pointers are set anew.
    m_Start.startFile = m_StartFile.data();
    m_Start.deviceString = m_DeviceString.data();
}

// The caller's copy shares startFile and deviceString with the buffers owned by this object. They
// are not duplicated, so a later call that refills the buffers can leave an older copy pointing at
// released storage.
int32_t DeviceCore::FillStructForStart(InterpreterStartRecord* out) {
    m_Start = InterpreterStartRecord{};
    ReadDeviceIni();
    m_Start.xResolution = m_Traits.startResolution;
    m_Start.yResolution = m_Traits.startResolution;
    if (out)
        *out = m_Start;
    return 1;
}

// Hands out a malloc'd array that this object keeps no pointer to, so the receiver has to release
// it with free. The return value is the number of pairs, or 0 when out is null or memory runs out.
int32_t DeviceCore::GetResolutions(ResolutionPair** out) const {
    if (!out)
        return 0;
    const auto count = m_Traits.resolutions.size();
    auto* pairs = static_cast<ResolutionPair*>(std::malloc(count * sizeof(ResolutionPair)));
    if (!pairs) {
        *out = nullptr;
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i)
        pairs[i] = {static_cast<float>(m_Traits.resolutions[i]), static_cast<float>(m_Traits.resolutions[i])};
    *out = pairs;
    return static_cast<int32_t>(count);
}

DeviceSpecificSettings* DeviceCore::LoadPrinterDefaults(DeviceJobSettings* record) {
    if (!record)
        return nullptr;
    record->screening = -1;
    record->screenQuality = 0;
    record->xResolution = 72;
    record->yResolution = 72;
    CopyField(record->media, "SRGB-WEB");
    CopyField(record->colourMatching, "Max Gamut");
    // Runs after the shared defaults so that a device can replace them with its own.
    WriteDeviceDefaults(*record);
    return &record->specific;
}

// ---- callbacks and host operations --------------------------------------------------------

int32_t DeviceCore::ReceiveHandle(int32_t kind, void* value) {
    // The kind alone marks the job as cancelled; the value that comes with it is not looked at.
    if (kind == HOST_CANCEL)
        m_JobCancelled = true;
    // Kinds outside the slot array are ignored, yet the call still returns 1.
    if (kind >= 0 && kind < static_cast<int32_t>(m_Slots.size()))
        m_Slots[static_cast<std::size_t>(kind)] = value;
    return 1;
}

void DeviceCore::HostText(int32_t level, std::string_view text) {
    if (auto fn = Slot<HostMessageFn>(HOST_MESSAGE)) {
        // The view need not end in a zero, so the callback gets a terminated copy. The text is not
        // used as a format here, so percent signs in it stay as they are.
        const std::string copy(text.substr(0, DEVICE_MESSAGE_MAX));
        fn(level, copy.c_str());
    }
}

void DeviceCore::HostMessage(int32_t level, const char* format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args); // cut at 1023 characters
    va_end(args);
    if (auto fn = Slot<HostMessageFn>(HOST_MESSAGE))
        fn(level, text);
}

void DeviceCore::HostStatus(int32_t code) {
    if (auto fn = Slot<HostSetStatusFn>(HOST_SET_STATUS))
        fn(code);
}

void DeviceCore::HostRestart(const char* text) {
    if (auto fn = Slot<HostRestartFn>(HOST_RESTART))
        fn(text);
}

void DeviceCore::HostProgress(int32_t percent) {
    if (auto fn = Slot<HostProgressFn>(HOST_PROGRESS))
        fn(percent);
}

int32_t DeviceCore::HostScanComments(const char* path) {
    if (auto fn = Slot<HostScanCommentsFn>(HOST_SCAN_COMMENTS))
        return fn(path);
    return 0;
}

// Without a callback the answer is 0, which QueueCompositeJob turns into false.
int32_t DeviceCore::HostQueueFile(const char* path, int32_t source, DeviceJobSettings* record) {
    if (auto fn = Slot<HostQueueFileFn>(HOST_QUEUE_FILE))
        return fn(path, source, record);
    return 0;
}

void DeviceCore::ErrorStringBox(int id) {
    plat::MessageBox(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_Slots[HOST_PARENT_WINDOW])),
                     LoadDeviceString(id), "Quintrel 2000", 0x10);
}

void DeviceCore::ErrorTextBox(std::string_view text) {
    plat::MessageBox(0, text, "Quintrel 2000", 0x10 | 0x1000);
}

std::string DeviceCore::LoadDeviceString(int id) {
    // The library is chosen on the first load that needs it; later loads only set the handle.
    ChooseLanguageLibrary();
    void* handle = nullptr;
    {
        // The lock covers only the copy of the handle, not the loading of the text.
        // ChooseLanguageLibrary takes the same mutex, which is not recursive, so it has to run
        // before this lock is taken.
        std::lock_guard lock(m_LanguageLock);
        handle = m_ResourceHandle;
    }
    return LoadDeviceText(handle, static_cast<unsigned>(id));
}

const InterpreterStartRecord* DeviceCore::ConsoleStartRecord() const {
    // Before the console gave its record, the device's own one holds the same media size.
    if (auto* record = static_cast<const InterpreterStartRecord*>(m_Slots[HOST_START_RECORD]))
        return record;
    return &m_Start;
}

// ---- bands and comment events -------------------------------------------------------------

int32_t DeviceCore::Renderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t cancelled) {
    if (!band || (!band->raster && m_Traits.ignoreNullRaster))
        return 0;
    // The fields point into m_Job, so clearing a flag through them switches the pass off in the
    // job copy for the bands that follow.
    SpecificFields f = Fields(m_Job);
    if (cancelled)
        m_JobCancelled = true;
    // Clearing makeComposite before reporting keeps the next band from reporting the same failure
    // again.
    if (*f.makeComposite && m_Plates->engine.NoSeparations()) {
        *f.makeComposite = 0;
        m_Job.colourMode = 0;
        m_Plates->services.JobFailed(LoadDeviceString(IDS_NO_SEPARATIONS));
    }
    if (*f.makeComposite && page && page->colorOrganisation == 0) {
        // Set before the band is collected, so a pass whose first band fails still counts as
        // having delivered bands.
        m_CompositeBandSeen = true;
        if (!m_Plates->engine.CollectPlateBand(*page, *band, cancelled != 0))
            *f.makeComposite = 0;
    } else if (*f.makeSeparations && page) {
        m_SeparationBandSeen = true;
        // A cancelled band is not collected: the test stops at the flag and ends the pass. The
        // composite branch differs, as it hands the flag to CollectPlateBand.
        if (cancelled || !m_Plates->separations.CollectSeparationBand(*page, *band, *f.allPlatesInBlack != 0))
            *f.makeSeparations = 0;
    }
    return 0;
}

int32_t DeviceCore::ParserFunc(int32_t event, char* argument) {
    SpecificFields f = Fields(m_Job);
    // Handled ahead of the makeComposite test below, because it also concerns separations and spot
    // colours.
    if (event == PARSER_END_SETUP) {
        // trueSpotColours is null in layouts without the field, so the pointer is tested before it
        // is written through.
        if (f.trueSpotColours && !m_SpotCorrectSeen)
            *f.trueSpotColours = 0;
        // A plate pass does not run with document settings. The setting is cleared before the
        // restart request, since the same test would otherwise succeed again on this copy.
        if (m_Job.useDocumentSettings && (*f.makeComposite || *f.makeSeparations)) {
            m_Job.useDocumentSettings = 0;
            HostRestart(DEVICE_RESTART_JOB_TEXT);
        }
        return 0;
    }
    if (!*f.makeComposite)
        return 0;
    PlateEngine& engine = m_Plates->engine;
    switch (event) {
    case PARSER_PLATE_COLOR:
        engine.PlateColor(argument);
        break;
    case PARSER_CMYK_CUSTOM_COLOR:
        engine.CustomColor(argument);
        break;
    case PARSER_PAGES:
        engine.Pages(argument);
        break;
    case PARSER_EOF:
        engine.EndOfFile();
        break;
    default:
        break;
    }
    return 0;
}

// ---- the composite job ------------------------------------------------------------------

CompositeContext DeviceCore::PlateContext() const {
    CompositeContext c;
    c.xResolution = static_cast<int>(m_Job.xResolution);
    c.yResolution = static_cast<int>(m_Job.yResolution);
    // The page fields are filled by AnswerPage. Until it has accepted a page with a positive size,
    // the context keeps its own defaults for size and window.
    if (m_LastPageWidth > 0 && m_LastPageHeight > 0) {
        c.pageWidth = static_cast<int>(m_LastPageWidth);
        c.pageHeight = static_cast<int>(m_LastPageHeight);
        c.windowLeft = m_LastWindowLeft;
        c.windowBottom = m_LastWindowBottom;
    }
    c.nestingText = m_CompositeNestingCode;
    return c;
}

// Switches off the pass that produced the file, so the queued job paints the finished plates
// instead of starting another pass.
void DeviceCore::CompositeJobSettings(DeviceJobSettings& copy, bool separations) {
    SpecificFields f = Fields(copy);
    copy.colourMode = 3;
    copy.screening = -1;
    copy.useDocumentSettings = 0;
    if (separations) {
        *f.makeSeparations = 0;
    } else {
        *f.makeComposite = 0;
        // The nesting code of a composite pass already travels in the context's nestingText, so
        // the queued job must not ask for nesting again.
        if (f.nestingOn)
            *f.nestingOn = 0;
    }
}

bool DeviceCore::QueueCompositeJob(const std::string& windowsPath, bool separations) {
    // The changes go into a local copy, which leaves the running job's flags alone. The callback
    // gets a pointer to that local, valid only until it returns.
    DeviceJobSettings copy = m_Job;
    CompositeJobSettings(copy, separations);
    return HostQueueFile(windowsPath.c_str(), kCompositeJobSource, &copy) != 0;
}

// The end of a Make Composite or Make Separations job: its composite job is queued, or, when
// the job was cancelled or produced nothing, removed.
void DeviceCore::FinishPass() {
    // When both flags are set, only the composite pass is finished; when neither is, nothing
    // happens.
    if (m_CompositePassStarted)
        FinishCompositeFile();
    else if (m_SeparationsPassStarted)
        ReportPassEnd(m_Plates->separations.FinishSeparationJob(m_JobCancelled));
}

void DeviceCore::FinishCompositeFile() {
    m_Plates->engine.DiscardSet(); // a set the page count never completed
    // The page's image files have to be closed before Finish, which may delete them or hand the
    // job to the queue. The page number moves on only afterwards, so later files get a fresh
    // number.
    m_Plates->writer.AbandonPage();
    const CompositeEnd end = m_Plates->file.Finish(m_JobCancelled, false);
    m_Plates->writer.AdvancePage();
    ReportPassEnd(end);
}

void DeviceCore::ReportPassEnd(CompositeEnd end) {
    // A cancelled job ends without a message.
    if (m_JobCancelled)
        return;
    if (end == CompositeEnd::NotQueued)
        m_Plates->services.JobFailed("ERROR: the composite job could not be queued");
    else if (end != CompositeEnd::Queued && m_Plates->services.Failures() == 0)
        m_Plates->services.JobFailed(LoadDeviceString(IDS_NO_SEPARATIONS));
}

// ---- page and resolution requests ---------------------------------------------------------

int32_t DeviceCore::AdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin, float* bottomMargin,
                               float* xOffset, float* yOffset) {
    SpecificFields f = Fields(m_Job);
    // Kind 0 without a request asks how separations are wanted: 2 for all plates in black, 1 for
    // separations otherwise, 0 for none.
    if (kind == 0) {
        if (!request && *f.makeSeparations)
            return *f.allPlatesInBlack ? 2 : 1;
        return 0;
    }
    if (!request)
        return 0;
    PageAdjustInfo copy = *request;
    // The file devices have no margins: left, right, top and bottom are 0 points.
    const float left = 0, right = 0, bottom = 0;
    // Converts points to pixels at 72 points per inch. A 595-point page at 300 dpi gives 2479.17,
    // which the cast below cuts to a printable width of 2479.
    const float xScale = copy.xResolution / 72.0f;
    const float yScale = copy.yResolution / 72.0f;
    const float leftPx = left * xScale, rightPx = right * xScale, bottomPx = bottom * yScale;
    const float widthPx = copy.pageWidth * xScale;

    const float w = copy.pageWidth, h = copy.pageHeight;
    // A roll page is accepted before anything is written, so the request and the margin outputs
    // keep the caller's values.
    if (IsRollPage(w, h))
        return 1;
    if (RefusePageBeyondMedia(w, h))
        return 0;
    const PageAnswer answer{
        .printableWidth =
            static_cast<int32_t>(widthPx) - (static_cast<int32_t>(rightPx) + static_cast<int32_t>(leftPx)),
        .marginLines = static_cast<int32_t>(bottomPx),
        .leftMargin = left,
        .bottomMargin = bottom,
        .xOffset = -left,
        .yOffset = -bottom,
    };
    return AnswerPage(*request, answer, leftMargin, bottomMargin, xOffset, yOffset);
}

// Whole numbers of this size are exact in a float, so plain equality works. The sizes are 18 by 99
// and 44 by 144 inches, and the same sizes turned sideways do not match.
bool DeviceCore::IsRollPage(float width, float height) {
    return (width == 1296.0f && height == 7128.0f) || (width == 3168.0f && height == 10368.0f);
}

bool DeviceCore::RefusePageBeyondMedia(float width, float height) {
    const InterpreterStartRecord* media = ConsoleStartRecord();
    // A page exactly as large as the media passes. The page is not rotated to fit: 842 by 595
    // points is refused on media of 595 by 842.
    if (width <= media->mediaWidth && height <= media->mediaLength)
        return false;
    HostStatus(kStatusBusy);
    return true;
}

int32_t DeviceCore::AnswerPage(PageAdjustInfo& request, const PageAnswer& answer, float* leftMargin,
                               float* bottomMargin, float* xOffset, float* yOffset) {
    // The page and its raster window, for the composite file that redraws the page's plates.
    m_LastPageWidth = request.pageWidth;
    m_LastPageHeight = request.pageHeight;
    // The offsets are the negated window corner, so negating them again restores it: an xOffset of
    // -18 gives a left edge of 18 points.
    m_LastWindowLeft = -answer.xOffset;
    m_LastWindowBottom = -answer.yOffset;
    request.offsetValue = 0;
    request.printableWidth = answer.printableWidth;
    request.marginLines = answer.marginLines;
    request.copiedValue = request.sourceValue;
    if (leftMargin)
        *leftMargin = answer.leftMargin;
    if (bottomMargin)
        *bottomMargin = answer.bottomMargin;
    if (xOffset)
        *xOffset = answer.xOffset;
    if (yOffset)
        *yOffset = answer.yOffset;
    HostStatus(kStatusBusy);
    return 1;
}

int32_t DeviceCore::AdjustRes(float* xOut, float* yOut, float xRequested, float yRequested) {
    // Both axes must equal the same entry. With 300 and 600 in the list, a request for 300 by 600
    // still counts as not listed.
    bool listed = false;
    for (const int r : m_Traits.resolutions)
        listed = listed || (xRequested == static_cast<float>(r) && yRequested == static_cast<float>(r));
    if (xOut) {
        // While a job runs, an unlisted request is answered with the start record's resolution and
        // changes nothing. Outside a job it is taken over into the start record and the job copy,
        // although the return value is still 0. With a null xOut, yOut is not written either.
        if (m_JobRunning && !listed) {
            *xOut = m_Start.xResolution;
            if (yOut)
                *yOut = m_Start.yResolution;
        } else {
            m_Start.xResolution = xRequested;
            m_Start.yResolution = yRequested;
            m_Job.xResolution = xRequested;
            m_Job.yResolution = yRequested;
            *xOut = xRequested;
            if (yOut)
                *yOut = yRequested;
        }
    }
    CopyStartRecordToConsole();
    HostStatus(kStatusBusy);
    return listed ? 1 : 0;
}

void DeviceCore::CopyStartRecordToConsole() {
    // The resolution and media size. The console keeps its own start file and device string (it
    // writes restart requests into them), so those are not replaced.
    if (auto* console = static_cast<InterpreterStartRecord*>(m_Slots[HOST_START_RECORD]);
        console && console != &m_Start) {
        // Both pointers are saved because the assignment below overwrites the whole record. A
        // pointer that was null ends up with the device's own buffer.
        char* startFile = console->startFile;
        char* deviceString = console->deviceString;
        *console = m_Start;
        if (startFile)
            console->startFile = startFile;
        if (deviceString)
            console->deviceString = deviceString;
    }
}

// ---- job names and ports ------------------------------------------------------------------

int32_t DeviceCore::JobInfo(const char* text, int32_t length) {
    if (!text || length < 1)
        return 0;
    // strnlen stops at the given length, so the text may come without a terminating zero.
    const std::string copy(text, strnlen(text, static_cast<std::size_t>(length)));
    if (copy.empty())
        return 0;
    // The first byte selects the kind, 1 for the title and 2 for the path, and the rest is the
    // value. A byte 1 followed by "Poster 12" gives the title "Poster"; a value without a blank is
    // kept whole.
    const int kind = static_cast<unsigned char>(copy[0]);
    std::string value = copy.substr(1);
    const auto blank = value.rfind(' ');
    if (blank != std::string::npos)
        value.resize(blank); // the number behind the last blank is not used
    value.resize(std::min(value.size(), kJobNameMax));
    if (kind == 1) {
        // The composite job's own name does not replace the title of the job that produced it. It
        // is stored only when no title is known yet, and the path below follows the same rule.
        if (!(qp::EqualNoCase(value, "@PSComposite") && !m_Title.empty()))
            m_Title = value;
    } else if (kind == 2) {
        if (!(qp::ToUpper(value).find("COMPOSITEPS\\PSCOMPOSITE") != std::string::npos && !m_JobPath.empty()))
            m_JobPath = value;
    }
    return 0;
}

// Builds a linked list of calloc'd nodes that passes to the caller, and returns its length. A null
// first, or a failed enumeration, gives 0.
int32_t DeviceCore::GetPorts(PortNode** first) {
    if (!first)
        return 0;
    *first = nullptr;
    std::vector<std::string> names;
    if (!plat::EnumPortNames(names)) {
        ErrorTextBox(Format("Error Enumerating Ports: %x", qp::GetLastError()));
        return 0;
    }
    int32_t count = 0;
    PortNode** tail = first;
    for (const std::string& name : names) {
        // Keeps names that begin with "LPT" in capitals: "LPT1:" passes, "COM1:" does not.
        if (name.rfind("LPT", 0) != 0)
            continue;
        auto* node = static_cast<PortNode*>(std::calloc(1, sizeof(PortNode)));
        // calloc leaves next null, so the list is properly ended after every node, and running out
        // of memory returns the nodes made so far with their count.
        if (!node)
            break;
        CopyField(node->name, name);
        *tail = node;
        tail = &node->next;
        ++count;
    }
    return count;
}

int32_t DeviceCore::ConfigureDevice(DeviceJobSettings* record) {
    // The set-up sheet edits a working copy and copies it back on OK.
    if (record)
        ShowSetupSheet(*record);
    return 1;
}

// ---- nesting ------------------------------------------------------------------------------

bool DeviceCore::LoadNestingLibrary() {
    if (m_NesterCode && m_NesterSet)
        return true;
    qp::HMODULE library = plat::LoadLibraryByName("Tessaray.DLL");
    if (!library)
        return false;
    auto code = reinterpret_cast<TessarayNesterCodeFn>(qp::GetProcAddress(library, "NesterCode"));
    auto set = reinterpret_cast<TessarayNesterSetFn>(qp::GetProcAddress(library, "NesterSet"));
    // The members are set only when both functions were found, so the library is either fully
    // usable or not kept at all.
    if (!code || !set) {
        qp::FreeLibrary(library);
        return false;
    }
    m_NestingLibrary = library;
    m_NesterCode = code;
    m_NesterSet = set;
    return true;
}

int32_t DeviceCore::NesterCode(const char* jobFile, DeviceJobSettings* record) {
    if (!m_NesterCode || !m_NesterSet || !record) {
        m_NestingPending = false;
        return 0;
    }
    // The nesting parameters come from the record of the job about to run.
    SpecificFields f = Fields(*record);
    // The library is told its parameters before every run, also when nesting is off, so values
    // from an earlier job do not carry over. Document settings take precedence over the record's
    // nesting switch.
    if (!record->useDocumentSettings && f.nestingOn && *f.nestingOn) {
        if (*f.nestingOverride)
            m_NesterSet(*f.nestingMediaWidth, *f.nestingMediaHeight, *f.nestingPercent);
        else
            m_NesterSet(-1, 0, 0);
    } else {
        m_NesterSet(0, 0, 0);
    }
    std::fill(m_NestingBuffer.begin(), m_NestingBuffer.end(), '\0');
    const int32_t result =
        m_NesterCode(jobFile, m_NestingBuffer.data(), static_cast<int32_t>(m_NestingBuffer.size()));
    // Keeps the buffer terminated even if the library filled it to the last byte, because
    // AppendNestingCode reads it as a C string.
    m_NestingBuffer.back() = '\0';
    m_NestingPending = result != 0;
    return result;
}

std::string DeviceCore::AppendNestingCode(DeviceJobSettings& record) {
    SpecificFields f = Fields(record);
    if (!m_NestingPending || !(record.useDocumentSettings || (f.nestingOn && *f.nestingOn)))
        return {};
    // Clearing the flag makes each nesting result go out once.
    m_NestingPending = false;
    const std::string code(m_NestingBuffer.data());
    // In a composite pass the code is held back for the composite file, which gets it through
    // PlateContext, and the set-up text of the pass receives nothing.
    if (*f.makeComposite) {
        m_CompositeNestingCode = code;
        m_NestingDeferred = true;
        return {};
    }
    return code;
}

// ---- language library ---------------------------------------------------------------------

int LanguageIdForWord(const char* word) {
    if (!word)
        return -1;
    struct Row {
        const char* word;
        int id;
    };
    static constexpr Row kRows[] = {{"USENGLISH", 9}, {"UKENGLISH", 9}, {"GERMAN", 7},
                                    {"FRENCH", 12},   {"ITALIAN", 16},  {"SPANISH", 10}};
    for (const Row& row : kRows)
        if (qp::EqualNoCase(word, row.word))
            return row.id;
    // A word outside the table counts as English, while a null word gives -1 and so no library at
    // all.
    return 9;
}

// Gives the ending that is added to the device's library stem, or null for an id without a
// library, -1 included.
const char* LanguageLibrarySuffix(int id) {
    switch (id) {
    case 7:
        return "GRUI.DLL";
    case 12:
        return "FRUI.DLL";
    case 10:
        return "SPUI.DLL";
    case 16:
        return "ITUI.DLL";
    case 9:
        return "ENUI.DLL";
    default:
        return nullptr;
    }
}

void DeviceCore::ChooseLanguageLibrary() {
    // Held for the whole choice, so two threads asking for their first string cannot both load the
    // library.
    std::lock_guard lock(m_LanguageLock);
    // Only a complete success sets this member. After a failure it stays null and the next string
    // request tries again.
    if (m_LanguageLibrary)
        return;
    int id = -1;
    for (const char* key : m_Traits.languageKeys) {
        if (!plat::MachineKeyOpens(key))
            continue;
        // The first key that opens decides, with or without the value.
        if (const auto word = plat::MachineKeyString(key, "Language"))
            id = LanguageIdForWord(word->substr(0, 255).c_str());
        break;
    }
    const char* suffix = LanguageLibrarySuffix(id);
    if (!suffix)
        return;
    qp::HMODULE library = plat::LoadLibraryByName(std::string(m_Traits.libraryStem) + suffix);
    if (!library)
        return;
    auto getLangInst = reinterpret_cast<GetLangInstFn>(qp::GetProcAddress(library, "GetLangInst"));
    if (!getLangInst) {
        qp::FreeLibrary(library);
        return;
    }
    void* handle = nullptr;
    getLangInst(&handle);
    // Library and handle are stored together under the lock, so a thread that finds the library
    // set also finds its handle.
    m_LanguageLibrary = library;
    m_ResourceHandle = handle;
    SelectLanguageResources(handle);
}

} // namespace quintrel::device
