// The set-up protocol across library boundaries: a console loop drives the built Rastoon
// library and the scripted interpreter library, which makes exactly the callbacks a test
// script asks for. The interpreter restarts that the device requests, the passes of Make
// Composite and the commands, page and resolution requests the job makes come back in order.
#include "devicehost.h"
#include "jaws_api.h"

#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <optional>

#include <sstream>

using namespace devicetest;

namespace {

struct Console {
    DeviceLibrary* device = nullptr;
    DeviceJobSettings* record = nullptr;
    RenderPageInfo page{};
    RenderBandInfo band{};
    std::string text;
    std::vector<std::string> answers; // "page <kind> <result>", "res <result> <x>"
};
Console& TheConsole() {
    static Console console;
    return console;
}

extern "C" void TextOut(const char* text, int32_t length) {
    TheConsole().text.append(text, length);
}
extern "C" void Unused() {}
extern "C" void BandReady(int32_t, int32_t, void*) {
    auto& c = TheConsole();
    c.device->Renderproc(&c.page, &c.band, 0, 0);
}
extern "C" int32_t External(int32_t context, const char* text, int32_t length, char* out, int32_t* outLength,
                            DeviceJobSettings*) {
    auto& c = TheConsole();
    return c.device->ExternalCommand(context, text, length, out, outLength, c.record);
}
extern "C" void Geometry(const RenderPageInfo* page, const RenderBandInfo* band) {
    TheConsole().page = *page;
    TheConsole().band = *band;
}
extern "C" int32_t Page(int32_t kind, PageAdjustInfo* request, float* a, float* b, float* c, float* d) {
    const int32_t result = TheConsole().device->AdjustPage(kind, request, a, b, c, d);
    TheConsole().answers.push_back("page " + std::to_string(kind) + " " + std::to_string(result));
    return result;
}
extern "C" int32_t Res(float* x, float* y, float rx, float ry) {
    const int32_t result = TheConsole().device->AdjustRes(x, y, rx, ry);
    TheConsole().answers.push_back("res " + std::to_string(result) + " " +
                                   std::to_string(static_cast<int>(*x)));
    return result;
}

class ScriptedConsole : public ::testing::Test {
protected:
    void SetUp() override {
        m_Machine.ShipDeviceFolder("Rastoon");
        m_Log = m_Machine.Root() / "jaws.log";
        m_LogEnv.emplace("QUINTREL_SCRIPTED_JAWS_LOG", m_Log.string());
        m_Jaws.emplace("ScriptedJaws.so");
        ASSERT_TRUE(m_Jaws->Loaded()) << m_Jaws->Error();
        m_Startup = reinterpret_cast<JawsStartupFn>(m_Jaws->Symbol("postscript_dll_startup"));
        m_Finish = reinterpret_cast<JawsFinishFn>(m_Jaws->Symbol("postscript_dll_finish"));
        m_Input = reinterpret_cast<JawsInputFn>(m_Jaws->Symbol("postscript_dll_input"));
        m_Eof = reinterpret_cast<JawsEofFn>(m_Jaws->Symbol("postscript_dll_eof"));
        auto callbacks = reinterpret_cast<JawsCallbacksFn>(m_Jaws->Symbol("postscript_dll_callbacks"));
        ASSERT_EQ(
            callbacks(TextOut, TextOut, Unused, Unused, Unused, BandReady, External, Geometry, Page, Res), 0);
        ASSERT_TRUE(m_Device.Loaded());
        TheConsole() = Console{};
        TheConsole().device = &m_Device;
        TheConsole().record = &m_Record;
        m_Device.Bind(&m_Start);
        m_Device.LoadPrinterDefaults(&m_Record, 0);
        m_Record.specific.tiff.existsPolicy = 2;
    }
    void TearDown() override {
        if (m_Finish)
            m_Finish();
        m_Jaws.reset();
    }
    void Script(const std::string& text) { m_ScriptEnv.emplace("QUINTREL_SCRIPTED_JAWS_TEXT", text); }

    // The console starts the interpreter once, and again only for a device's restart request.
    void StartInterpreter() {
        if (m_Started && m_Restart.empty())
            return;
        m_Finish();
        m_Started = true;
        m_Device.FillStructForStart(&m_Start);
        if (!m_Restart.empty())
            std::snprintf(m_Start.startFile, DEVICE_START_FILE_CAPACITY, "%s", m_Restart.c_str());
        m_Restart.clear();
        ASSERT_EQ(m_Start.startFile[0], '@');
        ASSERT_EQ(m_Startup(0, m_Start.startFile + 1, ""), 0);
    }

    // One job as the console runs it: a restart request from the set-up ends the job's input
    // and runs it again after the interpreter's restart.
    int RunJob(const std::string& title) {
        int runs = 0;
        for (; runs < 4; ++runs) {
            StartInterpreter();
            const std::string info = "\x01" + title + " 0";
            m_Device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
            const std::size_t before = Calls().restarts.size();
            for (const auto& call : RunPrePrep(m_Device, m_Record))
                m_Input(call.text.data(), static_cast<int32_t>(call.text.size()));
            if (Calls().restarts.size() != before) {
                m_Restart = Calls().restarts.back();
                m_Eof();
                continue;
            }
            char post[64];
            int32_t length = 0;
            m_Device.PrinterPostPrep(post, sizeof post, &length, &m_Record);
            m_Input(post, length);
            const std::string job = "%!PS\n%%Title: " + title + "\nshowpage\n";
            m_Input(job.data(), static_cast<int32_t>(job.size()));
            m_Eof();
            m_Device.PrinterPostJob(post, sizeof post, &length, &m_Record);
            return runs + 1;
        }
        return runs;
    }
    std::vector<std::string> Startups() const {
        std::vector<std::string> names;
        std::ifstream in(m_Log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("startup ", 0) == 0)
                names.push_back(line.substr(8));
        return names;
    }

    MachineFolder m_Machine;
    fs::path m_Log;
    std::optional<qp::test::ScopedEnv> m_LogEnv;
    std::optional<qp::test::ScopedEnv> m_ScriptEnv;
    DeviceLibrary m_Device{"Rastoon.so"};
    InterpreterStartRecord m_Start{};
    DeviceJobSettings m_Record{};
    std::optional<qp::test::BuiltLibrary> m_Jaws;
    JawsStartupFn m_Startup = nullptr;
    JawsFinishFn m_Finish = nullptr;
    JawsInputFn m_Input = nullptr;
    JawsEofFn m_Eof = nullptr;
    std::string m_Restart;
    bool m_Started = false;
};

} // namespace

TEST_F(ScriptedConsole, JobCommandsAndRequestsReachTheDeviceInOrder) {
    Script(
        "[job!]|external SetColorMode 0|external QNTRLGATE7X3K9Q2M 1|external SetColorMode 0|"
        "external SelectScreeningType Halftone|query|adjustpage 612 792 72 72|adjustres 100 100|"
        "adjustres 110 110|adjustpage 30000 792 72 72|external QNTRLGATE7X3K9Q2M 0|external SelectMirror 1");
    EXPECT_EQ(RunJob("Ordered"), 1);
    // The gate: closed at first, open after the token, closed again.
    std::istringstream lines(TheConsole().text);
    std::vector<std::string> external;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("EXTERNAL", 0) == 0)
            external.push_back(line);
    EXPECT_EQ(external, (std::vector<std::string>{"EXTERNAL 0 ", "EXTERNAL 0 ", "EXTERNAL 1   ",
                                                  "EXTERNAL 1 halftone.enc", "EXTERNAL 0 ", "EXTERNAL 0 "}))
        << TheConsole().text;
    EXPECT_EQ(m_Record.colourMode, 0);
    EXPECT_EQ(m_Record.screening, 1);
    EXPECT_EQ(m_Record.specific.tiff.mirror, 0);
    // A job runs: an unlisted resolution keeps the accepted one.
    EXPECT_EQ(TheConsole().answers,
              (std::vector<std::string>{"page 0 0", "page 1 1", "res 1 100", "res 0 100", "page 1 0"}));
}

TEST_F(ScriptedConsole, MakeCompositeRestartsIntoBandModeAndBack) {
    Script("[input showpage]|page 612 10 612 0 2 Gray|bands 1 10 0");
    m_Record.specific.tiff.makeComposite = 1;
    // The first run switches the interpreter to band mode; the job runs again in it.
    EXPECT_EQ(RunJob("Plates"), 2);
    bool noSeparations = false;
    for (const auto& m : Calls().messages)
        noSeparations = noSeparations || m.text == "ERROR: no separations found. No output generated";
    EXPECT_TRUE(noSeparations);

    // The next normal job first switches the interpreter back, then runs normally.
    m_Record.specific.tiff.makeComposite = 0;
    EXPECT_EQ(RunJob("Normal"), 2);
    EXPECT_EQ(Startups(),
              (std::vector<std::string>{"%os%LIB/tiffinit.ps", "MCZOBZAB", "%os%LIB/tiffinit.ps"}));
}
