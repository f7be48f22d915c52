// Calibration entries and the curve editor's start (see configurejob.h). Apart from the
// dialog so that the naming rules link without any window code.
#include "configurejob.h"

#include "qp/trace.h"

#include <cstdio>
#include <mutex>

namespace ripdesk {

namespace {

std::mutex g_StarterMutex;
CurveEditorStarter g_Starter;

void CopyField(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

} // namespace

bool CalibrationOn(const DeviceJobSettings& settings) {
    return settings.calibration[0] == '^';
}

bool SetCalibrationFile(DeviceJobSettings& settings, const std::string& deviceFolder,
                        const std::string& file) {
    const std::string entry = "^" + deviceFolder + "\\" + file;
    if (entry.size() >= sizeof settings.calibration) {
        // A cut path would silently name a file that does not exist: leave calibration off.
        SetCalibrationOff(settings);
        qp::OutputDebugStringA(("Calibration path too long: " + entry + "\n").c_str());
        return false;
    }
    CopyField(settings.calibration, sizeof settings.calibration, entry);
    return true;
}

void SetCalibrationOff(DeviceJobSettings& settings) {
    settings.calibration[0] = '*';
    settings.calibration[sizeof settings.calibration - 1] = '\0';
}

void SetCurveEditorStarter(CurveEditorStarter starter) {
    std::lock_guard lock(g_StarterMutex);
    g_Starter = std::move(starter);
}

void StartCurveEditor(const DeviceJobSettings& settings) {
    const std::string path(settings.calibration[0] ? settings.calibration + 1 : "");
    const std::vector<std::string> argv = {"TONVEX.EXE", path};
    {
        std::lock_guard lock(g_StarterMutex);
        if (g_Starter) {
            g_Starter(argv);
            return;
        }
    }
    RunCurveEditor(argv);
}

} // namespace ripdesk
