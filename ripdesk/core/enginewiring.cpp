// The core's wiring; see enginewiring.h.
#include "enginewiring.h"

#include "commentfilter.h"
#include "devicehost.h"
#include "jawssupp.h"
#include "jobqueue.h"
#include "ripengine.h"
#include "ripstatus.h"
#include "settings.h"

#include <mutex>
#include <string>

namespace ripdesk {

namespace {

// The running job under the queue lock (it is not removed meanwhile); false when none runs.
template <typename Read> bool WithRunningJob(Read read) {
    // Without a queue the lock stays unowned and the current job is still looked up. With one, the
    // lock lives until the function returns, so it covers the lookup and the whole call of read.
    JobQueue* queue = GlobalQueue();
    std::unique_lock<std::recursive_mutex> lock;
    if (queue)
        lock = std::unique_lock(queue->Lock());
    QueueJob* job = CurrentJob();
    if (!job)
        return false;
    read(*job);
    return true;
}

void ConnectInterpreterHost() {
    SetInterpreterHostRoutes({
        .textOut = InterpreterTextOut,
        .textOut2 = InterpreterTextOut2,
        .bandReady = InterpreterBandReady,
        .externalOperator = InterpreterExternalOperator,
        .pageGeometry = InterpreterPageGeometry,
        .adjustPage = HostAdjustPage,
        .adjustRes = HostAdjustRes,
        .ready = WakeJobMonitor,
    });
}

int32_t ScanComments(const char* path) {
    std::string file = path ? path : "";
    // Only the copy of the spool path is made under the queue lock; the scan below runs after its
    // release, so it does not hold up the queue. A null path with no job running gives 0.
    if (!path && !WithRunningJob([&](const QueueJob& job) { file = job.spoolPath; }))
        return 0;
    return ScanJobComments(file.c_str());
}

void ConnectDeviceHost() {
    // Designated initialisers have to keep the member order of DeviceHostRoutes, so a new route
    // goes at the place it has there.
    SetDeviceHostRoutes({
        .setStatus = SetDeviceStatus,
        .restart = [](const char* text) { RestartJobInput(text); },
        .progress = SetJobProgress,
        .scanComments = ScanComments,
        .queueFile = QueueFileJob,
        .insertJob = [](const char* path, int32_t source, DeviceJobSettings* settings,
                        int32_t number) { return InsertJob(path, source, settings, number); },
        .jobAborted = JobAborted,
        .deviceError = NoteDeviceError,
    });
}

} // namespace

void ConnectEngine() {
    ConnectInterpreterHost();
    ConnectDeviceHost();
    SetSettingsDeviceRoutes({
        .scanDevices = [] { ScanDeviceLibraries(); },
        .resolveDevice =
            [](DeviceJobSettings& settings, const char* settingName) {
                // The entry slot is filled first, so the load receives settings that already point
                // at their device entry.
                SetDeviceEntry(settings);
                LoadDeviceSpecificSettings(&settings, settingName);
            },
    });
    SetQueueEngineHooks({WakeJobMonitor, [] { return static_cast<const QueueEntry*>(CurrentJob()); }});
    // Title and media are copied inside the queue lock; with no running job the status is left
    // untouched and the result is false.
    SetStatusJobSource([](StatusJob& status) {
        return WithRunningJob([&](const QueueJob& job) {
            status.title = job.title;
            status.media = job.settings.media;
        });
    });
}

} // namespace ripdesk
