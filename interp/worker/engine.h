// The Ghostscript side of the interpreter library, run inside JawsWorker.
//
// One Ghostscript instance, one run-string session per job, the dialect's
// prologue, the private request channel (frames on %stderr, replies on %stdin)
// and the three output routes: bands to the host through the display device in
// rectangle-request mode, TIFF files from raw page files, PDF through pdfwrite.
// Everything the host must see goes through Host (the socket to jawsnt.so).
#pragma once

#include "bands.h"
#include "modes.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace jaws::wire {
struct Shared;
}

namespace jaws::worker {

struct Paths {
    std::string temp;                 // private temporary folder
    std::vector<std::string> libDirs; // LIB/ folders, in search order
};

class Engine {
public:
    Engine(int socket, jaws::wire::Shared* shared, uint8_t* band, size_t bandCapacity, Paths paths);
    int Start(const std::string& startName);
    int Input(std::string_view data);
    int Eof();
    void Finish();

    // Ghostscript callbacks.
    int OnStdin(char* buf, int len);
    int OnStdout(const char* str, int len);
    int OnStderr(const char* str, int len);
    int OnPresize(int width, int height);
    int OnRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                    int* h);

private:
    struct Frame;
    struct PageRun {
        bool active = false;
        RowLayout layout;
        int pageHeight = 0, windowHeight = 0, rowShift = 0, bandLines = 0, bytesPerLine = 0;
        int colorOrganisation = 3, planeMode = 0, planeCount = 4, plateTable = -1;
        std::vector<int> plates; // -1 for chunky
        size_t plateIndex = 0;
        int nextRow = 0;
        int copiesLeft = 1;
        bool outstanding = false;
        bool direct = false; // Ghostscript renders straight into the shared band (nothing to convert)
        int bandRow = 0, bandLinesNow = 0, renderY0 = 0, renderY1 = 0;
    };

    bool Interrupted() const;
    void SendText(int which, std::string_view text);
    void Line(const std::string& text) { SendText(1, text + "\n"); }
    bool Call(int op, const void* data, size_t size, std::string& reply);

    void HandleFrame(char opcode, const std::string& payload);
    std::string Reply(char status, std::string_view text);
    std::string OnEvent(const std::string& payload, char& status);
    std::string OnOutputDevice(const std::string& text, char& status);
    std::string OnFlags(const std::string& text);
    std::string OnResolution(const std::string& text);
    std::string OnPageStart(const std::string& text);
    std::string OnExternal(const std::string& text, char& status);
    std::string OnPdfName(const std::string& text, char& status);
    std::string OnResource(const std::string& text, char& status);
    std::string OnColour(const std::string& text);
    std::string ProfilePath(const std::string& name) const;
    std::string OnNesting(const std::string& text);
    std::string OnPageEnd(const std::string& text);
    std::string DeviceCode(OutputMode& mode);

    OutputMode& Mode() { return m_JobOpen ? m_Job : m_Persistent; }
    std::string Normalize(std::string path) const;
    // The patterns Ghostscript may read, for the working folder `cwd`.
    std::vector<std::string> ReadablePatterns(const std::string& cwd) const;
    std::string HostPath(std::string path) const;
    void ConvertRawPages();
    bool WantsDirectTiff(const OutputMode& mode) const { return !mode.negative && !mode.mirror; }
    bool IsDirectTiff(const OutputMode& mode) const { return mode.gsDevice.rfind("tiff", 0) == 0; }
    void SetupPageRun();
    void DeliverBand(bool white);
    void AdvanceBand();
    int RunCode(const std::string& code);
    int FinishJob();

    int m_Socket;
    jaws::wire::Shared* m_Shared;
    uint8_t* m_Band;
    size_t m_BandCapacity;
    Paths m_Paths;

    void* m_Gs = nullptr;
    bool m_GsInitialised = false;
    bool m_Dead = false;
    std::string m_Nonce;
    std::string m_ErrBuffer;  // stderr bytes of a frame still being received
    std::string m_StdinReply; // pending reply for %stdin
    size_t m_StdinPos = 0;

    // Job state
    bool m_JobOpen = false;
    bool m_Session = false;
    bool m_Flush = false;
    bool m_InterruptReported = false;
    bool m_Persist = false; // after exitserver: job changes are permanent
    bool m_Ending = false;  // the job's end procedure runs
    int m_Result = 0;       // result code of the current call besides Ghostscript's
    OutputMode m_Persistent, m_Job;
    std::string m_TiffName;
    bool m_TiffNameSet = false;
    bool m_PdfNamed = false;
    int m_TiffPage = 0;
    int m_RawSeq = 0;
    std::string m_Scratch;
    bool m_NegativePdfWarned = false;

    // Nesting: job pages placed on one medium by the matrices in turn
    std::vector<float> m_NestMatrices; // 6 per cell; empty: no nesting
    float m_CellW = 612, m_CellH = 792;
    int m_Placed = 0;
    bool m_NestFlush = false;
    int m_Copies = 1;               // of the page being delivered
    std::set<std::string> m_Warned; // warning lines of this job

    // Page state
    float m_PageW = 612, m_PageH = 792, m_XRes = 72, m_YRes = 72;
    bool m_QueryDone = false;
    int m_QueryAnswer = 0;
    bool m_Adjusted = false;
    float m_AdjW = 0, m_AdjH = 0, m_AdjX = 0, m_AdjY = 0;
    int m_Serial = 0;
    int m_WindowW = -1, m_MarginLines = 0;
    float m_XOffset = 0, m_YOffset = 0;
    int m_DevW = 0, m_DevH = 0;
    PageRun m_Run;
    std::vector<uint8_t> m_Render;
};

} // namespace jaws::worker
