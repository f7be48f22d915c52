// The shared device core: what every file-output device library carries.
//
// One DeviceCore object per library holds all device state (identity, callback slots, start
// record, the copy of the running job's settings, the command gate, the mode flags of Make
// Composite and Make Separations, nesting, job names). The library's exports forward to it.
// A concrete device (TIFF, PDF) derives from it and supplies its settings layout, its normal
// set-up text, its extra commands and its end-of-job work.
//
// The set-up protocol: the console calls PrinterPrePrep until it returns 0 and sends every text
// to the interpreter. A normal job takes two calls (the device's own set-up, then the document
// colour set-up, page size and the closing of the command gate). Make Composite and Make
// Separations first restart the interpreter in band mode ("@MCZOBZAB"); the job then runs
// again and gets the pass set-up; after a job whose bands went to the plate code, the next job
// switches the interpreter back to the device's normal start request.
#pragma once

#include "device_api.h"
#include "devplates.h"
#include "media.h"
#include "naming.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device {

// The word that opens ("1") and closes (anything else) the command gate; the same in every
// device and in the composite job.
inline constexpr char kCommandGateToken[] = "QNTRLGATE7X3K9Q2M";
static_assert(sizeof(kCommandGateToken) == 18);

struct Identity {
    const char* displayName;
    const char* folder;
    const char* ini;
    int32_t id;
};

// The fields of one DeviceSpecificSettings layout that the core reads and writes; null where
// the layout lacks the field.
struct SpecificFields {
    int32_t* outputNameSource = nullptr;
    char* userFileName = nullptr; // char[128]
    char* outputFolder = nullptr; // char[128]
    int32_t* existsPolicy = nullptr;
    int32_t* renderingIntent = nullptr;
    int32_t* makeComposite = nullptr;
    int32_t* makeSeparations = nullptr;
    int32_t* mirror = nullptr;
    int32_t* negative = nullptr;
    int32_t* allPlatesInBlack = nullptr;
    int32_t* viewFile = nullptr;
    char* cmykSource = nullptr; // char[50]
    char* rgbSource = nullptr;  // char[50]
    int32_t* mediaIsIccProfile = nullptr;
    int32_t* trueSpotColours = nullptr;
    int32_t* nestingOn = nullptr;
    int32_t* nestingOverride = nullptr;
    float* nestingMediaWidth = nullptr;
    float* nestingMediaHeight = nullptr;
    float* nestingPercent = nullptr;
};

// The colour and mode fields every layout has, at the same names.
template <class Layout> void ModeFields(Layout& s, SpecificFields& f) {
    f.renderingIntent = &s.renderingIntent;
    f.makeComposite = &s.makeComposite;
    f.makeSeparations = &s.makeSeparations;
    f.mirror = &s.mirror;
    f.negative = &s.negative;
    f.cmykSource = s.cmykSource;
    f.rgbSource = s.rgbSource;
}

// The nesting and spot fields of the layouts that have them, at the same names.
template <class Layout> void NestingFields(Layout& s, SpecificFields& f) {
    f.trueSpotColours = &s.trueSpotColours;
    f.nestingOn = &s.nestingOn;
    f.nestingOverride = &s.nestingOverride;
    f.nestingMediaWidth = &s.nestingMediaWidth;
    f.nestingMediaHeight = &s.nestingMediaHeight;
    f.nestingPercent = &s.nestingPercent;
}

// The fields every file-device layout has, at the same names.
template <class Layout> SpecificFields CommonFields(Layout& s) {
    SpecificFields f;
    ModeFields(s, f);
    f.outputNameSource = &s.outputNameSource;
    f.userFileName = s.userFileName;
    f.outputFolder = s.outputFolder;
    f.existsPolicy = &s.existsPolicy;
    f.allPlatesInBlack = &s.allPlatesInBlack;
    f.viewFile = &s.viewFile;
    f.mediaIsIccProfile = &s.mediaIsIccProfile;
    return f;
}
inline constexpr std::size_t kSourceFieldSize = 50;
inline constexpr std::size_t kNameFieldSize = 128;

// String ids of the device's own resources.
enum StringId : int {
    IDS_NO_SEPARATIONS = 4,
    IDS_SETUP_CAPTION = 34,
    IDS_FILE_FILTER = 44,
    IDS_FILE_EXISTS = 45,
};

// The registry keys under HKEY_LOCAL_MACHINE whose first that opens gives the UI language.
inline constexpr const char* kFileDeviceLanguageKeys[] = {
    "Software\\Norvale",
    "Software\\Norvale\\Quintrel 2000 Edition A\\5.3",
    "Software\\Norvale\\Quintrel 2000 Edition B\\5.3",
    "Software\\Norvale\\Quintrel 2000 Edition C\\6.0",
};

// The queue source of a composite job: the console puts it at the head of its queue.
constexpr int32_t kCompositeJobSource = 3;

struct DeviceTraits {
    Identity identity;
    std::span<const int> resolutions; // x = y, in dpi
    const char* normalStartRequest;   // "@%os%LIB/tiffinit.ps" or "@ZOBZAB"
    const char* modeName;             // "TIFF" or "PDF" in the switch-back line
    const char* postJobText;          // "(Rastoon PostJob) = \r\n"
    const char* contoneFile;          // SelectScreeningType Contone answer
    const char* libraryStem;          // the device's own file name, for its language library
    OutputFormat format;
    bool spotCommands; // STCSTCLR, SeparationColor, SpotCorrect
    bool nesting;      // loads the nesting library
    bool ignoreNullRaster;
    float startResolution = 72; // dpi of the start record, x = y
    std::span<const char* const> languageKeys = kFileDeviceLanguageKeys;
    PlateVariant plates{};
};

class DeviceCore {
public:
    explicit DeviceCore(const DeviceTraits& traits);
    virtual ~DeviceCore();
    DeviceCore(const DeviceCore&) = delete;
    DeviceCore& operator=(const DeviceCore&) = delete;

    // ---- exports --------------------------------------------------------------------------
    int32_t SelectPrinterNum(int32_t number);
    const char* GetPrinterName();
    int32_t GetPrinterID() const { return m_Traits.identity.id; }
    const char* GetPrinterDir() const { return m_Traits.identity.folder; }
    int32_t FillStructForStart(InterpreterStartRecord* out);
    int32_t GetResolutions(ResolutionPair** out) const;
    int32_t ReceiveHandle(int32_t kind, void* value);
    int32_t Renderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t cancelled);
    int32_t PrinterPrePrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t PrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t PrinterPostJob(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t ConfigureDevice(DeviceJobSettings* record);
    int32_t ExternalCommand(int32_t context, const char* text, int32_t length, char* out, int32_t* outLength,
                            DeviceJobSettings* record);
    int32_t GetPorts(PortNode** first);
    int32_t JobInfo(const char* text, int32_t length);
    int32_t ParserFunc(int32_t event, char* argument);
    DeviceSpecificSettings* LoadPrinterDefaults(DeviceJobSettings* record);
    int32_t AdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin, float* bottomMargin,
                       float* xOffset, float* yOffset);
    int32_t AdjustRes(float* xOut, float* yOut, float xRequested, float yRequested);
    int32_t NesterCode(const char* jobFile, DeviceJobSettings* record);

    // ---- host operations ------------------------------------------------------------------
    void HostMessage(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void HostText(int32_t level, std::string_view text); // sent as it stands
    void HostStatus(int32_t code);
    void HostRestart(const char* text);
    void HostProgress(int32_t percent);
    int32_t HostScanComments(const char* path);
    int32_t HostQueueFile(const char* path, int32_t source, DeviceJobSettings* record);
    void ErrorStringBox(int id);
    void ErrorTextBox(std::string_view text);
    std::string LoadDeviceString(int id);

    // Library start: job names cleared, language library chosen, nesting library loaded.
    void Start();

    // ---- state visible to the device parts and the tests ----------------------------------
    const DeviceJobSettings& JobCopy() const { return m_Job; }
    const InterpreterStartRecord& StartRecord() const { return m_Start; }
    bool GateOpen() const { return m_GateOpen; }
    bool JobRunning() const { return m_JobRunning; }
    const std::string& JobTitle() const { return m_Title; }
    const std::string& JobPath() const { return m_JobPath; }
    const std::string& PlateName() const { return m_Plates->engine.CurrentPlate(); }
    SpotColorLibrary& SpotColours() { return m_Plates->spots; }
    // For the plate code: the running job's values, and the queueing of its composite job.
    CompositeContext PlateContext() const;
    // The printer device queues through its insert-job callback instead of the queue-file one.
    virtual bool QueueCompositeJob(const std::string& windowsPath, bool separations);
    const DeviceTraits& Traits() const { return m_Traits; }
    bool CompositePassStarted() const { return m_CompositePassStarted; }
    bool SeparationsPassStarted() const { return m_SeparationsPassStarted; }

protected:
    virtual SpecificFields Fields(DeviceJobSettings& record) const = 0;
    virtual void WriteDeviceDefaults(DeviceJobSettings& record) = 0;
    // The device's normal set-up, first call (the record has been copied into the job copy).
    virtual std::string FirstSetupText(DeviceJobSettings& record) = 0;
    // The second call of a normal job or of a pass.
    virtual std::string SecondSetupText(DeviceJobSettings& record);
    // Commands of the device beyond the shared ones; known = false when the name is not one.
    virtual int32_t DeviceCommand(std::string_view name, std::string_view value, char* out,
                                  int32_t* outLength, DeviceJobSettings& record, bool& known);
    // One parsed command past the gate: the shared commands, then the device's. changed = the
    // record changed and is copied into the job copy.
    virtual int32_t DispatchCommand(std::string_view name, std::string_view value, char* out,
                                    int32_t* outLength, DeviceJobSettings& record, bool& known,
                                    bool& changed);
    // The device's end of job (view the file).
    virtual void EndOfJob(DeviceJobSettings& record) {}
    // The settings of a queued composite job: CMYK contone, own settings, the pass switched off.
    virtual void CompositeJobSettings(DeviceJobSettings& copy, bool separations);
    // The device's set-up sheet on the record; a device without one leaves it as it is.
    virtual void ShowSetupSheet(DeviceJobSettings& record) {}

    // Pieces for the device parts.
    std::string GateOpenLine() const;
    std::string GateCloseLine() const;
    std::string DocumentColourSetup(DeviceJobSettings& record, bool spotLine);
    static std::string PageSizeLine();
    static std::string LockedPageDeviceText(const char* colourModel, int x, int y, bool negative,
                                            bool mirror);
    // The redefinition of setpagedevice that drops later HWResolution and ProcessColorModel requests.
    static std::string LockedPageDeviceRedefinition();
    std::string AppendNestingCode(DeviceJobSettings& record);
    bool BuildName(DeviceJobSettings& record, NamingResult& result);
    const std::string& KeptOutputPath() const { return m_OutputPath; }
    bool PassStartedThisJob() const { return m_CompositePassStarted || m_SeparationsPassStarted; }
    static void CopyOut(char* out, int32_t* outLength, std::string_view text);

    // For a device with several identities (one library, several models).
    void SelectIdentity(const Identity& identity) { m_Traits.identity = identity; }
    // Writes text into the console's buffer; a text larger than the buffer goes out over the next
    // calls (EmitPendingText) before the protocol's own result is given.
    int32_t EmitText(std::string text, int32_t result, char* buffer, int32_t size, int32_t* length);
    bool TextPending() const { return !m_PendingText.empty(); }
    int32_t EmitPendingText(char* buffer, int32_t size, int32_t* length);
    void ResetPlateState();
    DevicePlates& Plates() { return *m_Plates; }
    void MarkCancelled() { m_JobCancelled = true; }
    // Job end of a Make Composite job: the open set and page are dropped, the composite file is
    // queued (or removed when cancelled), and a job that queued nothing is reported.
    void FinishCompositeFile();
    void SetJobRunning(bool running) { m_JobRunning = running; }
    bool NestingCodePending() const { return m_NestingPending; }
    const InterpreterStartRecord* ConsoleStartRecord() const;
    InterpreterStartRecord& EditStartRecord() { return m_Start; }
    // The start record into the console's copy (resolution and media size).
    void CopyStartRecordToConsole();
    // Page requests: the interpreter's two roll formats, taken as they are; a page beyond the
    // console's media size (refused, with the busy status); the answer to an accepted page.
    static bool IsRollPage(float width, float height);
    bool RefusePageBeyondMedia(float width, float height);
    struct PageAnswer {
        int32_t printableWidth;                           // pixels
        int32_t marginLines;                              // pixels
        float leftMargin, bottomMargin, xOffset, yOffset; // points
    };
    int32_t AnswerPage(PageAdjustInfo& request, const PageAnswer& answer, float* leftMargin,
                       float* bottomMargin, float* xOffset, float* yOffset);
    DeviceJobSettings m_Job{};

    DeviceTraits m_Traits;

private:
    int32_t SharedCommand(std::string_view name, std::string_view value, char* out, int32_t* outLength,
                          DeviceJobSettings& record, bool& known, bool& changed);
    std::string SeparationsPassSetup(DeviceJobSettings& record);
    std::string CompositePassSetup(DeviceJobSettings& record);
    bool LoadNestingLibrary();
    void ChooseLanguageLibrary();
    void ReadDeviceIni();

    template <typename Fn> Fn Slot(int kind) const {
        return reinterpret_cast<Fn>(m_Slots[static_cast<std::size_t>(kind)]);
    }

    std::array<void*, 8> m_Slots{}; // ReceiveHandle kinds 0 to 7
    InterpreterStartRecord m_Start{};
    std::vector<char> m_StartFile; // owned buffers behind the start record's strings
    std::vector<char> m_DeviceString;
    bool m_GateOpen = false;
    bool m_CompositePassStarted = false;
    bool m_SeparationsPassStarted = false;
    bool m_CompositeBandSeen = false;
    bool m_SeparationBandSeen = false;
    bool m_BandMode = false; // the interpreter was last started in band mode
    bool m_SecondCallPending = false;
    bool m_JobRunning = false;
    int32_t m_MakeSeparations = 0;
    bool m_SpotCorrectSeen = false;
    int m_CommandMarks = 0;
    // Text of a set-up call that did not fit into the console's buffer, sent by the next calls.
    std::string m_PendingText;
    int32_t m_PendingResult = 0;

    // Nesting.
    qp::HMODULE m_NestingLibrary = nullptr;
    TessarayNesterCodeFn m_NesterCode = nullptr;
    TessarayNesterSetFn m_NesterSet = nullptr;
    bool m_NestingPending = false;
    bool m_NestingDeferred = false;
    std::vector<char> m_NestingBuffer;
    std::string m_CompositeNestingCode;

    // Language library.
    qp::HMODULE m_LanguageLibrary = nullptr;
    // The set-up sheet's thread and the interpreter thread may ask for their first string at once.
    std::mutex m_LanguageLock;
    void* m_ResourceHandle = nullptr;

    std::string m_Title;
    std::string m_JobPath;
    std::string m_OutputPattern; // the previous job's pattern (kept for source 3)
    std::string m_OutputPath;    // first output file, for opening after the job
    float m_LastPageWidth = 0;
    float m_LastPageHeight = 0;
    float m_LastWindowLeft = 0; // the raster window's corner on that page, in points
    float m_LastWindowBottom = 0;
    std::unique_ptr<DevicePlates> m_Plates;
    bool m_JobCancelled = false;
    void FinishPass();
    void ReportPassEnd(CompositeEnd end);
    MediaList m_Media;
    std::string m_IdentityName; // what GetPrinterName returned last
};

// Language chooser: the language id for a registry word (-1 for none) and the library suffix.
int LanguageIdForWord(const char* word);
const char* LanguageLibrarySuffix(int id);

} // namespace quintrel::device
