// Vellix's own part: the file line ("distsetfilename"), the distiller parameters, the font
// embedding lists and the distiller commands of the job.
#include "pdfdevice.h"

#include "devplat.h"
#include "pstext.h"
#include "qp/runtime.h"

#include <cstddef>

namespace quintrel::device {

namespace {

// Supplies the PDF part of a print job: default settings, job commands that change them, and the
// PostScript sent in the setup. The first setup text names the output file and sets the page
// device; the second sends the distiller parameters and then the font lists. That order matters,
// because the parameter block disables the ordinary setdistillerparams and the lists have to go
// round it. A pass started within the job gets neither block again, and jobs using the document's
// own settings skip the parameters but still get the lists.
constexpr int kResolutions[] = {72, 144, 288, 300, 600, 1200, 2400};

const DeviceTraits kPdfTraits{
    .identity = {"PDF File", "VELLIX", "VELLIX.INI", 1},
    .resolutions = kResolutions,
    .normalStartRequest = "@ZOBZAB",
    .modeName = "PDF",
    .postJobText = "(Vellix PostJob) = \r\n",
    .contoneFile = "contonepdf.enc",
    .libraryStem = "Vellix",
    .format = OutputFormat::Pdf,
    .spotCommands = false,
    .nesting = false,
    .ignoreNullRaster = false,
    .plates = {.composite = {.resolutionInEveryPage = true,
                             .memoryText = "OUT OF MEMORY",
                             .memoryCaption = "Quintrel PDF"},
               .limits = {.findLoads = false}},
};

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Job commands store any integer; values outside a list fall back to the field's default.
const char* JpegQualityName(int32_t quality) {
    switch (quality) {
    case 0:
        return "/JpegLoCompression";
    case 2:
        return "/JpegHiCompression";
    default:
        return "/JpegMedCompression";
    }
}

const char* TransferName(int32_t value) {
    switch (value) {
    case 0:
        return "/Remove";
    case 2:
        return "/Preserve";
    default:
        return "/Apply";
    }
}

// Distiller settings the job may send, each stored in one field of the PDF layout.
struct DistillerCommand {
    const char* name;
    // Counted from the start of PdfDeviceSettings; DeviceCommand writes an int32_t there, so a
    // listed field must have that type.
    std::size_t offset;
};
constexpr DistillerCommand kDistillerCommands[] = {
    {"ASCII85EncodePages", offsetof(PdfDeviceSettings, ascii85)},
    {"AutoRotatePages", offsetof(PdfDeviceSettings, autoRotate)},
    {"CompressPages", offsetof(PdfDeviceSettings, compressPages)},
    {"DoThumbnails", offsetof(PdfDeviceSettings, thumbnails)},
    {"PreserveHalftoneInfo", offsetof(PdfDeviceSettings, keepHalftone)},
    {"DeviceDependent", offsetof(PdfDeviceSettings, deviceDependentColour)},
    {"ConvertCMYKImagesToRGB", offsetof(PdfDeviceSettings, cmykImagesToRgb)},
    {"TransferFunctionInfo", offsetof(PdfDeviceSettings, transferFunctions)},
    {"UCRandBGInfo", offsetof(PdfDeviceSettings, undercolourRemoval)},
    {"Downsample", offsetof(PdfDeviceSettings, downsampling)},
    {"DownsampleRes", offsetof(PdfDeviceSettings, downsamplingResolution)},
    {"EncodeImages", offsetof(PdfDeviceSettings, imageCompression)},
    {"JPegRatio", offsetof(PdfDeviceSettings, jpegQuality)},
    {"PreserveOPIComments", offsetof(PdfDeviceSettings, opiComments)},
    {"PreserveOverprintSettings", offsetof(PdfDeviceSettings, overprint)},
    {"SubsetFonts", offsetof(PdfDeviceSettings, subsetFonts)},
    {"EmbedAllFonts", offsetof(PdfDeviceSettings, embedAllFonts)},
};

} // namespace

PdfDevice::PdfDevice() : DeviceCore(kPdfTraits) {}

void PdfDevice::CompositeJobSettings(DeviceJobSettings& copy, bool separations) {
    // The base goes first so that the two values below have the last word.
    DeviceCore::CompositeJobSettings(copy, separations);
    // The composite pages are images: pages and images compressed.
    copy.specific.pdf.compressPages = 1;
    // In DistillerParameters 1 selects DCT for colour and gray images, and the copy's jpegQuality
    // still picks the colour dictionary.
    copy.specific.pdf.imageCompression = 1;
}

SpecificFields PdfDevice::Fields(DeviceJobSettings& record) const {
    PdfDeviceSettings& s = record.specific.pdf;
    SpecificFields f = CommonFields(s);
    return f;
}

void PdfDevice::WriteDeviceDefaults(DeviceJobSettings& record) {
    record.colourMode = 3;
    PdfDeviceSettings& s = record.specific.pdf;
    s.outputNameSource = 0;
    CopyField(s.userFileName, "Output.PDF");
    CopyField(s.outputFolder, "\\NRVL\\PDFOut");
    s.thumbnails = 0;
    s.ascii85 = 0;
    s.autoRotate = 0;
    s.compressPages = 0;
    s.keepHalftone = 1;
    s.deviceDependentColour = 0;
    s.cmykImagesToRgb = 0;
    // The resolution of 0 below has no effect while downsampling is off; the Images page raises it
    // to 72 once downsampling is chosen there.
    s.downsampling = 0;
    s.downsamplingResolution = 0;
    s.imageCompression = 0;
    // Low quality, which matters only once image compression is set to JPEG.
    s.jpegQuality = 0;
    // Stands for /Apply; 0 would remove the transfer functions and 2 preserve them.
    s.transferFunctions = 1;
    s.undercolourRemoval = 0;
    s.opiComments = 0;
    s.overprint = 0;
    s.ccittMono = 0;
    s.renderingIntent = 0;
    s.makeComposite = 0;
    s.makeSeparations = 0;
    s.mirror = 0;
    s.negative = 0;
    s.embedAllFonts = 0;
    s.subsetFonts = 0;
    s.viewFile = 0;
    CopyField(s.cmykSource, "None");
    CopyField(s.rgbSource, "None");
}

// Builds one PostScript dictionary from the settings, hands it to setdistillerparams and then
// redefines that name. Numbers outside the known choices still give valid names, since each choice
// has a fallback.
std::string PdfDevice::DistillerParameters(const PdfDeviceSettings& s) {
    std::string t = "\r\n<< ";
    t += Format("\r\n/DoThumbnails %s", TrueFalse(s.thumbnails != 0));
    if (s.thumbnails == 1)
        t += Format("\r\n/MonoThumbnails %s", TrueFalse(true));
    t += Format("\r\n/ASCII85EncodePages %s", TrueFalse(s.ascii85 != 0));
    t += Format("\r\n/AutoRotatePages %s", TrueFalse(s.autoRotate != 0));
    t += Format("\r\n/CompressPages %s", TrueFalse(s.compressPages != 0));
    t += Format("\r\n/UseFlateCompression %s", TrueFalse(s.compressPages != 0));
    t += Format("\r\n/PreserveHalftoneInfo %s", TrueFalse(s.keepHalftone != 0));
    t += Format("\r\n/ColorConversionStrategy %s",
                s.deviceDependentColour ? "/UseDeviceDependentColor" : "/LeaveColorUnchanged");
    t += Format("\r\n/ConvertCMYKImagesToRGB %s", TrueFalse(s.cmykImagesToRgb != 0));
    // Writes the same pair of keys for colour, gray and mono images. With downsampling 2 and
    // resolution 150 the colour line reads "/DownsampleColorImages true /ColorImageDownsampleType
    // /Average", followed by "/ColorImageResolution 150". A resolution of 1 or less is left out,
    // so the distiller's current one stays in force.
    if (s.downsampling) {
        const char* type = s.downsampling == 2 ? "/Average" : "/Subsample";
        for (const char* kind : {"Color", "Gray", "Mono"}) {
            t += Format("\r\n/Downsample%sImages true /%sImageDownsampleType %s", kind, kind, type);
            if (s.downsamplingResolution > 1)
                t += Format("\r\n/%sImageResolution %d", kind, s.downsamplingResolution);
        }
    }
    if (s.imageCompression) {
        // Only 2 means Flate; any other nonzero value is treated as JPEG.
        const bool flate = s.imageCompression == 2;
        const char* filter = flate ? "/FlateEncode" : "/DCTEncode";
        t += Format("\r\n/EncodeColorImages true\r\n/ColorImageFilter %s", filter);
        // Each filter has its own companion key: Flate gets a predictor, DCT a ready-made
        // dictionary looked up by quality name.
        if (flate)
            t += "\r\n/ColorImagePredictor true";
        else
            t += Format("\r\n/ColorImageDict systemdict /distillerstuff get %s get",
                        JpegQualityName(s.jpegQuality));
        t += Format("\r\n/EncodeGrayImages true /GrayImageFilter %s", filter);
        if (!flate)
            t += "\r\n/GrayImageDict systemdict /distillerstuff get /JpegHiCompression get";
        // DCT is no filter for 1-bit images: mono images are Flate-compressed instead.
        if (!s.ccittMono)
            t += "\r\n/EncodeMonoImages true /MonoImageFilter /FlateEncode";
    } else {
        t += "\r\n/EncodeColorImages false";
        t += "\r\n/EncodeGrayImages false";
        t += "\r\n/EncodeMonoImages false";
    }
    if (s.ccittMono)
        t += "\r\n/EncodeMonoImages true /MonoImageFilter /CCITTFaxEncode";
    t += Format("\r\n/SubsetFonts %s", TrueFalse(s.subsetFonts != 0));
    t += Format("\r\n/EmbedAllFonts %s", TrueFalse(s.embedAllFonts != 0));
    t += Format("\r\n/TransferFunctionInfo %s", TransferName(s.transferFunctions));
    // This switch and the next two count only 1 as on, unlike the nonzero tests above: a job
    // command storing 2 gives false here but true for SubsetFonts.
    t += Format("\r\n/PreserveOPIComments %s", TrueFalse(s.opiComments == 1));
    t += Format("\r\n/UCRandBGInfo %s", s.undercolourRemoval == 1 ? "/Preserve" : "/Remove");
    t += Format("\r\n/PreserveOverprintSettings %s", TrueFalse(s.overprint == 1));
    t += "\r\n>> setdistillerparams\r\n";
    // From here on a setdistillerparams in the job just pops its argument, so the document cannot
    // override the values set above. It must follow the real call, which would otherwise be
    // swallowed too.
    t += "\r\n/setdistillerparams {pop} bind def\r\n";
    return t;
}

std::string PdfDevice::FirstSetupText(DeviceJobSettings& record) {
    NamingResult name;
    std::string text;
    // Without a usable output name the job is told to flush itself instead of setting a file name.
    if (BuildName(record, name))
        text = Format("\r\n(%s) distsetfilename\r\n", PsString(name.pattern).c_str());
    else
        text = "flushjob\r\n";
    // Runs a calibration file only if userdict holds its name; the name is printed first, and
    // erasepage then clears whatever the file painted.
    text += "\r\nuserdict /TWXXCalibFile known {(Running Calibration File: ) print TWXXCalibFile "
            "dup == run erasepage } if\r\n";
    if (!record.useDocumentSettings) {
        const PdfDeviceSettings& s = record.specific.pdf;
        // An RGB job, too, is distilled from CMYK.
        text += GateOpenLine();
        // Colour mode 0 gives gray and all other modes CMYK. Negative and mirror count as on only
        // at exactly 1.
        text += LockedPageDeviceText(record.colourMode == 0 ? "/DeviceGray" : "/DeviceCMYK",
                                     static_cast<int>(record.xResolution),
                                     static_cast<int>(record.yResolution), s.negative == 1, s.mirror == 1);
    }
    return text;
}

std::string PdfDevice::SecondSetupText(DeviceJobSettings& record) {
    // Asked once and used twice: a pass started by this job repeats neither the parameters nor the
    // font lists.
    const bool pass = PassStartedThisJob();
    std::string text;
    if (!record.useDocumentSettings) {
        text += GateOpenLine();
        text += DocumentColourSetup(record, false);
        // Has to come before the font lists below, which are written for the state this block
        // leaves behind.
        if (!pass)
            text += DistillerParameters(record.specific.pdf);
        text += GateCloseLine();
    }
    text += PageSizeLine();
    if (!pass) {
        // The lists are set through the interpreter's own operator: the job's setdistillerparams
        // has just been made to ignore its argument.
        bool open = false;
        for (const char* list : {"ALWAYS", "NEVER"}) {
            const std::string file = Format("VELLIX\\DEFAULT%sEMBED.FLS", list);
            // A missing list is skipped, because running an absent file would raise a PostScript
            // error in the job.
            if (!plat::CanOpenForRead(file))
                continue;
            // The dictionary is opened at the first list found, so with neither file present
            // nothing is sent.
            if (!open)
                text += "\r\n<< ";
            open = true;
            // A list file holds a key and an array, such as "/NeverEmbed [ /Arial ]", so running
            // it between the dictionary marks leaves exactly one entry. The doubled percent signs
            // are Format's escape and come out as %os%, the PostScript file device; its path takes
            // a forward slash.
            text += Format("\r\n(%%os%%VELLIX/DEFAULT%sEMBED.FLS) run", list);
        }
        // Fetching the operator from systemdict bypasses the redefinition, which bind def placed
        // in another dictionary.
        if (open)
            text += "\r\n>> systemdict /setdistillerparams get exec\r\n";
    }
    return text;
}

int32_t PdfDevice::DeviceCommand(std::string_view name, std::string_view value, char* out, int32_t* outLength,
                                 DeviceJobSettings& record, bool& known) {
    // Names match without regard to case. A match stores the number unchecked, answers with two
    // spaces and returns 1; the code that reads the fields deals with values outside a list. An
    // unmatched name leaves the record alone and returns 0 with known false.
    for (const DistillerCommand& command : kDistillerCommands) {
        if (!qp::EqualNoCase(name, command.name))
            continue;
        known = true;
        // The offsets count from the PDF layout, so this relies on that layout starting at the
        // first byte of raw.
        auto* field = reinterpret_cast<int32_t*>(record.specific.raw + command.offset);
        *field = ParseInt(value);
        CopyOut(out, outLength, "  ");
        return 1;
    }
    known = false;
    return 0;
}

void PdfDevice::EndOfJob(DeviceJobSettings& record) {
    // The record gets the resolution of the job held by the device, and the view switch is
    // likewise read from there rather than from the record.
    record.xResolution = m_Job.xResolution;
    record.yResolution = m_Job.yResolution;
    // The file is opened only when viewing is on, no pass was started by this job and an output
    // path was kept.
    if (m_Job.specific.pdf.viewFile && !PassStartedThisJob() && !KeptOutputPath().empty())
        plat::ShellOpen(KeptOutputPath());
}

// Works on its own copy of the text: mode 1 strips trailing line ends, mode 2 turns bars into CR,
// and other modes return it unchanged.
std::string PdfDevice::FontListText(std::string text, int mode) {
    if (mode == 1) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
    } else if (mode == 2) {
        // Starts at the second character, so a leading bar survives: "|A|B" becomes "|A", CR, "B".
        // An empty text skips the loop.
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i] == '|')
                text[i] = '\r';
    }
    return text;
}

} // namespace quintrel::device
