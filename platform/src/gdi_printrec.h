// The recording of one printed document (not exported): the log of its calls and its pages
// composed at the device resolution, kept under spool/capture/<printer>/<job>/.
#pragma once

#include "qp/gdi.h"
#include "qp/printdrv.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qp::gdi::detail {

class Recorder {
public:
    Recorder(const print::DcInfo& dc, DWORD job, std::string_view document);
    void StartPage();
    // Logs the call and draws it on the page.
    void Dib(const print::DibCall& call);
    void Log(std::string_view call);
    // Writes the page's raster; false with the last error.
    bool EndPage();
    // Writes job.rec and gives its text; false with the last error.
    bool Finish(std::string& text);

private:
    std::filesystem::path m_Folder;
    int m_PageWidth, m_PageHeight;
    int m_Pages = 0;
    Surface m_Page;
    std::string m_Log;
};

} // namespace qp::gdi::detail
