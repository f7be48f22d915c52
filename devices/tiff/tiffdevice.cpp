// Rastoon's own part: identity, defaults, the first set-up call with the interpreter's
// "fileband" output, and opening the first page after the job.
#include "tiffdevice.h"

#include "devplat.h"
#include "pstext.h"

namespace quintrel::device {

namespace {

// Supplies what the TIFF device adds to DeviceCore: its traits, its default settings, the text of
// the first set-up call and the step after the job. FirstSetupText asks BuildName for a file
// pattern and turns it into the output-device line, or flushes the job when there is no name. The
// colour mode sets the bit depth in OutputDeviceLine and the model in TiffColourModel, so the two
// must be changed together.
constexpr int kResolutions[] = {72, 100, 144, 150, 288, 300, 600};
constexpr int kTotalSize = 6000000;

const DeviceTraits kTiffTraits{
    .identity = {"TIFF File", "Rastoon", "Rastoon.INI", 1},
    .resolutions = kResolutions,
    .normalStartRequest = "@%os%LIB/tiffinit.ps",
    .modeName = "TIFF",
    .postJobText = "(Rastoon PostJob) = \r\n",
    .contoneFile = "contone.enc",
    .libraryStem = "Rastoon",
    .format = OutputFormat::Tiff,
    .spotCommands = true,
    .nesting = true,
    .ignoreNullRaster = true,
};

} // namespace

const char* TiffColourModel(int32_t colourMode) {
    static constexpr const char* kModels[] = {"/DeviceGray", "/DeviceCMYK", "/DeviceRGB", "/DeviceCMYK"};
    // The range test keeps a damaged or negative mode from indexing outside the table.
    if (colourMode >= 0 && colourMode < 4)
        return kModels[colourMode];
    return "/DeviceCMYK";
}

TiffDevice::TiffDevice() : DeviceCore(kTiffTraits) {}

SpecificFields TiffDevice::Fields(DeviceJobSettings& record) const {
    TiffDeviceSettings& s = record.specific.tiff;
    SpecificFields f = CommonFields(s);
    NestingFields(s, f);
    return f;
}

void TiffDevice::WriteDeviceDefaults(DeviceJobSettings& record) {
    // Mode 2 is RGB with 24 bits, and compression 1 below selects LZW.
    record.colourMode = 2;
    TiffDeviceSettings& s = record.specific.tiff;
    s.outputNameSource = 0;
    CopyField(s.userFileName, "Output.TIFF");
    CopyField(s.outputFolder, "\\NRVL\\TIFFOut");
    s.compression = 1;
    s.renderingIntent = 0;
    s.makeComposite = 0;
    s.makeSeparations = 0;
    s.mirror = 0;
    s.negative = 0;
    s.viewFile = 0;
    CopyField(s.cmykSource, "None");
    CopyField(s.rgbSource, "None");
    s.nestingOn = 0;
    s.nestingOverride = 0;
    s.nestingMediaWidth = 0;
    s.nestingMediaHeight = 0;
    s.nestingPercent = 0;
}

std::string TiffDevice::OutputDeviceLine(const DeviceJobSettings& record, const std::string& pattern) {
    const int dpi = static_cast<int>(record.xResolution);
    const char* format = record.specific.tiff.compression == 1 ? "tifflzw" : "tiff";
    // The pattern lands inside a PostScript string, where an unescaped parenthesis in a file name
    // could end the string early.
    const std::string name = PsString(pattern);
    if (record.colourMode == 0)
        return Format("\n<</OutputDevice (fileband;roll;dpi=%d;bits=8;totalsize=%d;format=%s;"
                      "filename=%s)>> setpagedevice\n",
                      dpi, kTotalSize, format, name.c_str());
    // Mode 0 was handled above with 8 bits. Mode 2 gives 24 and every other value 32, so RGB at
    // 300 dpi with compression 1 reads dpi=300;bits=24;format=tifflzw.
    const int bits = record.colourMode == 2 ? 24 : 32;
    return Format("\n<</OutputDevice (fileband;roll;dpi=%d;bits=%d;totalsize=%d;format=%s;"
                  "filename=%s)>> setpagedevice\n",
                  dpi, bits, kTotalSize, format, name.c_str());
}

std::string TiffDevice::FirstSetupText(DeviceJobSettings& record) {
    NamingResult name;
    std::string text;
    if (BuildName(record, name)) {
        const std::string line = OutputDeviceLine(record, name.pattern);
        text = line;
        text += GateOpenLine();
        text += AppendNestingCode(record);
        // The line goes to the log as text, with the page number shown as 0: a name from the
        // job is never a format.
        HostText(3, FirstPageName(line));
    } else {
        // No name was settled, for instance because the user cancelled the prompt. The job is
        // flushed and no output device is set, but the rest of the text still follows.
        text = "flushjob\r\n";
        text += GateOpenLine();
        text += AppendNestingCode(record);
    }
    // Runs the calibration file only if userdict defines one, then erases the page so that its
    // marks do not reach the output.
    text += "\r\nuserdict /TWXXCalibFile known {(Running Calibration File: ) print TWXXCalibFile "
            "dup == run erasepage } if\r\n";
    // A job that uses the document's own settings must not have its page device locked.
    if (!record.useDocumentSettings) {
        const TiffDeviceSettings& s = record.specific.tiff;
        text += LockedPageDeviceText(TiffColourModel(record.colourMode), static_cast<int>(record.xResolution),
                                     static_cast<int>(record.yResolution), s.negative == 1, s.mirror == 1);
    }
    return text;
}

// Opens the file only if the job asked for it, no pass was started in this job and an output path
// was kept.
void TiffDevice::EndOfJob(DeviceJobSettings& record) {
    if (m_Job.specific.tiff.viewFile && !PassStartedThisJob() && !KeptOutputPath().empty())
        plat::ShellOpen(KeptOutputPath());
}

} // namespace quintrel::device
