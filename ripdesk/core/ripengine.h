// The RIP engine: the job monitor thread picks the next job and asks for interpreter loads and
// starts; the interpreter thread carries out the numbered mailbox commands and so makes every
// interpreter call except the interrupt. Job data reach the interpreter in 32768-byte chunks
// through one preallocated feed buffer.
#pragma once

#include "jaws_api.h"

#include <atomic>
#include <cstdint>
#include <string>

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

struct EngineState {
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> cancelRequested{0};
    std::atomic<int32_t> state{0}; // RipState
    std::atomic<int32_t> progress{0};
    uint64_t bytesSent = 0;
    int32_t pageLines = 0;
    uint32_t feedFill = 0;
    int64_t jobSize = 0;
    std::atomic<int32_t> pageCounter{0};
    char* feedBuffer = nullptr; // kFeedBufferSize bytes
    int32_t pdfStartPending = 0;
    DscFilter* commentFilter = nullptr;
    int32_t deviceHasParser = 0;
    std::atomic<QueueJob*> currentJob{nullptr};
    int32_t stateBeforeRendering = 0;
    int32_t loadPosted = 0;
    std::atomic<int32_t> abort{0};
    std::atomic<int32_t> inputEnded{0};
    int32_t restartInterpreter = 0;
};
EngineState& Engine();

// View's first show: clear the state and allocate the feed buffer (false: out of memory).
bool ResetEngineState();
void StartRip(); // bind the default device, start the interpreter and monitor threads
// Shut-down: stop the monitor, interrupt a running job, finish and unload the interpreter on
// the interpreter thread, stop and join it. Returns when no engine thread is left.
void StopRip();

// Hold gate: while held the monitor starts no job and the interpreter thread waits at its
// mailbox poll (used while a modal file dialog is open).
void HoldEngine(bool hold);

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

// PostScript string body of a path: "\" becomes "/" and "(", ")" and "\" are escaped, so a
// file name can never end the string.
std::string PostScriptPathString(const char* path);

// Polling periods (tests shorten them).
struct EngineTiming {
    int monitorMs = 1000;
    int interpreterMs = 100;
};
EngineTiming& Timing();
