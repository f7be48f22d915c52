// ExternalCommand: the job's PostScript sends "name value" through the interpreter's external
// operator. The command gate decides whether the job's commands are obeyed at all: the
// device's own set-up opens it around its settings; otherwise only a job that runs with its own
// document settings is obeyed.
#include "devicecore.h"

#include "pstext.h"
#include "qp/runtime.h"

#include <cstring>

namespace quintrel::device {

namespace {

// Answer text for commands that succeed with return value 1 but have no file name to hand back.
constexpr char kPlaceholder[] = "  ";

// One bit per command, ORed into m_CommandMarks once the command has been applied, so repeating a
// command leaves the marks as they were. The values must stay distinct powers of two.
enum Mark : int {
    MARK_MEDIA = 1 << 0,
    MARK_MEDIA_ICM = 1 << 1,
    MARK_RGB = 1 << 2,
    MARK_CMYK = 1 << 3,
    MARK_SEPARATIONS = 1 << 4,
    MARK_SEPARATION_COLOR = 1 << 5,
    MARK_COMPOSITE = 1 << 6,
    MARK_MIRROR = 1 << 7,
    MARK_NEGATIVE = 1 << 8,
    MARK_INTENT = 1 << 9,
    MARK_COLOR_MODE = 1 << 10,
    MARK_SPOT = 1 << 11,
    MARK_SCREENING = 1 << 12,
};

} // namespace

// Applies one command to record. The flags start out true and a branch clears only what does not
// hold: an unknown media or screening value clears changed but leaves known set, so DeviceCommand
// is not tried for it. The return value is separate from changed: SelectSeparationMode returns 0,
// yet its new setting still reaches m_Job.
int32_t DeviceCore::SharedCommand(std::string_view name, std::string_view value, char* out,
                                  int32_t* outLength, DeviceJobSettings& record, bool& known, bool& changed) {
    SpecificFields f = Fields(record);
    known = true;
    changed = true;
    auto placeholder = [&] { CopyOut(out, outLength, kPlaceholder); };
    auto setInt = [&](int32_t* field, int mark) {
        *field = ParseInt(value);
        m_CommandMarks |= mark;
    };

    if (qp::EqualNoCase(name, "SelectMediaType")) {
        // The lookup comes before any write, so a media name that is not in the table leaves both
        // the record and the marks untouched.
        const MediaDefinition* media = m_Media.Find(m_Traits.identity.folder, std::string(value));
        if (!media) {
            changed = false;
            return 0;
        }
        CopyField(record.media, value);
        m_CommandMarks |= MARK_MEDIA;
        CopyOut(out, outLength, media->relativePath);
        return 1;
    }
    if (qp::EqualNoCase(name, "SelectMediaTypeICM")) {
        CopyField(record.media, value);
        // This pointer may be null, so it is tested before the write. The media name is stored
        // without a lookup, unlike in SelectMediaType.
        if (f.mediaIsIccProfile)
            *f.mediaIsIccProfile = 1;
        m_CommandMarks |= MARK_MEDIA_ICM;
        CopyOut(out, outLength, std::string(m_Traits.identity.folder) + "\\ICMHEAD.PS");
        return 1;
    }
    if (qp::EqualNoCase(name, "SetRGBSource") || qp::EqualNoCase(name, "SetCMYKSource")) {
        const bool rgb = qp::EqualNoCase(name, "SetRGBSource");
        // A value longer than the field is cut to it, never written past it.
        CopyField(rgb ? f.rgbSource : f.cmykSource, kSourceFieldSize, value);
        m_CommandMarks |= rgb ? MARK_RGB : MARK_CMYK;
        placeholder();
        return 1;
    }
    if (qp::EqualNoCase(name, "SelectSeparationMode")) {
        setInt(f.makeSeparations, MARK_SEPARATIONS);
        return 0;
    }
    if (m_Traits.spotCommands && qp::EqualNoCase(name, "SeparationColor")) {
        setInt(f.allPlatesInBlack, MARK_SEPARATION_COLOR);
        return 0;
    }
    struct Switch {
        const char* name;
        int32_t* field;
        int mark;
    };
    // Built anew on each call because the entries point at fields belonging to the record passed
    // in. A command that only parses an integer and answers with the placeholder can be added as
    // one more row.
    const Switch switches[] = {
        {"SelectMakeComposite", f.makeComposite, MARK_COMPOSITE},
        {"SelectMirror", f.mirror, MARK_MIRROR},
        {"SelectNegative", f.negative, MARK_NEGATIVE},
        {"SelectIntent", f.renderingIntent, MARK_INTENT},
        {"SetColorMode", &record.colourMode, MARK_COLOR_MODE},
    };
    for (const Switch& s : switches) {
        if (qp::EqualNoCase(name, s.name)) {
            setInt(s.field, s.mark);
            placeholder();
            return 1;
        }
    }
    // Without the spotCommands trait the name falls through to the end and is offered to
    // DeviceCommand. Any value but "On" counts as off: the result is 0 with an empty answer, but
    // changed stays true so that the switch-off is kept.
    if (m_Traits.spotCommands && qp::EqualNoCase(name, "SpotCorrect")) {
        m_SpotCorrectSeen = true;
        m_CommandMarks |= MARK_SPOT;
        if (qp::EqualNoCase(value, "On")) {
            *f.trueSpotColours = 1;
            CopyOut(out, outLength, "compsptcor.enc");
            return 1;
        }
        *f.trueSpotColours = 0;
        CopyOut(out, outLength, "");
        return 0;
    }
    if (qp::EqualNoCase(name, "SelectScreeningType")) {
        struct Screen {
            const char* value;
            int32_t screening;
            const char* file;
        };
        // The value picks both the stored number and the file answered. For example, "contone" in
        // any letter case stores -1 and answers with the device's own contoneFile.
        const Screen screens[] = {{"Stochastic", 0, "stochast.enc"},
                                  {"Contone", -1, m_Traits.contoneFile},
                                  {"Halftone", 1, "halftone.enc"}};
        for (const Screen& s : screens) {
            if (qp::EqualNoCase(value, s.value)) {
                record.screening = s.screening;
                m_CommandMarks |= MARK_SCREENING;
                CopyOut(out, outLength, s.file);
                return 1;
            }
        }
        changed = false;
        return 0;
    }
    known = false;
    changed = false;
    return 0;
}

// Recognises no command, so DispatchCommand ends with known and changed both false and m_Job stays
// as it is.
int32_t DeviceCore::DeviceCommand(std::string_view, std::string_view, char*, int32_t*, DeviceJobSettings&,
                                  bool& known) {
    known = false;
    return 0;
}

// Shared commands take precedence; DeviceCommand sees only names that SharedCommand did not know.
// It has no changed flag of its own, so a device command must return nonzero for its edits to the
// record to be copied into m_Job.
int32_t DeviceCore::DispatchCommand(std::string_view name, std::string_view value, char* out,
                                    int32_t* outLength, DeviceJobSettings& record, bool& known,
                                    bool& changed) {
    int32_t result = SharedCommand(name, value, out, outLength, record, known, changed);
    if (!known) {
        result = DeviceCommand(name, value, out, outLength, record, known);
        changed = known && result != 0;
    }
    return result;
}

// Splits the text into name and value, then works in a fixed order: spot colour queries and the
// gate command come first and need neither a record nor an open gate, and the settings commands
// come last. A result of 0 covers refused and unknown commands, but also some that were applied.
int32_t DeviceCore::ExternalCommand(int32_t context, const char* text, int32_t length, char* out,
                                    int32_t* outLength, DeviceJobSettings* record) {
    if (!text || length < 0 || length > DEVICE_COMMAND_TEXT_MAX)
        return 0;
    // The text need not end in a zero byte: the copy stops at the first one or at length,
    // whichever comes first. The name and value below are views into this string, so it must
    // outlive them.
    const std::string command(text, strnlen(text, static_cast<std::size_t>(length)));
    const auto blank = command.find(' ');
    if (blank == std::string::npos)
        return 0;
    const std::string_view name = std::string_view(command).substr(0, blank);
    // The value starts at the first blank and then loses its leading blanks, so "SelectMirror  1"
    // gives the name "SelectMirror" and the value "1". Trailing blanks stay part of the value.
    std::string_view value = std::string_view(command).substr(blank);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);

    if (m_Traits.spotCommands && qp::EqualNoCase(name, "STCSTCLR")) {
        std::string answer, unknown;
        if (!m_Plates->spots.SpotColorCommand(value, answer, &unknown)) {
            if (const char* log = m_Traits.plates.unknownSpotLog)
                HostText(1, Format(log, unknown.c_str()));
            return 0;
        }
        CopyOut(out, outLength, answer);
        return 1;
    }
    if (qp::EqualNoCase(name, kCommandGateToken)) {
        // Only the exact value "1" opens the gate; every other value closes it.
        m_GateOpen = value == "1";
        return 0;
    }
    if (!record)
        return 0;
    // Either condition is enough: a record with its own document settings is obeyed while the gate
    // is closed, and an open gate admits a record without them.
    if (!record->useDocumentSettings && !m_GateOpen)
        return 0;
    // A job may not carry another resolution than the one the device accepted.
    if (record->xResolution != m_Job.xResolution || record->yResolution != m_Job.yResolution) {
        record->xResolution = m_Job.xResolution;
        record->yResolution = m_Job.yResolution;
    }

    bool known = false;
    bool changed = false;
    const int32_t result = DispatchCommand(name, value, out, outLength, *record, known, changed);
    // The record becomes the current job only after a command took effect, so a rejected value
    // never replaces m_Job.
    if (changed)
        m_Job = *record;
    return known ? result : 0;
}

} // namespace quintrel::device
