// The printer device's ExternalCommand table. The core parses the text and applies the command
// gate; this is what each command past the gate does to the job's record. Every command that
// sets a job setting marks it seen, so the end of a document job's set-up knows what the job
// left to the defaults; a name's mark is set as soon as the name is known, before its value is
// checked.
#include "inkhavendevice.h"

#include "pstext.h"
#include "qp/runtime.h"

namespace quintrel::inkjet {

namespace {

constexpr char kPlaceholder[] = "  ";

// Commands that set one integer of the record: result and out text are fixed per command.
struct IntegerCommand {
    const char* name;
    int32_t* (*field)(DeviceJobSettings&);
    uint32_t seen;
    int32_t result;
    bool placeholder; // out is two blanks; else the out text is left alone
};
constexpr IntegerCommand kIntegerCommands[] = {
    {"SelectPaperTray", [](DeviceJobSettings& r) { return &r.specific.printer.paperTray; }, SEEN_PAPER_TRAY,
     1, true},
    {"SelectSeparationMode", [](DeviceJobSettings& r) { return &r.specific.printer.makeSeparations; },
     SEEN_SEPARATIONS, 0, false},
    {"SelectMakeComposite", [](DeviceJobSettings& r) { return &r.specific.printer.makeComposite; },
     SEEN_COMPOSITE, 1, true},
    {"SelectMirror", [](DeviceJobSettings& r) { return &r.specific.printer.mirror; }, SEEN_MIRROR, 1, true},
    {"SelectNegative", [](DeviceJobSettings& r) { return &r.specific.printer.negative; }, SEEN_NEGATIVE, 1,
     true},
    {"SelectIntent", [](DeviceJobSettings& r) { return &r.specific.printer.renderingIntent; }, SEEN_INTENT, 1,
     true},
    {"SelectQualityMode", [](DeviceJobSettings& r) { return &r.screenQuality; }, SEEN_QUALITY, 0, true},
    {"SetColorMode", [](DeviceJobSettings& r) { return &r.colourMode; }, SEEN_COLOUR_MODE, 1, true},
};

// Commands that set one text field of the record.
struct TextCommand {
    const char* name;
    char* (*field)(DeviceJobSettings&);
    uint32_t seen;
};
constexpr TextCommand kTextCommands[] = {
    {"SetRGBSource", [](DeviceJobSettings& r) { return r.specific.printer.rgbSource; }, SEEN_RGB_SOURCE},
    {"SetCMYKSource", [](DeviceJobSettings& r) { return r.specific.printer.cmykSource; }, SEEN_CMYK_SOURCE},
    {"SetOutputProfile", [](DeviceJobSettings& r) { return r.specific.printer.outputProfile; },
     SEEN_OUTPUT_PROFILE},
};
constexpr std::size_t kTextFieldSize = sizeof(PrinterDeviceSettings::cmykSource);
static_assert(sizeof(PrinterDeviceSettings::rgbSource) == kTextFieldSize &&
              sizeof(PrinterDeviceSettings::outputProfile) == kTextFieldSize);

struct Screen {
    const char* value;
    int32_t screening;
    const char* file;
};
constexpr Screen kScreens[] = {
    {"Stochastic", 0, "stochast.enc"}, {"Contone", -1, "contone.enc"}, {"Halftone", 1, "halftone.enc"}};

} // namespace

int32_t InkhavenDevice::DispatchCommand(std::string_view name, std::string_view value, char* out,
                                        int32_t* outLength, DeviceJobSettings& record, bool& known,
                                        bool& changed) {
    known = true;
    changed = true;
    for (const IntegerCommand& c : kIntegerCommands) {
        if (!qp::EqualNoCase(name, c.name))
            continue;
        *c.field(record) = device::ParseInt(value);
        m_Seen |= c.seen;
        if (c.placeholder)
            CopyOut(out, outLength, kPlaceholder);
        return c.result;
    }
    for (const TextCommand& c : kTextCommands) {
        if (!qp::EqualNoCase(name, c.name))
            continue;
        device::CopyField(c.field(record), kTextFieldSize, value);
        m_Seen |= c.seen;
        CopyOut(out, outLength, kPlaceholder);
        return 1;
    }
    if (qp::EqualNoCase(name, "SelectPureBlacks")) {
        record.specific.printer.pureBlacks = device::ParseInt(value);
        m_Seen |= SEEN_PURE_BLACKS;
        // Only the device part goes into the job copy.
        m_Job.specific = record.specific;
        changed = false;
        return 0;
    }
    if (qp::EqualNoCase(name, "SelectMediaType")) {
        m_Seen |= SEEN_MEDIA;
        const auto media = m_Media.Find(ModelFolder(), value);
        if (!media) {
            changed = false;
            return 0;
        }
        device::CopyField(record.media, value);
        CopyOut(out, outLength, media->relativePath);
        return 1;
    }
    if (qp::EqualNoCase(name, "SpotCorrect")) {
        m_Seen |= SEEN_SPOT_COLOURS;
        const bool on = qp::EqualNoCase(value, "On");
        record.specific.printer.trueSpotColours = on ? 1 : 0;
        CopyOut(out, outLength, on ? "compsptcor.enc" : "");
        return on ? 1 : 0;
    }
    if (qp::EqualNoCase(name, "SelectScreeningType")) {
        m_Seen |= SEEN_SCREENING;
        for (const Screen& s : kScreens) {
            if (qp::EqualNoCase(value, s.value)) {
                record.screening = s.screening;
                CopyOut(out, outLength, s.file);
                return 1;
            }
        }
        changed = false;
        return 0;
    }
    changed = false;
    if (qp::EqualNoCase(name, "LoadCurve")) {
        const bool loaded =
            m_Curves.Load(value, [this](int32_t level, const std::string& text) { HostText(level, text); });
        CopyOut(out, outLength, "");
        return loaded ? 1 : 0;
    }
    // HDRCMD and every other name: not a command of this device.
    known = false;
    return 0;
}

} // namespace quintrel::inkjet
