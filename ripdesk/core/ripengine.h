// The RIP engine: the job monitor thread picks the next job and asks for interpreter loads and
// starts; the interpreter thread carries out the numbered mailbox commands and so makes every
// interpreter call except the interrupt. Job data reach the interpreter in 32768-byte chunks
// through one preallocated feed buffer.
#pragma once

#include "jaws_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ripdesk {

struct QueueEntry;
struct QueueJob;
struct DscFilter;

constexpr std::size_t kFeedBufferSize = 32768;

enum InterpreterCommand : uint32_t {
    kCmdLoad = 0,
    kCmdStart = 1,
    kCmdRun = 2,
    kCmdFeed = 3,
};

// The job the engine runs, null between jobs (tests set one to drive single steps).
QueueJob* CurrentJob();
void SetCurrentJob(QueueJob* job);
bool CancelRequested(); // the running job is being cancelled
// A device's error in the running job: the job ends Failed, and the console shows the text.
void NoteDeviceError(std::string_view text);
bool JobAborted(); // a device asked for an interpreter restart: the job is put back

// View's first show: clear the state and allocate the feed buffer (false: out of memory).
bool ResetEngineState();
void StartRip(); // bind the default device, start the interpreter and monitor threads
// Shut-down: stop the monitor, interrupt a running job, finish and unload the interpreter on
// the interpreter thread, stop and join it. Returns when no engine thread is left.
void StopRip();

// Hold gate: while held the monitor starts no job, the interpreter thread waits at its
// mailbox poll, and a job being fed waits before its next chunk and its next band (used
// while a modal file dialog is open). The waits hold no queue, mailbox or messages lock.
void HoldEngine(bool hold);
bool EngineHeld();

void PostInterpreterCommand(uint32_t command, const char* argument);
void CancelJob(); // Cancel buttons
// Asks the job monitor for a pass now (a job was queued, the engine became idle); its
// periodic pass goes on regardless.
void WakeJobMonitor();
extern "C" int32_t RestartJobInput(const char* text); // host callback kind 4

// Engine steps (the interpreter thread runs them; tests drive them directly).
int RunJob();
void FeedJobFile();
void SendJobData(bool clear);
void EndJob();
void FinishCancelledJob();
int32_t OutputBand(const RenderPageInfo* page, RenderBandInfo* band, int32_t flag);
bool MonitorPass();     // one pass of the job monitor; true when it posted a command
bool InterpreterPass(); // one mailbox poll; true when it ran a command

// Interpreter callbacks.
extern "C" {
void InterpreterTextOut(const char* text, int32_t length);
void InterpreterTextOut2(const char* text, int32_t length);
void InterpreterBandReady(int32_t firstLine, int32_t endLine, void* raster);
int32_t InterpreterExternalOperator(int32_t context, const char* text, int32_t length, char* out,
                                    int32_t* outLength, struct DeviceJobSettings* settings);
void InterpreterPageGeometry(const RenderPageInfo* page, const RenderBandInfo* band);
}

// Polling periods (tests shorten them).
struct EngineTiming {
    int monitorMs = 1000;
    int interpreterMs = 100;
};
EngineTiming& Timing();

} // namespace ripdesk
