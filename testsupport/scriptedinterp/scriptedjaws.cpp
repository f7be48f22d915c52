// ScriptedJaws.so: an interpreter library with the seven entries of jawsnt.so that
// makes exactly the callbacks a script asks for. For the console's tests.
//
// The script is read at every postscript_dll_startup from the file named by
// QUINTREL_SCRIPTED_JAWS, or taken from QUINTREL_SCRIPTED_JAWS_TEXT (where "|"
// also ends a line). Without either, the library answers every entry with 0 and
// makes no callback. When QUINTREL_SCRIPTED_JAWS_LOG names a file, every entry
// call is appended to it as one line: "callbacks", "startup <name>",
// "input <length>", "eof", "interrupt", "banner <on>", "finish".
//
// Format: sections, each a header line and command lines; "#" starts a comment line.
//   [startup]          run inside postscript_dll_startup
//   [job]              run inside the first postscript_dll_input of every job
//   [job N]            ... of the N-th job only (1 is the first)
//   [input TEXT]       run inside every postscript_dll_input whose data contains TEXT
//   [eof]              run inside every postscript_dll_eof that ends a job
// Commands:
//   text TEXT          callback 1 with TEXT ("\n" in TEXT is a line end)
//   text2 TEXT         callback 2 with TEXT
//   page W H BPL ORG PLANE [PLATE...]
//                      the page record for the following bands: pixels per line W,
//                      page height H, bytes per line BPL, colour organisation ORG,
//                      plane mode PLANE, plate names (planar)
//   bands N LINES [BYTE]
//                      N bands of LINES lines each (the last one clipped to the page
//                      height), every byte BYTE (default 0); callback 8 then 6 per
//                      band, the last-band flag on the page's last band. With plates,
//                      the N bands are repeated per plate.
//   external TEXT      callback 7 with TEXT; the answer is written through callback 1
//                      as "EXTERNAL <result> <out text>" when the section header ends in "!"
//   query              callback 9, kind 0
//   adjustpage W H XRES YRES
//                      callback 9, kind 1, with a filled page request
//   adjustres X Y      callback 10 with the current resolution preset to X and Y
//   delay MS           waits MS milliseconds; an interrupt cuts it short
//   result CODE        the entry returns CODE
// An interrupt (from any thread) skips the rest of the running section and writes
// "%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%"; the job's
// further input is dropped until eof. eof called from inside a callback is deferred
// to the end of the outer call, as jawsnt.so does; input, startup and callbacks from
// inside a callback answer 14.
#include "jaws_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define JAWS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Section {
    std::string kind; // startup, job, input, eof
    std::string arg;  // job number or input text
    bool echo = false;
    std::vector<std::string> commands;
};

struct State {
    JawsTextOutFn text = nullptr, text2 = nullptr;
    JawsBandReadyFn band = nullptr;
    JawsExternalOperatorFn external = nullptr;
    JawsPageGeometryFn geometry = nullptr;
    JawsAdjustPageFn adjustPage = nullptr;
    JawsAdjustResFn adjustRes = nullptr;
    bool haveCallbacks = false;
    bool started = false;
    std::atomic<bool> jobOpen{false};
    bool flush = false;
    bool inCallback = false;
    bool pendingEof = false;
    int jobs = 0;
    std::atomic<bool> interrupt{false};
    std::vector<Section> sections;
    RenderPageInfo page{};
    std::vector<std::string> plates;
    std::vector<const char*> plateNames;
    JawsPlateTable plateTable{};
    int32_t planeCount = 4;
    std::vector<uint8_t> raster;
    int32_t serial = 0;
};

State& S() {
    static State* s = new State;
    return *s;
}

void Log(const std::string& line) {
    if (const char* path = std::getenv("QUINTREL_SCRIPTED_JAWS_LOG"); path && *path) {
        std::ofstream out(path, std::ios::app);
        out << line << "\n";
    }
}

std::string Unescape(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

void LoadScript() {
    State& s = S();
    s.sections.clear();
    std::string text;
    if (const char* path = std::getenv("QUINTREL_SCRIPTED_JAWS"); path && *path) {
        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    } else if (const char* inline_ = std::getenv("QUINTREL_SCRIPTED_JAWS_TEXT"); inline_) {
        text = inline_;
        for (char& c : text)
            if (c == '|')
                c = '\n';
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line.erase(0, start);
        if (line.front() == '[' && line.back() == ']') {
            Section sec;
            std::string head = line.substr(1, line.size() - 2);
            if (!head.empty() && head.back() == '!') {
                sec.echo = true;
                head.pop_back();
            }
            size_t sp = head.find(' ');
            sec.kind = head.substr(0, sp);
            sec.arg = sp == std::string::npos ? "" : head.substr(sp + 1);
            s.sections.push_back(sec);
        } else if (!s.sections.empty()) {
            s.sections.back().commands.push_back(line);
        }
    }
}

void Text(const std::string& t, bool second = false) {
    State& s = S();
    JawsTextOutFn fn = second && s.text2 ? s.text2 : s.text;
    for (size_t at = 0; at < t.size(); at += 2047) {
        s.inCallback = true;
        fn(t.data() + at, int32_t(std::min<size_t>(2047, t.size() - at)));
        s.inCallback = false;
    }
}

bool Interrupted() {
    State& s = S();
    if (!s.interrupt.load())
        return false;
    if (!s.flush)
        Text("%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%\n");
    s.flush = true;
    return true;
}

void Bands(int n, int lines, int byte) {
    State& s = S();
    std::vector<std::string> plates = s.plates.empty() ? std::vector<std::string>{""} : s.plates;
    for (size_t p = 0; p < plates.size(); ++p) {
        int first = 0;
        for (int i = 0; i < n && first < s.page.pageHeight; ++i) {
            if (Interrupted())
                return;
            int count = std::min(lines, s.page.pageHeight - first);
            if (i == n - 1)
                count = s.page.pageHeight - first;
            size_t bytes = size_t(count) * size_t(s.page.bytesPerLine);
            s.raster.assign(bytes, uint8_t(byte));
            RenderBandInfo band{};
            band.raster = s.raster.data();
            band.byteCount = int32_t(bytes);
            band.plateName = s.plates.empty() ? nullptr : s.plateNames[p];
            band.firstLine = first;
            band.lineCount = count;
            band.lastBand = p + 1 == plates.size() && first + count >= s.page.pageHeight;
            s.inCallback = true;
            s.geometry(&s.page, &band);
            s.band(first, first + count, s.raster.data());
            s.inCallback = false;
            first += count;
        }
    }
}

int32_t Run(const Section& sec) {
    State& s = S();
    int32_t result = 0;
    for (const auto& cmd : sec.commands) {
        if (Interrupted() || s.pendingEof)
            break;
        std::istringstream in(cmd);
        std::string verb;
        in >> verb;
        std::string rest = cmd.size() > verb.size() ? cmd.substr(verb.size() + 1) : "";
        if (verb == "text" || verb == "text2") {
            Text(Unescape(rest), verb == "text2");
        } else if (verb == "page") {
            s.page = RenderPageInfo{};
            in >> s.page.pixelsPerLine >> s.page.pageHeight >> s.page.bytesPerLine >>
                s.page.colorOrganisation >> s.page.planeMode;
            s.page.bitsPerComponent = 8;
            s.page.bandBufferLines = s.page.pageHeight;
            s.plates.clear();
            for (std::string p; in >> p;)
                s.plates.push_back(p);
            s.plateNames.clear();
            for (auto& p : s.plates)
                s.plateNames.push_back(p.c_str());
            s.plateTable = {int32_t(s.plates.size()), s.plateNames.data()};
            s.planeCount = s.plates.empty() ? (s.page.colorOrganisation == 0   ? 1
                                               : s.page.colorOrganisation == 4 ? 3
                                                                               : 4)
                                            : int32_t(s.plates.size());
            s.page.planeCount = &s.planeCount;
            s.page.plateTable = s.plates.empty() ? nullptr : &s.plateTable;
        } else if (verb == "bands") {
            int n = 1, lines = 1, byte = 0;
            in >> n >> lines >> byte;
            s.page.bandBufferLines = lines;
            Bands(n, lines, byte);
        } else if (verb == "external") {
            char out[4096] = {};
            int32_t outLength = 0;
            std::string t = rest.substr(0, 255);
            s.inCallback = true;
            int32_t r = s.external(0, t.c_str(), int32_t(t.size()), out, &outLength, nullptr);
            s.inCallback = false;
            if (sec.echo)
                Text("EXTERNAL " + std::to_string(r) + " " +
                     std::string(out, size_t(std::clamp(outLength, 0, 4095))) + "\n");
        } else if (verb == "query" || verb == "adjustpage") {
            float f[4] = {0, 0, 0, 0};
            PageAdjustInfo rec{};
            bool kind1 = verb == "adjustpage";
            if (kind1) {
                in >> rec.pageWidth >> rec.pageHeight >> rec.xResolution >> rec.yResolution;
                rec.sourceValue = ++s.serial;
                rec.printableWidth = int32_t(rec.pageWidth * rec.xResolution / 72);
                rec.copiedValue = -1;
            }
            int32_t r = 1;
            if (s.adjustPage) {
                s.inCallback = true;
                r = s.adjustPage(kind1 ? 1 : 0, kind1 ? &rec : nullptr, &f[0], &f[1], &f[2], &f[3]);
                s.inCallback = false;
            }
            if (sec.echo)
                Text("ADJUSTPAGE " + std::to_string(r) + " " + std::to_string(rec.printableWidth) + " " +
                     std::to_string(rec.marginLines) + "\n");
        } else if (verb == "adjustres") {
            float x = 0, y = 0;
            in >> x >> y;
            float ox = x, oy = y;
            int32_t r = 1;
            if (s.adjustRes) {
                s.inCallback = true;
                r = s.adjustRes(&ox, &oy, x, y);
                s.inCallback = false;
            }
            if (sec.echo)
                Text("ADJUSTRES " + std::to_string(r) + " " + std::to_string(int(ox)) + " " +
                     std::to_string(int(oy)) + "\n");
        } else if (verb == "delay") {
            int ms = 0;
            in >> ms;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until && !s.interrupt.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (verb == "result") {
            in >> result;
        }
    }
    return result;
}

int32_t RunAll(const std::string& kind, const std::string& data = {}) {
    State& s = S();
    int32_t result = 0;
    for (const auto& sec : s.sections) {
        bool match = sec.kind == kind;
        if (match && kind == "job" && !sec.arg.empty())
            match = std::atoi(sec.arg.c_str()) == s.jobs;
        if (match && kind == "input")
            match = !sec.arg.empty() && data.find(sec.arg) != std::string::npos;
        if (match)
            if (int32_t r = Run(sec))
                result = r;
    }
    return result;
}

int32_t EndJob() {
    State& s = S();
    if (!s.jobOpen)
        return 0;
    s.flush = false;
    s.pendingEof = false;
    int32_t r = RunAll("eof");
    s.jobOpen = false;
    s.flush = false;
    s.interrupt = false;
    return r;
}

} // namespace

JAWS_EXPORT int32_t postscript_dll_callbacks(JawsTextOutFn textOut, JawsTextOutFn textOut2, JawsUnusedFn,
                                             JawsUnusedFn, JawsUnusedFn, JawsBandReadyFn bandReady,
                                             JawsExternalOperatorFn externalOperator,
                                             JawsPageGeometryFn pageGeometry, JawsAdjustPageFn adjustPage,
                                             JawsAdjustResFn adjustRes) {
    State& s = S();
    Log("callbacks");
    if (s.started || s.inCallback)
        return JAWS_INVALID_CALL;
    if (!textOut || !bandReady || !externalOperator || !pageGeometry)
        return JAWS_INVALID_POINTER;
    s.text = textOut, s.text2 = textOut2, s.band = bandReady, s.external = externalOperator;
    s.geometry = pageGeometry, s.adjustPage = adjustPage, s.adjustRes = adjustRes;
    s.haveCallbacks = true;
    return 0;
}

JAWS_EXPORT int32_t postscript_dll_startup(int32_t reserved, const char* startName, const char*) {
    State& s = S();
    Log(std::string("startup ") + (startName ? startName : ""));
    if (s.inCallback)
        return JAWS_INVALID_CALL;
    if (s.started)
        return JAWS_ALREADY_INITIALIZED;
    if (reserved != 0)
        return JAWS_INVALID_NUMBER;
    if (!s.haveCallbacks)
        return JAWS_INVALID_CALL;
    LoadScript();
    s.jobs = 0;
    s.jobOpen = s.flush = s.pendingEof = false;
    s.interrupt = false;
    int32_t r = RunAll("startup");
    if (r == 0)
        s.started = true;
    return r;
}

JAWS_EXPORT int32_t postscript_dll_finish(void) {
    State& s = S();
    Log("finish");
    if (s.inCallback)
        return JAWS_INVALID_CALL;
    if (!s.started)
        return JAWS_ALREADY_FINALIZED;
    s.started = false;
    s.jobOpen = false;
    return 0;
}

JAWS_EXPORT int32_t postscript_dll_input(const char* data, int32_t length) {
    State& s = S();
    Log("input " + std::to_string(length));
    if (s.inCallback)
        return JAWS_INVALID_CALL;
    if (!s.started)
        return JAWS_NOT_INITIALIZED;
    if (length < 0)
        return JAWS_INVALID_NUMBER;
    if (!data && length > 0)
        return JAWS_INVALID_POINTER;
    int32_t r = 0;
    if (!s.jobOpen) {
        s.jobOpen = true;
        ++s.jobs;
        r = RunAll("job");
    }
    if (!s.flush && !Interrupted())
        if (int32_t r2 = RunAll("input", std::string(data ? data : "", size_t(length))))
            r = r2;
    if (s.pendingEof)
        EndJob();
    return r;
}

JAWS_EXPORT int32_t postscript_dll_eof(void) {
    State& s = S();
    Log("eof");
    if (!s.started)
        return JAWS_NOT_INITIALIZED;
    if (s.inCallback) {
        s.pendingEof = true;
        s.flush = true;
        return 0;
    }
    return EndJob();
}

JAWS_EXPORT int32_t postscript_dll_interrupt(void) {
    State& s = S();
    Log("interrupt");
    if (!s.started)
        return JAWS_NOT_INITIALIZED;
    if (s.jobOpen)
        s.interrupt = true;
    return 0;
}

JAWS_EXPORT int32_t postscript_dll_banner(int32_t on) {
    Log("banner " + std::to_string(on));
    return S().started ? 0 : JAWS_NOT_INITIALIZED;
}
