// The device core as the plate code's services; see devplates.h.
#include "devplates.h"

#include "devicecore.h"
#include "devplat.h"
#include "qp/msgbox.h"
#include "spotdialogs.h"

namespace quintrel::device {

// Serves the plate code by forwarding logging, status, progress, strings and composite jobs to the
// device core, and by putting questions to the user itself. The hook returned here is one shared
// function, empty until set; once set, it answers in place of the built-in spot colour dialog.
AddSpotColorDialogFn& AddSpotColorDialogHook() {
    static AddSpotColorDialogFn hook;
    return hook;
}

void CorePlateServices::Log(int32_t level, std::string_view text) {
    m_Core.HostText(level, text);
}

void CorePlateServices::Status(int32_t code) {
    m_Core.HostStatus(code);
}

void CorePlateServices::Progress(int32_t percent) {
    m_Core.HostProgress(percent);
}

void CorePlateServices::ScanTrailer() {
    m_Core.HostScanComments(nullptr);
}

void CorePlateServices::ErrorBox(std::string_view text, std::string_view caption) {
    plat::MessageBox(0, text, caption, qp::MB_ICONERROR | qp::MB_SYSTEMMODAL);
}

bool CorePlateServices::AskYesNo(std::string_view text) {
    const std::string t(text);
    // Called directly because plat::MessageBox returns no answer, so the messageBox hook does not
    // see this question.
    return qp::MessageBoxA(0, t.c_str(), "Quintrel",
                           qp::MB_YESNO | qp::MB_ICONWARNING | qp::MB_SYSTEMMODAL) == qp::IDYES;
}

std::optional<SpotColorEntry> CorePlateServices::DefineSpotColor(std::string_view name) {
    if (const auto& dialog = AddSpotColorDialogHook())
        return dialog(name, SpotType::Cmyk);
    CAddSpotColorDialog dialog{std::string(name), SpotType::Cmyk};
    // Leaving the dialog by anything but OK defines no colour.
    if (dialog.DoModal() != qp::IDOK)
        return std::nullopt;
    return dialog.Entry();
}

std::string CorePlateServices::DeviceString(int id) {
    return m_Core.LoadDeviceString(id);
}

void CorePlateServices::JobFailed(std::string_view text) {
    // Counts towards Failures() until StartJob resets it.
    ++m_Failures;
    m_Core.HostText(1, text);
}

CompositeContext CorePlateServices::Context() {
    return m_Core.PlateContext();
}

bool CorePlateServices::QueueComposite(const std::string& windowsPath, bool separations) {
    return m_Core.QueueCompositeJob(windowsPath, separations);
}

} // namespace quintrel::device
