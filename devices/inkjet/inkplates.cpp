// The printer device's plate variant; see inkplates.h.
#include "inkplates.h"

namespace quintrel::inkjet {

namespace {

// The band device with room for a whole composite page's planes.
constexpr const char* kBandDeviceLine =
    "\n<</OutputDevice(prband;roll;bits=32;totalsize=24000000;dpi=600)>>setpagedevice\n";

constexpr const char* kSpotLayerColourSpace = "[ /CIEBasedABC << \n"
                                              "\t\t\t\t\t/WhitePoint [ 0.9637 1.0000 0.8241 ] \n"
                                              "\t\t\t\t\t/DecodeABC [ {} bind  {} bind  {} bind ] \n"
                                              "\t\t\t\t\t/MatrixABC [ 1.4 0.0000 0.0000 0.0000 1.4 0.0000 "
                                              "0.0000 0.0000 1.4 ] \n"
                                              "\t\t\t\t\t/RangeLMN [ 0.0 1.4 0.0 1.4 0.0 1.4 ] \n"
                                              "\t\t\t\t\t>> ]setcolorspace \n";

// The CMYK image's colour space is the job's DEFG file, the model's default for "Default", and
// the device's own CMYK for "None" or a file the interpreter does not know.
constexpr const char* kCmykColourSpace =
    "forcecalibratedrgbdict begin\n"
    "OrvidDeviceInfoDict /OrvidDEFGFile get\n"
    "(OrvidDEFGFile: )print dup = \n"
    "dup (Default) eq { OrvidDeviceInfoDict /DefaultOrvidDEFGFile get exch pop dup (Default DEFG: ) print == "
    "} if\n"
    "dup (None) ne {\t{cvn /ColorSpace findresource} stopped {(%[DEFG Resource NOT Found]%) =}{(%[DEFG "
    "Resource Found]%) = setcolorspace currentcolorspace\t/DefaultCMYK exch /ColorSpace defineresource "
    "pop}ifelse} if\n";

} // namespace

device::PlateVariant InkhavenPlateVariant() {
    return {
        .composite =
            {
                .resolutionInEveryPage = false,
                .memoryText = "OUT OF MEMORY",
                .memoryCaption = "Quintrel 2000",
                .outputDeviceLine = kBandDeviceLine,
                .spotColourSpace = kSpotLayerColourSpace,
                .cmykColourSpace = kCmykColourSpace,
                .jobTrailer = "\r\n\r\n%%EOF\r\n",
                .openErrorFormat = "Error %d opening %s",
            },
        .limits =
            {
                .maxPlates = 20,
                .maxBands = 1000,
                .questionId = 36,
                .findLoads = true,
                .newCustomColourLog = "Spot Color: %s not in database\r\n",
            },
        .unknownSpotLog = "WARNING: %s not found in internal table\n",
    };
}

} // namespace quintrel::inkjet
