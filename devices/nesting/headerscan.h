// The byte recogniser that finds a job's page size and nesting request in its comments. Bytes
// arrive in chunks; a comment is a line that begins at any "%%" (or, in the statusdict mode that
// a driver-specific section switches on, at any "st"). The scan ends at the second "%%EndSetup";
// after the first one only a bounded number of bytes is still examined.
#pragma once

#include "nestparams.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quintrel::nesting {

class HeaderScan {
public:
    static constexpr std::size_t kMaxLine = 254;
    static constexpr std::size_t kBytesAfterEndSetup = 5000;

    // In override mode the device's media size and scale stand: the job's comments for them
    // are not taken.
    HeaderScan(NestingParams& params, bool overrideMode) : m_Params(params), m_Override(overrideMode) {}

    // Examines `bytes`; returns how many were examined before the scan ended (all of them when
    // it did not end).
    std::size_t Feed(std::string_view bytes);
    bool Ended() const { return m_Ended; }
    // Goes on with another part of the file (its last bytes): an idle recogniser and no limit.
    void Resume();

private:
    enum class State { Idle, AfterPercent, AfterS, Collecting };
    void Step(char c);
    void EndOfLine();
    void ProcessLine();
    void OnFeature(std::string_view rest);
    void OnEndSetup(std::string_view);
    void OnPages(std::string_view rest);
    void OnStatusdict(std::string_view);
    void OnDriverSpecific(std::string_view);
    void OnPageSize(std::string_view value);
    void OnNestingMedia(std::string_view value);
    void OnNestingPercent(std::string_view value);
    void OnCustomPageSize(std::string_view value);
    void ArmSizeLine();
    void ReadSizeLine(std::string_view line);

    NestingParams& m_Params;
    bool m_Override;
    State m_State = State::Idle;
    std::string m_Line;
    bool m_SizeLineNext = false;  // the following line gives the page size
    bool m_SizeLineTaken = false; // armed at most once per job
    bool m_StatusdictMode = false;
    bool m_Limited = false;
    std::size_t m_Left = 0; // bytes still examined under the limit
    int m_EndSetups = 0;
    bool m_Ended = false;
};

} // namespace quintrel::nesting
