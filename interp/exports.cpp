// The seven entries of the interpreter library: the only symbols it makes visible, each a
// call of the one Library object, which holds their state and rules.
#include "jawsproxy.h"

// C linkage keeps each name unmangled, so a host can resolve it with dlsym; the attribute keeps it
// exported even in a build whose default visibility is hidden.
#define JAWS_EXPORT extern "C" __attribute__((visibility("default")))

using jaws::Library;

JAWS_EXPORT int32_t postscript_dll_startup(int32_t reserved, const char* startName, const char* options) {
    return Library::Instance().Startup(reserved, startName, options);
}

JAWS_EXPORT int32_t postscript_dll_finish(void) {
    return Library::Instance().Finish();
}

// The unnamed parameters are callbacks 3 to 5, dropped here but needed as placeholders: without
// them bandReady would receive the host's third argument instead of its sixth.
JAWS_EXPORT int32_t postscript_dll_callbacks(JawsTextOutFn textOut, JawsTextOutFn textOut2, JawsUnusedFn,
                                             JawsUnusedFn, JawsUnusedFn, JawsBandReadyFn bandReady,
                                             JawsExternalOperatorFn externalOperator,
                                             JawsPageGeometryFn pageGeometry, JawsAdjustPageFn adjustPage,
                                             JawsAdjustResFn adjustRes) {
    jaws::Callbacks cb;
    // Both text callbacks share one type, so the compiler would accept them swapped.
    cb.textOut = textOut;
    cb.textOut2 = textOut2;
    cb.bandReady = bandReady;
    cb.externalOperator = externalOperator;
    cb.pageGeometry = pageGeometry;
    cb.adjustPage = adjustPage;
    cb.adjustRes = adjustRes;
    // cb ends with this call, so its address must not be kept.
    return Library::Instance().SetCallbacks(cb);
}

// A null pointer or negative length reaches Input as given.
JAWS_EXPORT int32_t postscript_dll_input(const char* data, int32_t length) {
    return Library::Instance().Input(data, length);
}

JAWS_EXPORT int32_t postscript_dll_eof(void) {
    return Library::Instance().Eof();
}

JAWS_EXPORT int32_t postscript_dll_interrupt(void) {
    return Library::Instance().Interrupt();
}

JAWS_EXPORT int32_t postscript_dll_banner(int32_t on) {
    return Library::Instance().Banner(on);
}
