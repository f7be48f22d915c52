// The option button: a plug-in of the printer model, named under the "SMOption" key, gives its
// text; pressed, it gets the printer's names and the status values that the communication
// process published for the printer's port, each text at most 256 bytes.
#include "ids.h"
#include "monitor.h"

#include "statusmon/names.h"

#include "qp/registry.h"

#include <array>
#include <cstdlib>

namespace statora {

using namespace qp;

namespace {

constexpr const char* kOptionKey = "SOFTWARE\\Mervan\\SMOption\\PrinterDevice\\";
constexpr unsigned kStrOptionNumber = 196;
constexpr std::size_t kMaxText = 255;
constexpr const char* kStatusValues[] = {"DWS", "DOC", "DSC", "DBS", "DJS", "CHD", "LVR",
                                         "CIR", "TNK", "PID", "SPS", "OPT", "AED", "CTK"};
constexpr std::size_t kFixedValues = 5; // printer, model, none, port, device ID
static_assert(kFixedValues + std::size(kStatusValues) == OPTION_VALUE_COUNT);

// Keeps at most 255 bytes, so that a text and its terminating zero fit in 256: a 300-byte document
// name loses its last 45 bytes.
std::string Cut(std::string text) {
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    return text;
}

} // namespace

void Monitor::FreeOptionPlugin() {
    if (m_Option)
        FreeLibrary(m_Option);
    m_Option = nullptr;
    m_OptionText.clear();
}

// Drops the previous plug-in first, so that m_Option and m_OptionText belong to the same library.
// On failure both end up empty, and RefreshPage hides the option button when the text is empty.
bool Monitor::LoadOptionPlugin(const std::string& model) {
    FreeOptionPlugin();
    const std::string path = RegReadString(HKEY_LOCAL_MACHINE, std::string(kOptionKey) + model, "Path");
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    m_Option = LoadLibraryA(path.c_str());
    const auto getText =
        m_Option ? GetProc<GetOptionButtonTextAFn>(m_Option, "GetOptionButtonTextA") : nullptr;
    char text[STATUS_TEXT_FIELD] = {};
    const auto number = static_cast<std::uint32_t>(std::atoi(Res(kStrOptionNumber).c_str()));
    if (!getText || !getText(number, text, sizeof text)) {
        FreeOptionPlugin();
        return false;
    }
    // The plug-in may fill the whole buffer without ending it, so the last byte is forced to zero
    // before the text is read as a C string.
    text[sizeof text - 1] = 0;
    m_OptionText = text;
    return true;
}

void Monitor::ExecuteOption(HWND button) {
    if (!m_Option || !m_Current)
        return;
    const MonitoredPrinter& p = *m_Current;
    std::array<std::string, OPTION_VALUE_COUNT> texts;
    texts[0] = Cut(p.printer);
    texts[1] = Cut(p.model);
    texts[3] = Cut(p.port);
    const std::string statusKey = statusmon::PrinterStatusKey();
    // The value named after the model under the status key gives the name that PrinterKeyPath
    // needs. Without it no status values are read.
    const std::string modelKey = Cut(RegReadString(HKEY_LOCAL_MACHINE, statusKey, p.model));
    const std::string lmPort = p.lmPort.empty() ? p.port : p.lmPort;
    // Cuts the port at its first colon, so "LPT1:" becomes "LPT1"; a name without a colon is kept
    // whole.
    const std::string portPart = lmPort.substr(0, lmPort.find(':'));
    const auto portKey = statusmon::PortKeyPath(portPart);
    // Both port flags must be nonzero before anything published for the port is read. Otherwise
    // entries 4 to 18 stay empty.
    if (portKey && RegReadDword(HKEY_LOCAL_MACHINE, *portKey, "PortMonitoring", 0) != 0 &&
        RegReadDword(HKEY_LOCAL_MACHINE, *portKey, "PortConnection", 0) != 0) {
        texts[4] = Cut(RegReadString(HKEY_LOCAL_MACHINE, *portKey, "Device ID"));
        const auto printerKey =
            modelKey.empty() ? std::nullopt : statusmon::PrinterKeyPath(portPart, modelKey);
        if (printerKey && RegReadDword(HKEY_LOCAL_MACHINE, *printerKey, "Monitoring", 0) == 1)
            for (std::size_t i = 0; i < std::size(kStatusValues); ++i)
                texts[kFixedValues + i] =
                    Cut(RegReadString(HKEY_LOCAL_MACHINE, *printerKey, kStatusValues[i]));
    }
    // These pointers lead into `texts`, which must not change or go away before the plug-in
    // returns. Empty texts are passed as null, so the plug-in sees a missing value and an empty
    // one alike.
    std::array<const char*, OPTION_VALUE_COUNT> values{};
    for (std::size_t i = 0; i < texts.size(); ++i)
        values[i] = texts[i].empty() ? nullptr : texts[i].c_str();
    const OptionButtonInfo info{OPTION_INFO_SIZE,
                                static_cast<std::uint16_t>(std::atoi(Res(kStrOptionNumber).c_str())),
                                0,
                                values.data(),
                                OPTION_VALUE_COUNT,
                                OPTION_INFO_FLAGS};
    // The plug-in gets the address of local data, which is valid for the length of this call.
    if (const auto execute = GetProc<ExecuteOptionButtonAFn>(m_Option, "ExecuteOptionButtonA"))
        execute(button, &info, 0);
}

} // namespace statora
