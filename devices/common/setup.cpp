// The set-up protocol of the file devices: PrinterPrePrep, PrinterPostPrep, PrinterPostJob and
// the PostScript pieces they are made of.
#include "devicecore.h"

#include "devplat.h"
#include "pstext.h"

#include <cstring>

namespace quintrel::device {

namespace {

// Fetches the operator from systemdict each time it runs, so CHsetpagedevice reaches the built-in
// one even after setpagedevice is redefined, and the redefinition cannot call itself.
constexpr char kRedefinePrefix[] = "/CHsetpagedevice {systemdict /setpagedevice get exec} def";

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Drops the fraction: a resolution of 72.9 is written as 72.
int AsInt(float value) {
    return static_cast<int>(value);
}

} // namespace

// The buffer must hold DEVICE_OUT_TEXT_CAPACITY bytes, as longer text is cut to one less plus the
// terminator. Either pointer may be null, and the length reported is that of the cut text without
// its terminator.
void DeviceCore::CopyOut(char* out, int32_t* outLength, std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), DEVICE_OUT_TEXT_CAPACITY - 1);
    if (out) {
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    if (outLength)
        *outLength = static_cast<int32_t>(n);
}

// The "if" takes a boolean from the stack and, when it is true, pops one more object from under
// it.
std::string DeviceCore::GateOpenLine() const {
    return std::string("\r\n(") + kCommandGateToken + " 1) ExternalCommand {pop} if\r\n";
}

// The mark lets cleartomark drop whatever the command leaves behind, so the stack is level again
// whatever the outcome.
std::string DeviceCore::GateCloseLine() const {
    return std::string("\r\nmark (") + kCommandGateToken + " 0) ExternalCommand cleartomark\r\n";
}

std::string DeviceCore::PageSizeLine() {
    return "\r\n<</PageSize [612 792]>> setpagedevice\r\n";
}

// The order matters: colour model and resolution are set while setpagedevice is still the built-in
// operator. Once the closing redefinition is in force, it would strip both keys from these very
// lines.
std::string DeviceCore::LockedPageDeviceText(const char* colourModel, int x, int y, bool negative,
                                             bool mirror) {
    std::string text = Format("\r\n<</ProcessColorModel %s>> setpagedevice\r\n<< /HWResolution "
                              "[%d %d] >> setpagedevice\r\n",
                              colourModel, x, y);
    text += Format("\r\n<</NegativePrint %s /MirrorPrint %s >> setpagedevice\r\n", TrueFalse(negative),
                   TrueFalse(mirror));
    return text + LockedPageDeviceRedefinition();
}

// Removes the two keys from the dictionary of the caller itself and passes on what is left.
// <</HWResolution [300 300]>> ends up empty and is popped without a call, while a PageSize beside
// it would still take effect. A request without either key goes through unchanged.
std::string DeviceCore::LockedPageDeviceRedefinition() {
    return std::string(kRedefinePrefix) + "/setpagedevice {dup /HWResolution undef dup /ProcessColorModel "
                                          "undef dup length 0 gt {CHsetpagedevice}{pop}ifelse} def\r\n";
}

// Also changes the record: a source name shorter than three characters counts as not chosen and is
// overwritten with "None", so later readers of the record see that too.
std::string DeviceCore::DocumentColourSetup(DeviceJobSettings& record, bool spotLine) {
    SpecificFields f = Fields(record);
    if (std::strlen(f.cmykSource) < 3)
        CopyField(f.cmykSource, kSourceFieldSize, "None");
    if (std::strlen(f.rgbSource) < 3)
        CopyField(f.rgbSource, kSourceFieldSize, "None");
    m_Media.Scan(m_Traits.identity.folder);

    // These values land inside "( ... )" strings, where a bare bracket could end the string early.
    // A medium "Photo (Gloss)" is written as "Photo \(Gloss\)".
    const std::string cmyk = PsString(f.cmykSource);
    const std::string rgb = PsString(f.rgbSource);
    const std::string media = PsString(FieldText(record.media));
    std::string text;
    auto line = [&text](const std::string& body) { text += "\r\n" + body + "\r\n"; };
    line(Format("OrvidDeviceInfoDict /OrvidDEFGFile (%s) put", cmyk.c_str()));
    line(Format("OrvidDeviceInfoDict /OrvidDEFFile (%s) put", rgb.c_str()));
    line(Format("OrvidDeviceInfoDict /OrvidColorMode %d put", record.colourMode));
    line(Format("OrvidDeviceInfoDict /OrvidScreeningType %d put", record.screening));
    line(Format("OrvidDeviceInfoDict /OrvidRenderingIntent %d put", *f.renderingIntent));
    line(Format("OrvidDeviceInfoDict /PaperType (%s) put", media.c_str()));
    // The pointer is tested before its value, since a device's settings may lack this field; a
    // null counts as a plain media type.
    if (f.mediaIsIccProfile && *f.mediaIsIccProfile)
        line(Format("(SelectMediaTypeICM %s) ExternalCommand { run } if ", media.c_str()));
    else
        line(Format("(SelectMediaType %s) ExternalCommand { run } if ", media.c_str()));
    line("(SelectScreeningType Contone) OrvidDeviceInfoDict /OrvidSendCommand3 get exec");
    if (spotLine && f.trueSpotColours && *f.trueSpotColours)
        line("(SpotCorrect On) OrvidDeviceInfoDict /OrvidSendCommand3 get exec");
    return text;
}

std::string DeviceCore::SeparationsPassSetup(DeviceJobSettings& record) {
    // The pass works from its own copy of the settings and starts with no command marks;
    // CompositePassSetup and the ordinary first call in PrinterPrePrep begin the same way.
    m_Job = record;
    m_CommandMarks = 0;
    m_SpotCorrectSeen = false;
    SpecificFields f = Fields(record);
    std::string text = PageSizeLine();
    text += Format("\r\n<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n<< /HWResolution [%d "
                   "%d] >> setpagedevice\r\n",
                   AsInt(record.xResolution), AsInt(record.yResolution));
    // Just the value 1 turns the negative on; any other value is written as false.
    text += Format("\r\n<</NegativePrint %s >> setpagedevice\r\n", TrueFalse(*f.negative == 1));
    text += std::string(kRedefinePrefix) + " /setpagedevice {dup /ProcessColorModel undef dup length 0 gt "
                                           "{CHsetpagedevice}{pop}ifelse} def\r\n";
    text += std::string(kRedefinePrefix) + " /setpagedevice {dup /HWResolution undef dup length 0 gt "
                                           "{CHsetpagedevice}{pop}ifelse} def\r\n";
    return text;
}

std::string DeviceCore::CompositePassSetup(DeviceJobSettings& record) {
    m_Job = record;
    m_CommandMarks = 0;
    m_SpotCorrectSeen = false;
    std::string text = PageSizeLine();
    text += Format("\r\n<</ProcessColorModel /DeviceGray>> setpagedevice\r\n<< /HWResolution [%d "
                   "%d] >> setpagedevice\r\n",
                   AsInt(record.xResolution), AsInt(record.yResolution));
    // The redefinition goes last, so that the gray model and the resolution above still reach the
    // built-in operator.
    return text + LockedPageDeviceRedefinition();
}

// The last set-up text for all three kinds of job. The colour lines are left out when the
// document's own settings are to apply, and closing the command gate comes at the end so that the
// commands before it are sent while it is open.
std::string DeviceCore::SecondSetupText(DeviceJobSettings& record) {
    std::string text;
    if (!record.useDocumentSettings)
        text += DocumentColourSetup(record, m_Traits.spotCommands);
    text += PageSizeLine();
    text += GateCloseLine();
    return text;
}

bool DeviceCore::BuildName(DeviceJobSettings& record, NamingResult& result) {
    SpecificFields f = Fields(record);
    NamingRequest request;
    request.format = m_Traits.format;
    request.source = *f.outputNameSource;
    // strnlen stops at the field size, so a name that fills its field without a terminator is not
    // read past the end.
    request.userFileName = std::string(f.userFileName, strnlen(f.userFileName, kNameFieldSize));
    request.folder = std::string(f.outputFolder, strnlen(f.outputFolder, kNameFieldSize));
    request.existsPolicy = *f.existsPolicy;
    request.title = m_Title;
    request.jobPath = m_JobPath;
    request.previousPattern = m_OutputPattern;
    NamingServices services;
    services.promptTitleFormat = LoadDeviceString(IDS_FILE_EXISTS);
    services.promptFilter = LoadDeviceString(IDS_FILE_FILTER);
    services.owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_Slots[HOST_PARENT_WINDOW]));
    result = BuildOutputName(request, services);
    // Written back before the result is checked, so the record takes over the name even when
    // naming fails.
    CopyField(f.userFileName, kNameFieldSize, result.userFileName);
    // When the record is a separate object, m_Job needs the name as well to stay in step with it.
    if (&record != &m_Job)
        CopyField(Fields(m_Job).userFileName, kNameFieldSize, result.userFileName);
    if (!result.ok) {
        HostMessage(1, "Output file name: %s", result.failure.c_str());
        return false;
    }
    // Replaced only on success; after a failure the pattern and path of the earlier name remain,
    // and that pattern is what the next request passes on.
    m_OutputPattern = result.pattern;
    m_OutputPath = result.viewPath;
    return true;
}

// The text is moved into EmitText's own parameter, which leaves EmitText free to store a new
// remainder in m_PendingText.
int32_t DeviceCore::EmitPendingText(char* buffer, int32_t size, int32_t* length) {
    return EmitText(std::move(m_PendingText), m_PendingResult, buffer, size, length);
}

void DeviceCore::ResetPlateState() {
    m_Plates->engine.StartJob();
    m_Plates->services.StartJob();
    m_JobCancelled = false;
}

// A text larger than the buffer goes out over the next calls (each returns 1).
int32_t DeviceCore::EmitText(std::string text, int32_t result, char* buffer, int32_t size, int32_t* length) {
    // A size of zero or less leaves no room, so the whole text stays pending.
    const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t n = std::min(text.size(), room);
    if (buffer && n > 0)
        std::memcpy(buffer, text.data(), n);
    // A completely filled buffer gets no terminator, so the caller has to go by length.
    if (buffer && n < room)
        buffer[n] = '\0';
    if (length)
        *length = static_cast<int32_t>(n);
    // A text of 1000 bytes with a buffer of 400 goes out as 400, 400 and 200. The first two calls
    // return 1, and the last returns the result kept in m_PendingResult.
    if (n < text.size()) {
        m_PendingText = text.substr(n);
        m_PendingResult = result;
        return 1;
    }
    m_PendingText.clear();
    return result;
}

// Works as a series of steps, one per call, where 1 asks for another call and 0 ends the series.
// An ordinary job takes two: the first set-up text, then the second. Separations and composite
// jobs take three: a restart in band mode, the text of the pass, then the same second text.
int32_t DeviceCore::PrinterPrePrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record) {
    if (length)
        *length = 0;
    // The rest of a split text goes out before anything else is looked at, so the steps stand
    // still until it is sent in full.
    if (TextPending())
        return EmitPendingText(buffer, size, length);
    if (!record)
        return 0;
    m_JobRunning = true;
    SpecificFields f = Fields(*record);
    m_MakeSeparations = *f.makeSeparations;

    // Back to the normal start request after a pass, or when the interpreter still runs in band
    // mode although this job does not continue a started pass (a mode job without bands).
    const bool passContinues =
        (m_CompositePassStarted && *f.makeComposite) || (m_SeparationsPassStarted && *f.makeSeparations);
    // With the pass flags and m_SecondCallPending cleared, the next series starts from its first
    // step. This one ends at once with 0, having sent just the notice and no set-up text.
    if (m_CompositeBandSeen || m_SeparationBandSeen || (m_BandMode && !passContinues)) {
        m_CompositeBandSeen = false;
        m_SeparationBandSeen = false;
        HostRestart(m_Traits.normalStartRequest);
        m_BandMode = false;
        m_CompositePassStarted = false;
        m_SeparationsPassStarted = false;
        m_SecondCallPending = false;
        // Format reduces each %% to a single %, which gives this notice the same form as the
        // literal ones below that skip Format.
        return EmitText(Format("(%%[Switching Back to %s Mode]%%) = \r\n", m_Traits.modeName), 0, buffer,
                        size, length);
    }

    ResetPlateState();

    // m_SecondCallPending marks that the text of the pass has gone out. On the third call it leads
    // past this block and the composite one to the second set-up text.
    if (*f.makeSeparations && !m_SecondCallPending) {
        if (!m_SeparationsPassStarted) {
            HostRestart(DEVICE_BAND_MODE_REQUEST);
            m_SeparationsPassStarted = true;
            m_BandMode = true;
            return EmitText("(%[Switching to MakeSeparations Mode]%) = \r\n", 1, buffer, size, length);
        }
        std::string text = SeparationsPassSetup(*record);
        m_SecondCallPending = true;
        return EmitText(std::move(text), 1, buffer, size, length);
    }

    // Collected rather than sent at once, so that the nesting code stands ahead of whichever text
    // this call goes on to return.
    std::string text;
    if (*f.makeComposite && !m_NestingDeferred)
        text += AppendNestingCode(*record);
    // The same three steps as for separations, with the gray set-up of CompositePassSetup in the
    // middle.
    if (*f.makeComposite && !m_SecondCallPending) {
        if (!m_CompositePassStarted) {
            HostRestart(DEVICE_BAND_MODE_REQUEST);
            m_CompositePassStarted = true;
            m_BandMode = true;
            text += "(%[Switching to MakeComposite Mode]%) = \r\n";
            return EmitText(std::move(text), 1, buffer, size, length);
        }
        text += CompositePassSetup(*record);
        m_SecondCallPending = true;
        return EmitText(std::move(text), 1, buffer, size, length);
    }

    // The common last step; clearing the flag first lets the next job begin with its own first
    // step.
    if (m_SecondCallPending) {
        m_SecondCallPending = false;
        text += "\r\n";
        text += SecondSetupText(*record);
        return EmitText(std::move(text), 0, buffer, size, length);
    }

    // The passes do this inside their set-up functions; the ordinary route has to do it here,
    // before the first text is built.
    m_Job = *record;
    m_CommandMarks = 0;
    m_SpotCorrectSeen = false;
    text += FirstSetupText(*record);
    m_SecondCallPending = true;
    return EmitText(std::move(text), 1, buffer, size, length);
}

// Sends a bare line end, which any buffer of two bytes or more takes whole, so the call then
// returns 0.
int32_t DeviceCore::PrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record) {
    m_JobRunning = true;
    return EmitText("\r\n", 0, buffer, size, length);
}

int32_t DeviceCore::PrinterPostJob(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record) {
    // A job stopped during set-up can leave a remainder and a pending second call. Left in place,
    // they would be sent or acted on at the start of the next job.
    m_PendingText.clear();
    m_SecondCallPending = false;
    const int32_t result = EmitText(m_Traits.postJobText, 0, buffer, size, length);
    m_PendingText.clear(); // the console does not send this text
    m_JobRunning = false;
    if (record)
        EndOfJob(*record);
    // Runs before m_CompositePassStarted is cleared, so this call and EndOfJob still find the flag
    // as the job left it.
    FinishPass();
    m_CompositePassStarted = false;
    m_NestingDeferred = false;
    return result;
}

} // namespace quintrel::device
