// The test job the library runs after every job: one small page through the dialect's own
// page device, checked here, with nothing of it reaching the console.
//
// A job that made its changes permanent (exitserver, startjob) can leave the interpreter unable
// to print: showpage or setpagedevice redefined, the page device or its colours changed. The
// test page is 8 by 8 pixels at 72 dpi, half black and half paper; a missing page, a wrong
// pixel or a missing "done" line fails it, and the library then starts a new worker.
// Persistent resources that leave printing as it is pass.
#pragma once

#include "wire.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jaws {

class TestJob {
public:
    static const char kText[]; // the one-line job
    static constexpr int64_t kTimeoutMs = 5000;

    void Clear() { *this = TestJob{}; }
    void OnText(std::string_view text) { m_Text.append(text); }
    // A band of the test page (chunky CMYK, 8 bits a component), its raster in `raster`.
    void OnBand(const wire::BandMsg& band, const uint8_t* raster);
    bool Passed() const;

private:
    std::string m_Text;
    int m_InkRows = 0, m_BadRows = 0; // rows of the black plate as painted; rows that are wrong
};

} // namespace jaws
