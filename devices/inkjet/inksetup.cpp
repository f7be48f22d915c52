// The printer device's set-up protocol: two PrinterPrePrep calls write the job's set-up, the
// first locking the page device (colour model, resolution, negative, mirror), the second the
// colour, quality and media settings inside the command gate.
//
// A job with document settings is announced first and set up by its own PostScript: its
// commands mark what they set, the end of its set-up (ParserFunc event 7) fills in the defaults
// of what it left out and, when the job chose Make Composite or Make Separations itself, asks for
// one restart so that the job runs again under the full set-up of those modes. The restart-done
// flag keeps the second run from asking again; PrinterPostJob clears it.
#include "inkhavendevice.h"

#include "pstext.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quintrel::inkjet {

namespace {

constexpr char kPrePrepLine[] = "(Inkhaven PrePrep) = \r\n";
constexpr char kBandSeparationDevice[] =
    "\r\n<</OutputDevice (prbandsep;roll;bits=32;dpi=600)>> setpagedevice\r\n"
    "<</PageSize [612 792] >> setpagedevice\r\n";
constexpr float kResolution = 600;
constexpr std::size_t kShortestName = 3; // a source or profile name shorter than this is none
constexpr int kQualityRowWithoutHs = 2;  // this model's lowest quality is NQ

// The print quality names by screen-quality index.
constexpr std::array<const char*, 5> kQualityNames{"(HS)", "(NQ)", "(MQ)", "(HQ)", "(SP)"};

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

const char* QualityName(int modelRow, int32_t quality) {
    if (modelRow == kQualityRowWithoutHs && quality == 0)
        quality = 1;
    // A job may store any integer; the table has five names.
    const auto index = std::clamp<int32_t>(quality, 0, static_cast<int32_t>(kQualityNames.size()) - 1);
    return kQualityNames[static_cast<std::size_t>(index)];
}

// The screening names of the end-of-set-up text; a screening other than 0 and 1 is contone.
const char* ScreeningName(int32_t screening) {
    if (screening == 0)
        return "Stochastic";
    if (screening == 1)
        return "Halftone";
    return "Contone";
}

void Line(std::string& text, const std::string& body) {
    text += "\r\n" + body + "\r\n";
}

// A default of the end of set-up: applied when the job did not send its command.
struct SetupDefault {
    uint32_t seen;
    void (*apply)(DeviceJobSettings&);
};
constexpr SetupDefault kSetupDefaults[] = {
    {SEEN_COLOUR_MODE,
     [](DeviceJobSettings& r) {
         r.colourMode = 3;
         r.specific.printer.mirror = 0;
         r.specific.printer.negative = 0;
     }},
    {SEEN_INTENT, [](DeviceJobSettings& r) { r.specific.printer.renderingIntent = 0; }},
    {SEEN_CMYK_SOURCE,
     [](DeviceJobSettings& r) { device::CopyField(r.specific.printer.cmykSource, "None"); }},
    {SEEN_RGB_SOURCE, [](DeviceJobSettings& r) { device::CopyField(r.specific.printer.rgbSource, "None"); }},
    {SEEN_OUTPUT_PROFILE,
     [](DeviceJobSettings& r) { device::CopyField(r.specific.printer.outputProfile, ""); }},
    {SEEN_SCREENING, [](DeviceJobSettings& r) { r.screening = -1; }},
    {SEEN_SPOT_COLOURS, [](DeviceJobSettings& r) { r.specific.printer.trueSpotColours = 0; }},
    {SEEN_MEDIA, [](DeviceJobSettings& r) { device::CopyField(r.media, "Plain Paper"); }},
    {SEEN_COMPOSITE, [](DeviceJobSettings& r) { r.specific.printer.makeComposite = 0; }},
    {SEEN_SEPARATIONS, [](DeviceJobSettings& r) { r.specific.printer.makeSeparations = 0; }},
    {SEEN_MIRROR, [](DeviceJobSettings& r) { r.specific.printer.mirror = 0; }},
    {SEEN_NEGATIVE, [](DeviceJobSettings& r) { r.specific.printer.negative = 0; }},
    {SEEN_PURE_BLACKS, [](DeviceJobSettings& r) { r.specific.printer.pureBlacks = 0; }},
    {SEEN_PAPER_TRAY, [](DeviceJobSettings& r) { r.specific.printer.paperTray = 0; }},
};

} // namespace

std::string InkhavenDevice::FirstSetupText(DeviceJobSettings& record) {
    const PrinterDeviceSettings& s = record.specific.printer;
    std::string text = s.makeSeparations ? kBandSeparationDevice : kPrePrepLine;
    text += GateOpenLine();
    if (record.xResolution != kResolution || record.yResolution != kResolution) {
        record.xResolution = record.yResolution = kResolution;
        // The job copy too: commands put the job copy's resolution back into the record.
        m_Job.xResolution = m_Job.yResolution = kResolution;
    }
    const auto dpi = static_cast<int>(kResolution);
    text += device::Format("\r\n<</ProcessColorModel %s>> setpagedevice\r\n<< /HWResolution [%d %d] >> "
                           "setpagedevice\r\n",
                           s.makeComposite == 1 ? "/DeviceGray" : "/DeviceCMYK", dpi, dpi);
    text +=
        device::Format("\r\n<</NegativePrint %s>> setpagedevice\r\n<< /MirrorPrint %s >> setpagedevice\r\n",
                       TrueFalse(s.negative == 1), TrueFalse(s.mirror == 1));
    text += LockedPageDeviceRedefinition();
    return text;
}

std::string InkhavenDevice::SecondSetupText(DeviceJobSettings& record) {
    PrinterDeviceSettings& s = record.specific.printer;
    if (std::strlen(s.cmykSource) < kShortestName)
        device::CopyField(s.cmykSource, "Default");
    if (std::strlen(s.rgbSource) < kShortestName)
        device::CopyField(s.rgbSource, "Default");
    if (std::strlen(s.outputProfile) < kShortestName)
        device::CopyField(s.outputProfile, "");
    // A media the model does not have leaves the device on its default media.
    const std::string_view asked = device::FieldText(record.media);
    const std::string media = device::PsString(m_Media.Find(ModelFolder(), asked) ? asked : "Plain Paper");

    std::string text = GateOpenLine();
    Line(text, device::Format("OrvidDeviceInfoDict /PureBlacks %s put", TrueFalse(s.pureBlacks == 1)));
    Line(text, device::Format("OrvidDeviceInfoDict /OrvidDEFGFile (%s) put",
                              device::PsString(s.cmykSource).c_str()));
    Line(text,
         device::Format("OrvidDeviceInfoDict /OrvidDEFFile (%s) put", device::PsString(s.rgbSource).c_str()));
    Line(text, device::Format("OrvidDeviceInfoDict /OrvidICCFile (%s) put",
                              device::PsString(s.outputProfile).c_str()));
    Line(text, device::Format("OrvidDeviceInfoDict /OrvidColorMode %d put", record.colourMode));
    Line(text, device::Format("OrvidDeviceInfoDict /PrintQuality %s put",
                              QualityName(m_Model, record.screenQuality)));
    Line(text, device::Format("OrvidDeviceInfoDict /OrvidRenderingIntent %d put", s.renderingIntent));
    Line(text, device::Format("OrvidDeviceInfoDict /PaperType (%s) put", media.c_str()));
    Line(text, device::Format("(SelectMediaType %s) ExternalCommand { run } if ", media.c_str()));
    Line(text, "(SelectScreeningType Contone) OrvidDeviceInfoDict /OrvidSendCommand3 get exec");
    if (s.trueSpotColours)
        Line(text, "(SpotCorrect On) OrvidDeviceInfoDict /OrvidSendCommand3 get exec");
    text += GateCloseLine();
    return text;
}

int32_t InkhavenDevice::PrinterPrePrep(char* buffer, int32_t size, int32_t* length,
                                       DeviceJobSettings* record) {
    if (length)
        *length = 0;
    if (TextPending())
        return EmitPendingText(buffer, size, length);
    if (record)
        m_Running = record;
    DeviceJobSettings& job = record ? *record : m_Job;
    const PrinterDeviceSettings& s = job.specific.printer;

    // Nesting first: a job's nesting code goes out as a call of its own, or, in Make Composite,
    // with the composite job.
    if (NestingCodePending() && (job.useDocumentSettings || s.nestingOn)) {
        std::string code = AppendNestingCode(job);
        if (s.makeComposite)
            return 1;
        return EmitText(std::move(code), 1, buffer, size, length);
    }

    ResetPlateState();
    m_Seen = 0;
    std::string text = kPrePrepLine;

    if (m_SecondCallPending) {
        m_SecondCallPending = false;
        text += "\r\n";
        if (DocumentRestartPending(job))
            return EmitText(std::move(text), 0, buffer, size, length);
        text += SecondSetupText(job);
        return EmitText(std::move(text), 0, buffer, size, length);
    }

    m_Job = job;
    m_SecondCallPending = true;
    if (DocumentRestartPending(job))
        return EmitText(std::move(text), 1, buffer, size, length);
    return EmitText(FirstSetupText(job), 1, buffer, size, length);
}

// ---- end of set-up ------------------------------------------------------------------------

std::string InkhavenDevice::EndOfSetupDefaults() {
    for (const SetupDefault& d : kSetupDefaults)
        if (!(m_Seen & d.seen))
            d.apply(m_Job);
    if (m_Seen & SEEN_MEDIA)
        return {};
    const std::string media = device::PsString(device::FieldText(m_Job.media));
    std::string text = "\r\nOrvidDeviceInfoDict /PureBlacks false put\r\n";
    text += device::Format("\r\nOrvidDeviceInfoDict /PaperType (%s) put\r\n", media.c_str());
    text += device::Format("\r\n(SelectMediaType %s) ExternalCommand { run } if \r\n", media.c_str());
    text += device::Format("\r\n(SelectScreeningType %s) OrvidDeviceInfoDict /OrvidSendCommand3 get exec\r\n",
                           ScreeningName(m_Job.screening));
    return text;
}

int32_t InkhavenDevice::ParserFunc(int32_t event, char* argument) {
    if (event != PARSER_END_SETUP)
        return DeviceCore::ParserFunc(event, argument);
    if (!m_Job.useDocumentSettings)
        return 0;
    const std::string text = EndOfSetupDefaults();
    if (argument && !text.empty()) {
        const std::size_t n = std::min(text.size(), std::size_t{DEVICE_OUT_TEXT_CAPACITY - 1});
        std::memcpy(argument, text.data(), n);
        argument[n] = '\0';
    }
    const PrinterDeviceSettings& s = m_Job.specific.printer;
    if (!m_DocumentRestartDone && (s.makeSeparations || s.makeComposite)) {
        m_DocumentRestartDone = true;
        HostRestart("");
    }
    return 0;
}

} // namespace quintrel::inkjet
