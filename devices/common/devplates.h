// The plate code of one device library, put together: the spot colour library, the composite
// job file, the composite writer, the plate engine and the separations collector, with the
// device core as their services.
#pragma once

#include "compositewriter.h"
#include "plateengine.h"
#include "plateservices.h"
#include "separationscollector.h"
#include "spotcolours.h"

namespace quintrel::device {

class DeviceCore;

struct PlateVariant {
    CompositeVariant composite;
    PlateLimits limits;
    // Logged at level 1 with the name when STCSTCLR finds no answer.
    const char* unknownSpotLog = nullptr;
};

class CorePlateServices final : public PlateServices {
public:
    explicit CorePlateServices(DeviceCore& core) : m_Core(core) {}
    void Log(int32_t level, std::string_view text) override;
    void Status(int32_t code) override;
    void Progress(int32_t percent) override;
    void ScanTrailer() override;
    void ErrorBox(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text) override;
    std::optional<SpotColorEntry> DefineSpotColor(std::string_view name) override;
    std::string DeviceString(int id) override;
    void JobFailed(std::string_view text) override;
    CompositeContext Context() override;
    bool QueueComposite(const std::string& windowsPath, bool separations) override;

    // Failures reported in the running job.
    int Failures() const { return m_Failures; }
    void StartJob() { m_Failures = 0; }

private:
    DeviceCore& m_Core;
    int m_Failures = 0;
};

struct DevicePlates {
    DevicePlates(DeviceCore& core, const char* deviceFolder, const PlateVariant& variant)
        : services(core), spots(deviceFolder), file(services, variant.composite), writer(services, file),
          engine(services, spots, writer, variant.limits), separations(services, file) {}
    CorePlateServices services;
    SpotColorLibrary spots;
    CompositeFile file;
    CompositeWriter writer;
    PlateEngine engine;
    SeparationsCollector separations;
};

} // namespace quintrel::device

#include <functional>

namespace quintrel::device {
// The Add Spot Color dialog as the plate engine opens it (name given, type CMYK); the user
// interface back end and the tests set it. Without one the question's Yes ends as Cancel.
using AddSpotColorDialogFn =
    std::function<std::optional<SpotColorEntry>(std::string_view name, SpotType type)>;
AddSpotColorDialogFn& AddSpotColorDialogHook();
} // namespace quintrel::device
