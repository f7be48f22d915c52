// A host for the interpreter library as the console is one: it loads the built
// library by file name, registers the ten callbacks and records what they get.
#pragma once

#include "jaws_api.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace jaws::test {

// One delivered band: the page and band records announced by Geometry joined with the line range
// and raster bytes from BandReady. plate is an owned copy of the name the band record only points
// to, and stays empty when that pointer is null.
struct Band {
    RenderPageInfo page;
    RenderBandInfo band;
    std::string plate;
    int32_t first = 0, end = 0;
    std::vector<uint8_t> bytes;
};

// record is a copy of the request taken before the test's answer changes it; with a null request
// it keeps its initial values.
struct AdjustCall {
    int32_t kind;
    PageAdjustInfo record;
};

struct ExternalCall {
    std::string text;
    int32_t length;
};

// The callbacks carry no context pointer, so the static functions reach their host through
// s_Current. Hence one Host may be alive at a time: a second would take over the callbacks of the
// first.
class Host {
public:
    // Answers of the host, changeable per test.
    std::function<int32_t(const std::string&, std::string&)> external = [](const std::string&, std::string&) {
        // Zero with no answer text makes a job's ExternalCommand leave false.
        return 0;
    };
    // The record may be null. The float pointer leads to four values, zero at first, which go back
    // to the library in the order l, b, x, y.
    std::function<int32_t(int32_t, PageAdjustInfo*, float*)> adjustPage = [](int32_t kind, PageAdjustInfo*,
                                                                             float*) {
        return kind == 0 ? 0 : 1; // no separations; page accepted as it is
    };
    std::function<int32_t(float*, float*, float, float)> adjustRes = [](float* x, float* y, float xr,
                                                                        float yr) {
        *x = xr, *y = yr; // accepted as requested
        return 1;
    };
    // Runs inside the library's callback before the band is stored, so bands does not hold it yet.
    std::function<void(const Band&)> onBand;
    // When false, bytes stays empty, which spares copying large pages; Pages() still works, pixel
    // checks do not.
    bool keepBandBytes = true;

    std::string text, text2;
    std::vector<Band> bands;
    std::vector<AdjustCall> adjusts;
    std::vector<ExternalCall> externals;
    std::vector<std::pair<float, float>> resRequests;
    int geometryCalls = 0;
    // Set when a band arrives without its own geometry. Clear() leaves it and geometryCalls alone,
    // so both cover the host's whole life.
    bool bandWithoutGeometry = false;

    // The path always holds a slash, so dlopen takes that file and does not search the library
    // path: without the variable it is ./jawsnt.so.
    explicit Host(const std::string& library = "jawsnt.so") {
        const char* bin = std::getenv("QUINTREL_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/" + library;
        m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_Handle)
            throw std::runtime_error(dlerror());
        // A missing export throws here; the destructor then does not run, so finish is not called
        // through an unset pointer.
        startup = Sym<JawsStartupFn>("postscript_dll_startup");
        finish = Sym<JawsFinishFn>("postscript_dll_finish");
        callbacks = Sym<JawsCallbacksFn>("postscript_dll_callbacks");
        input = Sym<JawsInputFn>("postscript_dll_input");
        eof = Sym<JawsEofFn>("postscript_dll_eof");
        interrupt = Sym<JawsInterruptFn>("postscript_dll_interrupt");
        banner = Sym<JawsBannerFn>("postscript_dll_banner");
        s_Current = this;
    }
    // finish comes first, so that a callback during shutdown still finds the host. Its result is
    // ignored, as a test may have finished already.
    ~Host() {
        finish();
        s_Current = nullptr;
    }

    int32_t Register() {
        return callbacks(&TextOut, &TextOut2, &Unused, &Unused, &Unused, &BandReady, &External, &Geometry,
                         &AdjustPage, &AdjustRes);
    }
    // Registration must precede startup. While the library is started it is refused, and Start
    // returns that code without starting again.
    int32_t Start(const char* name, const char* options = "") {
        int32_t r = Register();
        if (r != 0)
            return r;
        r = startup(0, name, options);
        banner(0);
        return r;
    }
    // eof is sent even when input failed, to close the job; the code of input wins, so 13 from
    // input and 0 from eof give 13.
    int32_t Job(const std::string& ps) {
        int32_t r = ps.empty() ? 0 : input(ps.data(), int32_t(ps.size()));
        int32_t e = eof();
        return r ? r : e;
    }
    void Clear() {
        text.clear();
        text2.clear();
        bands.clear();
        adjusts.clear();
        externals.clear();
        resRequests.clear();
    }
    // Counts last bands, so a page in several bands counts once and one cut short not at all.
    int Pages() const {
        int n = 0;
        for (auto& b : bands)
            n += b.band.lastBand ? 1 : 0;
        return n;
    }

    JawsStartupFn startup;
    JawsFinishFn finish;
    JawsCallbacksFn callbacks;
    JawsInputFn input;
    JawsEofFn eof;
    JawsInterruptFn interrupt;
    JawsBannerFn banner;

private:
    template <class F> F Sym(const char* name) {
        void* p = dlsym(m_Handle, name);
        if (!p)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(p);
    }

    static void TextOut(const char* t, int32_t n) { s_Current->text.append(t, size_t(n)); }
    static void TextOut2(const char* t, int32_t n) { s_Current->text2.append(t, size_t(n)); }
    static void Unused() {}
    // Keeps copies of the records until BandReady brings the raster they describe.
    static void Geometry(const RenderPageInfo* page, const RenderBandInfo* band) {
        Host* h = s_Current;
        ++h->geometryCalls;
        Band b;
        b.page = *page;
        b.band = *band;
        b.plate = band->plateName ? band->plateName : "";
        h->m_Pending = b;
        h->m_HavePending = true;
    }
    static void BandReady(int32_t first, int32_t end, void* raster) {
        Host* h = s_Current;
        // A mismatch is noted for the test rather than thrown through the library; the band is
        // still built from the latest geometry.
        if (!h->m_HavePending || h->m_Pending.band.firstLine != first)
            h->bandWithoutGeometry = true;
        // One geometry call serves one band, so a second band without a new call is noticed.
        h->m_HavePending = false;
        Band b = h->m_Pending;
        b.first = first;
        b.end = end;
        if (h->keepBandBytes) {
            auto* p = static_cast<uint8_t*>(raster);
            // The callback is given no size; the byte count comes from the preceding geometry.
            b.bytes.assign(p, p + b.band.byteCount);
        }
        if (h->onBand)
            h->onBand(b);
        // This pointer came from the library's record: onBand can see it, the stored band gets
        // null.
        b.page.planeCount = nullptr;
        h->bands.push_back(std::move(b));
    }
    static int32_t External(int32_t, const char* text, int32_t length, char* out, int32_t* outLength,
                            DeviceJobSettings*) {
        Host* h = s_Current;
        std::string t(text, size_t(length));
        h->externals.push_back({t, length});
        std::string answer;
        int32_t r = h->external(t, answer);
        std::memcpy(out, answer.data(), std::min<size_t>(answer.size(), 4095));
        *outLength = int32_t(answer.size());
        return r;
    }
    static int32_t AdjustPage(int32_t kind, PageAdjustInfo* request, float* l, float* b, float* x, float* y) {
        Host* h = s_Current;
        AdjustCall c{kind, {}};
        if (request)
            c.record = *request;
        h->adjusts.push_back(c);
        float out[4] = {0, 0, 0, 0};
        int32_t r = h->adjustPage(kind, request, out);
        *l = out[0], *b = out[1], *x = out[2], *y = out[3];
        return r;
    }
    static int32_t AdjustRes(float* xOut, float* yOut, float xReq, float yReq) {
        Host* h = s_Current;
        h->resRequests.push_back({xReq, yReq});
        return h->adjustRes(xOut, yOut, xReq, yReq);
    }

    void* m_Handle = nullptr;
    Band m_Pending;
    bool m_HavePending = false;
    static inline Host* s_Current = nullptr;
};

} // namespace jaws::test
