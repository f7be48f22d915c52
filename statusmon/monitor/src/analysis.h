// The status-analysis library: loaded once from the system folder, every export looked up by
// name at the moment of its call. A missing export makes the call do nothing (0 for the two
// calls with a result), as a library of another release may lack one.
#pragma once

#include "statlyze_api.h"

#include "qp/module.h"

#include <span>
#include <string>

namespace statora {

class AnalysisLibrary {
public:
    AnalysisLibrary() = default;
    ~AnalysisLibrary();
    AnalysisLibrary(const AnalysisLibrary&) = delete;
    AnalysisLibrary& operator=(const AnalysisLibrary&) = delete;

    bool Load(const std::string& path);
    bool Loaded() const { return m_Module != nullptr; }
    void Free();

    void StatusAnalysis(std::span<const std::uint8_t> record, const std::string& port,
                        const std::string& model);
    void SetHxstmonHandle(qp::HWND window);
    void SetMenuItem(const MonitorSettingsRecord* settings);
    void CurDispPort(const std::string& port, const std::string& model);
    void JobEnd(const std::string& port);
    std::uint32_t GetJobID(const std::string& port);
    std::int32_t ComCloseCheck(const std::string& port);
    void SetStatMode(const MonitorRequestFields& request, std::int32_t mode);
    void StatPortClose(const std::string& port);
    void SetPrinterName(const std::string& port, const std::string& printer);

private:
    template <class Fn> Fn Find(const char* name) const {
        return m_Module ? qp::GetProc<Fn>(m_Module, name) : nullptr;
    }
    qp::HMODULE m_Module = nullptr;
};

} // namespace statora
