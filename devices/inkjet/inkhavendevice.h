// Inkhaven: the printer device. One library offers five devices, one per printer model; the
// interpreter renders each page into 32-bit CMYK bands, which the device corrects (ink curves,
// black replacement) and draws into a printer DC of the maker's installed driver, one print
// document per page (bandout.h).
//
// The device shares the file devices' core for its identity, callbacks, messages, command gate,
// nesting and language library, and brings its own export bodies where the printer differs: the
// two-call set-up with its document-settings restart, its command table with one seen-flag per
// settable command, the end-of-set-up defaults, the page fitting against the paper table and the
// band dispatch. Those exports hide the core's of the same name; the library's exports.cpp calls
// this class, never the core directly.
#pragma once

#include "bandout.h"
#include "devicecore.h"
#include "gdijob.h"
#include "inkcurves.h"
#include "medialist.h"

#include <cstdint>
#include <string>

namespace quintrel::inkjet {

// The job settings the device keeps a seen-flag for: each is cleared at every set-up call and
// set by the job's command for it; the end of set-up fills in what a document job did not send.
enum SeenCommand : uint32_t {
    SEEN_MEDIA = 1u << 0,
    SEEN_COLOUR_MODE = 1u << 1,
    SEEN_SCREENING = 1u << 2,
    SEEN_QUALITY = 1u << 3,
    SEEN_INTENT = 1u << 4,
    SEEN_COMPOSITE = 1u << 5,
    SEEN_SEPARATIONS = 1u << 6,
    SEEN_MIRROR = 1u << 7,
    SEEN_NEGATIVE = 1u << 8,
    SEEN_CMYK_SOURCE = 1u << 9,
    SEEN_RGB_SOURCE = 1u << 10,
    SEEN_PURE_BLACKS = 1u << 11,
    SEEN_PAPER_TRAY = 1u << 12,
    SEEN_SPOT_COLOURS = 1u << 13,
    SEEN_OUTPUT_PROFILE = 1u << 14,
};

class InkhavenDevice final : public device::DeviceCore {
public:
    explicit InkhavenDevice(PrintCalls& calls);

    // ---- the exports that differ from the core -----------------------------------------------
    int32_t SelectPrinterNum(int32_t number);
    int32_t ReceiveHandle(int32_t kind, void* value);
    DeviceJobSettings* ReceiveCAptr(DeviceJobSettings* record);
    int32_t JobInfo(const char* text, int32_t length);
    int32_t PrinterPrePrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t PrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t PrinterPostJob(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* record);
    int32_t ParserFunc(int32_t event, char* argument);
    int32_t AdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin, float* bottomMargin,
                       float* xOffset, float* yOffset);
    int32_t AdjustRes(float* xOut, float* yOut, float xRequested, float yRequested);
    int32_t Renderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t cancelled);
    int32_t GetPorts(PortNode** first);

    // Queued through the insert-job callback, under the job number the settings carry.
    bool QueueCompositeJob(const std::string& windowsPath, bool separations) override;

protected:
    device::SpecificFields Fields(DeviceJobSettings& record) const override;
    void WriteDeviceDefaults(DeviceJobSettings& record) override;
    // The full set-up of a first call: the page device locked to the job's colour model,
    // resolution, negative and mirror.
    std::string FirstSetupText(DeviceJobSettings& record) override;
    // The full set-up of a second call: the job's colour, quality and media settings.
    std::string SecondSetupText(DeviceJobSettings& record) override;
    int32_t DispatchCommand(std::string_view name, std::string_view value, char* out, int32_t* outLength,
                            DeviceJobSettings& record, bool& known, bool& changed) override;
    void ShowSetupSheet(DeviceJobSettings& record) override;

private:
    const char* ModelFolder() const;
    std::string EndOfSetupDefaults();
    PrintPage PageSettings();
    bool DocumentRestartPending(const DeviceJobSettings& record) const {
        return !m_DocumentRestartDone && record.useDocumentSettings;
    }

    int m_Model = 0;
    DeviceJobSettings* m_Running = nullptr; // the console's record of the running job
    HostInsertJobFn m_InsertJob = nullptr;  // queues the composite job
    std::string m_DocumentName;             // the print document's name: the job title and page
    bool m_DocumentRestartDone = false;
    bool m_SecondCallPending = false;
    uint32_t m_Seen = 0; // SeenCommand bits
    // The page accepted last, in points: the paper the DEVMODE is prepared for.
    float m_PageWidth = 0;
    float m_PageHeight = 0;
    // No plate comment in a Make Composite job: the rest of the job makes no output.
    bool m_NoSeparations = false;
    // A Make Composite job's bands went to the plate engine: its end finishes the composite file.
    bool m_PlatesSeen = false;

    MediaList m_Media;
    InkCurves m_Curves;
    BandOutput m_Bands;
};

} // namespace quintrel::inkjet
