/* jaws_api.h - the interpreter library's C interface (LP64).
 *
 * The console drives the interpreter library through seven entries and ten
 * callbacks. Nothing here is persisted or crosses a process, so the records use
 * natural LP64 layout with named fields; the static_asserts below pin it.
 * Arguments that the 32-bit original passed as "32-bit values" but that are
 * really pointers or floats are declared as such: a float passed where the
 * callee expects an int arrives in the wrong register class. */
#ifndef QUINTREL_JAWS_API_H
#define QUINTREL_JAWS_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DeviceJobSettings; /* owned by the console and the devices (device_api.h) */

/* What RenderPageInfo.plateTable points to. */
typedef struct JawsPlateTable {
    int32_t count;            /* number of names */
    const char* const* names; /* plate names, in delivery order */
} JawsPlateTable;

/* Page record, sent with callback 8 before every band. */
typedef struct RenderPageInfo {
    int32_t reserved0;                /*   0 */
    int32_t colorOrganisation;        /*   4: 0 gray, 3 CMYK, 4 RGB */
    int32_t bitsPerComponent;         /*   8: always 8 */
    int32_t planeMode;                /*  12: 0 chunky, 2 planar (plate-sequential) */
    int32_t reserved16[6];            /*  16 */
    int32_t pixelsPerLine;            /*  40 */
    int32_t pageHeight;               /*  44: lines of the delivered page */
    int32_t bytesPerLine;             /*  48: packed, no row padding */
    int32_t reserved52[5];            /*  52 */
    int32_t bandBufferLines;          /*  72: lines of every band but the last */
    int32_t reserved76[11];           /*  76 */
    const int32_t* planeCount;        /* 120 */
    const JawsPlateTable* plateTable; /* 128: planar only, else NULL */
} RenderPageInfo;

/* Band record, sent with callback 8 before every band. */
typedef struct RenderBandInfo {
    void* raster;          /*   0 */
    int32_t byteCount;     /*   8: lineCount * bytesPerLine */
    const char* plateName; /*  16: planar only, else NULL */
    int32_t firstLine;     /*  24 */
    int32_t lineCount;     /*  28 */
    int32_t reserved20;    /*  32 */
    int32_t lastBand;      /*  36: 1 only on the last band of the page (last plate) */
    int32_t reserved28;    /*  40 */
} RenderBandInfo;

/* Page request of callback 9, kind 1. */
typedef struct PageAdjustInfo {
    int32_t reserved0;      /*  0 */
    float pageWidth;        /*  4: points */
    float pageHeight;       /*  8: points */
    float xResolution;      /* 12: dpi */
    float yResolution;      /* 16: dpi */
    int32_t reserved20[3];  /* 20 */
    int32_t sourceValue;    /* 32: request serial, set by the library */
    int32_t offsetValue;    /* 36: device sets 0 on acceptance */
    int32_t printableWidth; /* 40: pixels */
    int32_t marginLines;    /* 44: pixels */
    int32_t copiedValue;    /* 48: device copies sourceValue on acceptance */
    int32_t reserved52[6];  /* 52 */
} PageAdjustInfo;

/* Callbacks, in registration order. */
typedef void (*JawsTextOutFn)(const char* text, int32_t length);                   /* 1 and 2 */
typedef void (*JawsUnusedFn)(void);                                                /* 3, 4, 5: never called */
typedef void (*JawsBandReadyFn)(int32_t firstLine, int32_t endLine, void* raster); /* 6 */
typedef int32_t (*JawsExternalOperatorFn)(int32_t context,                         /* 7 */
                                          const char* text, int32_t length, char* out, int32_t* outLength,
                                          struct DeviceJobSettings* settings);
typedef void (*JawsPageGeometryFn)(const RenderPageInfo* page, /* 8 */
                                   const RenderBandInfo* band);
typedef int32_t (*JawsAdjustPageFn)(int32_t kind, PageAdjustInfo* request, /* 9 */
                                    float* leftMargin, float* bottomMargin, float* xOffset, float* yOffset);
typedef int32_t (*JawsAdjustResFn)(float* xOut, float* yOut, /* 10 */
                                   float xRequested, float yRequested);

/* Result codes of the entries (the console shows a text for each nonzero one). */
enum JawsResult {
    JAWS_OK = 0,
    JAWS_POSTSCRIPT_ERROR = 1,
    JAWS_INVALID_DEVICE = 2,
    JAWS_INVALID_NUMBER = 3,
    JAWS_INVALID_POINTER = 4,
    JAWS_INVALID_INTERPRETER = 5,
    JAWS_INTERPRETER_QUIT = 6,
    JAWS_FILE_NOT_FOUND = 7,
    JAWS_NOT_INITIALIZED = 8,
    JAWS_ALREADY_INITIALIZED = 9,
    JAWS_ALREADY_FINALIZED = 10,
    JAWS_OUT_OF_MEMORY = 11,
    JAWS_OUT_OF_DISK = 12,
    JAWS_FATAL_ERROR = 13,
    JAWS_INVALID_CALL = 14
};

/* The options text of postscript_dll_startup: lines "<name>=<value>". The exitserver password is
   the one exitserver and startjob accept (an integer password counts as its digits); without the
   option it is the PostScript default. */
#define JAWS_OPTION_EXITSERVER_PASSWORD "ExitServerPassword"
#define JAWS_DEFAULT_EXITSERVER_PASSWORD "0"

/* Entries, exported by name with default visibility. */
int32_t postscript_dll_startup(int32_t reserved, const char* startName, const char* options);
int32_t postscript_dll_finish(void);
int32_t postscript_dll_callbacks(JawsTextOutFn textOut, JawsTextOutFn textOut2, JawsUnusedFn unused3,
                                 JawsUnusedFn unused4, JawsUnusedFn unused5, JawsBandReadyFn bandReady,
                                 JawsExternalOperatorFn externalOperator, JawsPageGeometryFn pageGeometry,
                                 JawsAdjustPageFn adjustPage, JawsAdjustResFn adjustRes);
int32_t postscript_dll_input(const char* data, int32_t length);
int32_t postscript_dll_eof(void);
int32_t postscript_dll_interrupt(void);
int32_t postscript_dll_banner(int32_t on);

/* Entry pointer types, for hosts that resolve the entries with dlsym. */
typedef int32_t (*JawsStartupFn)(int32_t, const char*, const char*);
typedef int32_t (*JawsFinishFn)(void);
typedef int32_t (*JawsCallbacksFn)(JawsTextOutFn, JawsTextOutFn, JawsUnusedFn, JawsUnusedFn, JawsUnusedFn,
                                   JawsBandReadyFn, JawsExternalOperatorFn, JawsPageGeometryFn,
                                   JawsAdjustPageFn, JawsAdjustResFn);
typedef int32_t (*JawsInputFn)(const char*, int32_t);
typedef int32_t (*JawsEofFn)(void);
typedef int32_t (*JawsInterruptFn)(void);
typedef int32_t (*JawsBannerFn)(int32_t);

#ifdef __cplusplus
}

static_assert(sizeof(void*) == 8, "jaws_api.h describes the LP64 layout");
static_assert(sizeof(RenderPageInfo) == 136);
static_assert(offsetof(RenderPageInfo, colorOrganisation) == 4);
static_assert(offsetof(RenderPageInfo, planeMode) == 12);
static_assert(offsetof(RenderPageInfo, pixelsPerLine) == 40);
static_assert(offsetof(RenderPageInfo, pageHeight) == 44);
static_assert(offsetof(RenderPageInfo, bytesPerLine) == 48);
static_assert(offsetof(RenderPageInfo, bandBufferLines) == 72);
static_assert(offsetof(RenderPageInfo, planeCount) == 120);
static_assert(offsetof(RenderPageInfo, plateTable) == 128);
static_assert(sizeof(RenderBandInfo) == 48);
static_assert(offsetof(RenderBandInfo, byteCount) == 8);
static_assert(offsetof(RenderBandInfo, plateName) == 16);
static_assert(offsetof(RenderBandInfo, firstLine) == 24);
static_assert(offsetof(RenderBandInfo, lineCount) == 28);
static_assert(offsetof(RenderBandInfo, lastBand) == 36);
static_assert(sizeof(PageAdjustInfo) == 76);
static_assert(offsetof(PageAdjustInfo, pageWidth) == 4);
static_assert(offsetof(PageAdjustInfo, xResolution) == 12);
static_assert(offsetof(PageAdjustInfo, sourceValue) == 32);
static_assert(offsetof(PageAdjustInfo, printableWidth) == 40);
static_assert(offsetof(PageAdjustInfo, marginLines) == 44);
static_assert(offsetof(PageAdjustInfo, copiedValue) == 48);
#else
_Static_assert(sizeof(RenderPageInfo) == 136, "LP64 layout");
_Static_assert(sizeof(RenderBandInfo) == 48, "LP64 layout");
_Static_assert(sizeof(PageAdjustInfo) == 76, "LP64 layout");
#endif

#endif /* QUINTREL_JAWS_API_H */
