// device_api.h - the contract between the console and an output-device library.
//
// An output device is a shared library that the console loads from its working folder and
// binds entry by entry by export name. This header fixes the records that cross that boundary
// and the exact type of every entry and every host callback, so that the console, the device
// libraries and the test hosts call each other through one set of declarations.
//
// Layout rules:
// - DeviceJobSettings is persisted raw (inside the queue file, and its last 512 bytes as a
//   "<device folder>\<name>.dat" file), so it keeps its 32-bit byte layout exactly: 1328 bytes,
//   little-endian, every offset pinned below. The console's device-list entry that Windows kept
//   as a pointer at offset 200 is a 32-bit slot here (an id into the console's device list;
//   stale or zero in stored copies). Stored copies go through the codec at the end of this file.
// - The interpreter records (RenderPageInfo, RenderBandInfo, PageAdjustInfo) belong to the
//   interpreter library's header, jaws_api.h. InterpreterStartRecord, which a device fills and
//   the console keeps but the interpreter library never sees, is declared here. All of them only
//   cross in memory and use native LP64 layout.
// - ResolutionPair arrays and PortNode lists are allocated by the device with std::malloc and
//   freed by their receiver with std::free (one libc heap serves every module).
// - Integers are 32-bit; texts are zero-terminated Windows-1252 strings.
#pragma once

#include <stdint.h>

#include "jaws_api.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstring>
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Sizes of the fixed text fields and buffers.

#define DEVICE_NAME_SIZE 100         // device name, port, media, colour matching, calibration
#define DEVICE_SETTING_NAME_SIZE 260 // name of the DeviceSpecificSettings file
#define DEVICE_SPECIFIC_SIZE 512
#define DEVICE_JOB_SETTINGS_SIZE 1328
#define DEVICE_PORT_NAME_SIZE 100
#define DEVICE_FEED_BUFFER_SIZE 32768 // the console's PrinterPrePrep/PostPrep/PostJob buffer
#define DEVICE_COMMAND_TEXT_MAX 255   // ExternalCommand: longer texts are refused
// The out text of ExternalCommand and the ParserFunc end-of-set-up buffer: the caller passes a
// buffer of at least this many bytes; a device never writes more (terminator included).
#define DEVICE_OUT_TEXT_CAPACITY 1024
#define DEVICE_MESSAGE_MAX 1023 // a device message is cut at this many characters

// ---------------------------------------------------------------------------------------------
// DeviceSpecificSettings: 512 bytes whose layout belongs to the device that wrote it. Bytes a
// device does not name keep whatever the record held (new records are zero-filled).

typedef struct TiffDeviceSettings { // Rastoon
    int32_t outputNameSource;       //   0: 0 job title, 1 document file name, 2 user name
    char userFileName[128];         //   4: "Output.TIFF"
    char outputFolder[128];         // 132: "\NRVL\TIFFOut"
    int32_t existsPolicy;           // 260: 0 prompt, 1 auto-rename, 2 overwrite
    int32_t compression;            // 264: 1 LZW, 0 none
    int32_t renderingIntent;        // 268
    int32_t makeComposite;          // 272
    int32_t makeSeparations;        // 276
    int32_t mirror;                 // 280
    int32_t negative;               // 284
    int32_t allPlatesInBlack;       // 288
    int32_t viewFile;               // 292
    char cmykSource[50];            // 296: "None"
    char rgbSource[50];             // 346: "None"
    int32_t nestingOn;              // 396
    int32_t nestingOverride;        // 400
    float nestingMediaWidth;        // 404
    float nestingMediaHeight;       // 408
    float nestingPercent;           // 412
    int32_t trueSpotColours;        // 416
    int32_t mediaIsIccProfile;      // 420
    uint8_t unused424[88];          // 424
} TiffDeviceSettings;

typedef struct PdfDeviceSettings {  // Vellix
    int32_t outputNameSource;       //   0
    char userFileName[128];         //   4: "Output.PDF"
    char outputFolder[128];         // 132: "\NRVL\PDFOut"
    int32_t existsPolicy;           // 260
    int32_t thumbnails;             // 264: 0 off, 1 monochrome, 2 colour
    int32_t ascii85;                // 268
    int32_t autoRotate;             // 272
    int32_t compressPages;          // 276
    int32_t keepHalftone;           // 280
    int32_t deviceDependentColour;  // 284
    int32_t cmykImagesToRgb;        // 288
    int32_t downsampling;           // 292: 0 none, 1 subsample, 2 average
    int32_t downsamplingResolution; // 296
    int32_t imageCompression;       // 300: 0 none, 1 DCT, 2 Flate
    int32_t jpegQuality;            // 304: 0 low, 1 medium, 2 high
    int32_t transferFunctions;      // 308: 0 remove, 1 apply, 2 preserve
    int32_t undercolourRemoval;     // 312
    int32_t opiComments;            // 316
    int32_t overprint;              // 320
    int32_t ccittMono;              // 324
    int32_t renderingIntent;        // 328
    int32_t makeComposite;          // 332
    int32_t makeSeparations;        // 336
    int32_t mirror;                 // 340
    int32_t negative;               // 344
    int32_t embedAllFonts;          // 348
    int32_t subsetFonts;            // 352
    int32_t allPlatesInBlack;       // 356
    int32_t viewFile;               // 360
    char cmykSource[50];            // 364
    char rgbSource[50];             // 414
    int32_t mediaIsIccProfile;      // 464
    uint8_t unused468[44];          // 468
} PdfDeviceSettings;

typedef struct PrinterDeviceSettings { // Inkhaven
    int32_t renderingIntent;           //   0
    int32_t makeComposite;             //   4
    int32_t makeSeparations;           //   8
    int32_t mirror;                    //  12
    int32_t negative;                  //  16
    char cmykSource[100];              //  20: "Default"
    char rgbSource[100];               // 120: "Default"
    char outputProfile[100];           // 220
    int32_t pureBlacks;                // 320
    int32_t paperTray;                 // 324
    int32_t nestingOn;                 // 328
    int32_t nestingOverride;           // 332
    float nestingMediaWidth;           // 336
    float nestingMediaHeight;          // 340
    float nestingPercent;              // 344
    int32_t trueSpotColours;           // 348
    int32_t pageFields352[2];          // 352: edited by the printer device's set-up pages
    int32_t compositeJobNumber;        // 360
    int32_t reserved364;               // 364
    int32_t largePaper;                // 368
    uint8_t unused372[140];            // 372
} PrinterDeviceSettings;

typedef union DeviceSpecificSettings {
    uint8_t raw[DEVICE_SPECIFIC_SIZE];
    TiffDeviceSettings tiff;
    PdfDeviceSettings pdf;
    PrinterDeviceSettings printer;
} DeviceSpecificSettings;

// ---------------------------------------------------------------------------------------------
// DeviceJobSettings: the settings of one job for one device (1328 bytes).

typedef struct DeviceJobSettings {
    char deviceName[DEVICE_NAME_SIZE];          //   0: display name of the device
    char port[DEVICE_NAME_SIZE];                // 100
    uint32_t deviceEntrySlot;                   // 200: console's device-list id; stale when stored
    float xResolution;                          // 204: dpi
    float yResolution;                          // 208: dpi
    char media[DEVICE_NAME_SIZE];               // 212
    char colourMatching[DEVICE_NAME_SIZE];      // 312
    char calibration[DEVICE_NAME_SIZE];         // 412: "^" + path turns calibration on
    char settingName[DEVICE_SETTING_NAME_SIZE]; // 512
    int32_t colourMode;                         // 772: 0 mono, 1 CMYK, 2 RGB, 3 CMYK
    int32_t screening;                          // 776: 0 stochastic, 1 halftone, -1 contone
    int32_t screenQuality;                      // 780
    uint8_t reserved784[16];                    // 784
    int32_t useDocumentSettings;                // 800
    int32_t usePrintManager;                    // 804
    int32_t mirrored;                           // 808
    int32_t reserved812;                        // 812
    DeviceSpecificSettings specific;            // 816
} DeviceJobSettings;

// ---------------------------------------------------------------------------------------------
// InterpreterStartRecord: filled by FillStructForStart, kept by the console (164 bytes on the
// 32-bit original; native LP64 layout here, 176 bytes). The two strings belong to the device and
// live as long as the library; the console may overwrite the start file with a restart request
// of the device, so the device allocates at least DEVICE_START_FILE_CAPACITY bytes for it.

#define DEVICE_START_FILE_CAPACITY 260

typedef struct InterpreterStartRecord {
    uint8_t reserved0[32];   //   0
    float xResolution;       //  32: dpi
    float yResolution;       //  36: dpi
    float mediaWidth;        //  40: points, the largest page width AdjustPage accepts
    float mediaLength;       //  44: points, the largest page height AdjustPage accepts
    uint8_t reserved48[108]; // 48
    char* startFile;         // 160 (156 on 32-bit): "@name" starts the interpreter with name
    char* deviceString;      // 168 (160 on 32-bit): sent to a running interpreter instead
} InterpreterStartRecord;

// ---------------------------------------------------------------------------------------------
// Small records.

typedef struct ResolutionPair {
    float x; // dpi
    float y; // dpi
} ResolutionPair;

typedef struct PortNode {
    char name[DEVICE_PORT_NAME_SIZE];
    struct PortNode* next; // null ends the list
} PortNode;

// ReceiveHandle kinds.
typedef enum HostCallbackKind {
    HOST_PARENT_WINDOW = 0, // value: the console's main window id (qp::HWND) cast to a pointer
    HOST_START_RECORD = 1,  // value: InterpreterStartRecord* of the console
    HOST_SET_STATUS = 2,    // value: HostSetStatusFn
    HOST_MESSAGE = 3,       // value: HostMessageFn
    HOST_RESTART = 4,       // value: HostRestartFn
    HOST_PROGRESS = 5,      // value: HostProgressFn
    HOST_SCAN_COMMENTS = 6, // value: HostScanCommentsFn
    HOST_QUEUE_FILE = 7,    // value: HostQueueFileFn
    HOST_INSERT_JOB = 9,    // value: HostInsertJobFn
    HOST_CANCEL = 255       // value: null; a cancel notice
} HostCallbackKind;

// ParserFunc events (the console's comment filter).
typedef enum ParserEvent {
    PARSER_PLATE_COLOR = 0,            // "%%PlateColor:"  argument: plate name
    PARSER_DOCUMENT_CUSTOM_COLORS = 2, // "%%DocumentCustomColors:"
    PARSER_CMYK_CUSTOM_COLOR = 3,      // "%%CMYKCustomColor:"
    PARSER_EOF = 4,                    // "%%EOF"
    PARSER_TRAILER = 5,                // "%%Trailer"
    PARSER_PAGES = 6,                  // "%%Pages:"  count or "(atend)"
    PARSER_END_SETUP = 7,              // "%%EndSetup"  argument: empty buffer the device may fill
    PARSER_PAGE = 8                    // "%%Page:"
} ParserEvent;

// The text that restarts a job's input instead of the interpreter (HOST_RESTART).
#define DEVICE_RESTART_JOB_TEXT "RESTARTJOB1"
// The start request with which a file device has the interpreter restarted to collect bands for
// its Make Composite and Make Separations passes (HOST_RESTART, then the start file).
#define DEVICE_BAND_MODE_REQUEST "@MCZOBZAB"

// ---------------------------------------------------------------------------------------------
// Host callbacks: the values of ReceiveHandle kinds 2 to 9.

typedef void (*HostSetStatusFn)(int32_t code);
typedef void (*HostMessageFn)(int32_t level, const char* text); // text is final, not a format
typedef void (*HostRestartFn)(const char* text);
typedef void (*HostProgressFn)(int32_t percent);
typedef int32_t (*HostScanCommentsFn)(const char* path); // null: the running job's file
typedef int32_t (*HostQueueFileFn)(const char* path, int32_t source, DeviceJobSettings* settings);
typedef int32_t (*HostInsertJobFn)(const char* path, int32_t source, DeviceJobSettings* settings,
                                   int32_t jobNumber);

// ---------------------------------------------------------------------------------------------
// The exports of a device library, by name. "Not used by the console" results are still int32_t
// so that every entry can be bound and called through one shape.

typedef int32_t (*SelectPrinterNumFn)(int32_t deviceNumber);
typedef const char* (*GetPrinterNameFn)(void); // display name, or "-1" (hidden)
typedef int32_t (*GetPrinterIDFn)(void);
typedef const char* (*GetPrinterDirFn)(void);
typedef int32_t (*DisablePMFn)(int32_t ignored);
typedef int32_t (*FillStructForStartFn)(struct InterpreterStartRecord* out);
typedef int32_t (*GetResolutionsFn)(ResolutionPair** out); // malloc'd, caller frees
typedef int32_t (*ReceiveHandleFn)(int32_t kind, void* value);
typedef int32_t (*RenderprocFn)(const struct RenderPageInfo* page, const struct RenderBandInfo* band,
                                int32_t reserved, int32_t cancelled);
typedef int32_t (*PrinterPrePrepFn)(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* settings);
typedef PrinterPrePrepFn PrinterPostPrepFn;
typedef PrinterPrePrepFn PrinterPostJobFn;
typedef int32_t (*ConfigureDeviceFn)(DeviceJobSettings* settings);
typedef int32_t (*ExternalCommandFn)(int32_t context, const char* text, int32_t length, char* out,
                                     int32_t* outLength, DeviceJobSettings* settings);
typedef int32_t (*GetPortsFn)(PortNode** first); // malloc'd nodes, caller frees each
typedef int32_t (*JobInfoFn)(const char* text, int32_t length);
typedef int32_t (*ParserFuncFn)(int32_t event, char* argument);
typedef DeviceSpecificSettings* (*LoadPrinterDefaultsFn)(DeviceJobSettings* settings, int32_t ignored);
typedef int32_t (*AdjustPageFn)(int32_t kind, struct PageAdjustInfo* request, float* leftMargin,
                                float* bottomMargin, float* xOffset, float* yOffset);
typedef int32_t (*AdjustResFn)(float* xOut, float* yOut, float xRequested, float yRequested);
typedef int32_t (*NesterCodeFn)(const char* jobFile, DeviceJobSettings* settings);
typedef DeviceJobSettings* (*ReceiveCAptrFn)(DeviceJobSettings* settings);
typedef int32_t (*PostRIPFuncFn)(DeviceJobSettings* settings, int32_t code);
// Looked for by the console; exported by no device of the system.
typedef const char* (*GetPrinterLockNameFn)(void);
typedef int32_t (*ExternResStringFn)(int32_t id, char* out);

// ---------------------------------------------------------------------------------------------
// Libraries the devices load by name.

// The nesting library "Tessaray.DLL".
typedef int32_t (*TessarayNesterCodeFn)(const char* jobFile, char* buffer, int32_t size);
typedef int32_t (*TessarayNesterSetFn)(float mediaWidth, float mediaHeight, float percent);
#define NESTING_CODE_BUFFER_SIZE 65536

// A UI language library's only export: stores the library's own module handle in *instance.
// (The handle is a qp::HINSTANCE.)
typedef void (*GetLangInstFn)(void** instance);

#ifdef __cplusplus
} // extern "C"

// ---------------------------------------------------------------------------------------------
// Layout checks: these records are persisted and must never move.

static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
static_assert(sizeof(TiffDeviceSettings) == 512);
static_assert(offsetof(TiffDeviceSettings, userFileName) == 4);
static_assert(offsetof(TiffDeviceSettings, outputFolder) == 132);
static_assert(offsetof(TiffDeviceSettings, existsPolicy) == 260);
static_assert(offsetof(TiffDeviceSettings, compression) == 264);
static_assert(offsetof(TiffDeviceSettings, renderingIntent) == 268);
static_assert(offsetof(TiffDeviceSettings, makeComposite) == 272);
static_assert(offsetof(TiffDeviceSettings, makeSeparations) == 276);
static_assert(offsetof(TiffDeviceSettings, mirror) == 280);
static_assert(offsetof(TiffDeviceSettings, negative) == 284);
static_assert(offsetof(TiffDeviceSettings, allPlatesInBlack) == 288);
static_assert(offsetof(TiffDeviceSettings, viewFile) == 292);
static_assert(offsetof(TiffDeviceSettings, cmykSource) == 296);
static_assert(offsetof(TiffDeviceSettings, rgbSource) == 346);
static_assert(offsetof(TiffDeviceSettings, nestingOn) == 396);
static_assert(offsetof(TiffDeviceSettings, nestingOverride) == 400);
static_assert(offsetof(TiffDeviceSettings, nestingMediaWidth) == 404);
static_assert(offsetof(TiffDeviceSettings, nestingMediaHeight) == 408);
static_assert(offsetof(TiffDeviceSettings, nestingPercent) == 412);
static_assert(offsetof(TiffDeviceSettings, trueSpotColours) == 416);
static_assert(offsetof(TiffDeviceSettings, mediaIsIccProfile) == 420);

static_assert(sizeof(PdfDeviceSettings) == 512);
static_assert(offsetof(PdfDeviceSettings, userFileName) == 4);
static_assert(offsetof(PdfDeviceSettings, outputFolder) == 132);
static_assert(offsetof(PdfDeviceSettings, existsPolicy) == 260);
static_assert(offsetof(PdfDeviceSettings, thumbnails) == 264);
static_assert(offsetof(PdfDeviceSettings, ascii85) == 268);
static_assert(offsetof(PdfDeviceSettings, autoRotate) == 272);
static_assert(offsetof(PdfDeviceSettings, compressPages) == 276);
static_assert(offsetof(PdfDeviceSettings, keepHalftone) == 280);
static_assert(offsetof(PdfDeviceSettings, deviceDependentColour) == 284);
static_assert(offsetof(PdfDeviceSettings, cmykImagesToRgb) == 288);
static_assert(offsetof(PdfDeviceSettings, downsampling) == 292);
static_assert(offsetof(PdfDeviceSettings, downsamplingResolution) == 296);
static_assert(offsetof(PdfDeviceSettings, imageCompression) == 300);
static_assert(offsetof(PdfDeviceSettings, jpegQuality) == 304);
static_assert(offsetof(PdfDeviceSettings, transferFunctions) == 308);
static_assert(offsetof(PdfDeviceSettings, undercolourRemoval) == 312);
static_assert(offsetof(PdfDeviceSettings, opiComments) == 316);
static_assert(offsetof(PdfDeviceSettings, overprint) == 320);
static_assert(offsetof(PdfDeviceSettings, ccittMono) == 324);
static_assert(offsetof(PdfDeviceSettings, renderingIntent) == 328);
static_assert(offsetof(PdfDeviceSettings, makeComposite) == 332);
static_assert(offsetof(PdfDeviceSettings, makeSeparations) == 336);
static_assert(offsetof(PdfDeviceSettings, mirror) == 340);
static_assert(offsetof(PdfDeviceSettings, negative) == 344);
static_assert(offsetof(PdfDeviceSettings, embedAllFonts) == 348);
static_assert(offsetof(PdfDeviceSettings, subsetFonts) == 352);
static_assert(offsetof(PdfDeviceSettings, allPlatesInBlack) == 356);
static_assert(offsetof(PdfDeviceSettings, viewFile) == 360);
static_assert(offsetof(PdfDeviceSettings, cmykSource) == 364);
static_assert(offsetof(PdfDeviceSettings, rgbSource) == 414);
static_assert(offsetof(PdfDeviceSettings, mediaIsIccProfile) == 464);

static_assert(sizeof(PrinterDeviceSettings) == 512);
static_assert(offsetof(PrinterDeviceSettings, cmykSource) == 20);
static_assert(offsetof(PrinterDeviceSettings, rgbSource) == 120);
static_assert(offsetof(PrinterDeviceSettings, outputProfile) == 220);
static_assert(offsetof(PrinterDeviceSettings, pureBlacks) == 320);
static_assert(offsetof(PrinterDeviceSettings, paperTray) == 324);
static_assert(offsetof(PrinterDeviceSettings, nestingOn) == 328);
static_assert(offsetof(PrinterDeviceSettings, nestingOverride) == 332);
static_assert(offsetof(PrinterDeviceSettings, nestingMediaWidth) == 336);
static_assert(offsetof(PrinterDeviceSettings, nestingMediaHeight) == 340);
static_assert(offsetof(PrinterDeviceSettings, nestingPercent) == 344);
static_assert(offsetof(PrinterDeviceSettings, trueSpotColours) == 348);
static_assert(offsetof(PrinterDeviceSettings, pageFields352) == 352);
static_assert(offsetof(PrinterDeviceSettings, compositeJobNumber) == 360);
static_assert(offsetof(PrinterDeviceSettings, reserved364) == 364);
static_assert(offsetof(PrinterDeviceSettings, largePaper) == 368);

static_assert(sizeof(DeviceSpecificSettings) == DEVICE_SPECIFIC_SIZE);
static_assert(sizeof(DeviceJobSettings) == DEVICE_JOB_SETTINGS_SIZE);
static_assert(offsetof(DeviceJobSettings, port) == 100);
static_assert(offsetof(DeviceJobSettings, deviceEntrySlot) == 200);
static_assert(offsetof(DeviceJobSettings, xResolution) == 204);
static_assert(offsetof(DeviceJobSettings, yResolution) == 208);
static_assert(offsetof(DeviceJobSettings, media) == 212);
static_assert(offsetof(DeviceJobSettings, colourMatching) == 312);
static_assert(offsetof(DeviceJobSettings, calibration) == 412);
static_assert(offsetof(DeviceJobSettings, settingName) == 512);
static_assert(offsetof(DeviceJobSettings, colourMode) == 772);
static_assert(offsetof(DeviceJobSettings, screening) == 776);
static_assert(offsetof(DeviceJobSettings, screenQuality) == 780);
static_assert(offsetof(DeviceJobSettings, reserved784) == 784);
static_assert(offsetof(DeviceJobSettings, useDocumentSettings) == 800);
static_assert(offsetof(DeviceJobSettings, usePrintManager) == 804);
static_assert(offsetof(DeviceJobSettings, mirrored) == 808);
static_assert(offsetof(DeviceJobSettings, reserved812) == 812);
static_assert(offsetof(DeviceJobSettings, specific) == 816);
static_assert(sizeof(ResolutionPair) == 8);
static_assert(sizeof(InterpreterStartRecord) == 176);
static_assert(offsetof(InterpreterStartRecord, xResolution) == 32);
static_assert(offsetof(InterpreterStartRecord, mediaWidth) == 40);
static_assert(offsetof(InterpreterStartRecord, mediaLength) == 44);
static_assert(offsetof(InterpreterStartRecord, startFile) == 160);
static_assert(offsetof(InterpreterStartRecord, deviceString) == 168);

namespace quintrel::device {

// Codec of the stored form. Every field of the record is a little-endian scalar or a byte array
// at its fixed offset and the pointer slot is already 32 bits wide, so on a little-endian host
// the stored bytes are the record's bytes. Writing a stored copy zeroes the slot unless asked to
// keep it: a stored device-list id has no meaning in another process.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored records are little-endian");

inline void EncodeDeviceJobSettings(const DeviceJobSettings& record,
                                    unsigned char (&out)[DEVICE_JOB_SETTINGS_SIZE], bool keepSlot = false) {
    std::memcpy(out, &record, DEVICE_JOB_SETTINGS_SIZE);
    if (!keepSlot)
        std::memset(out + offsetof(DeviceJobSettings, deviceEntrySlot), 0, 4);
}

inline void DecodeDeviceJobSettings(const unsigned char (&in)[DEVICE_JOB_SETTINGS_SIZE],
                                    DeviceJobSettings& record) {
    std::memcpy(&record, in, DEVICE_JOB_SETTINGS_SIZE);
}

// The entries by name, in the console's binding order, with whether a missing one is reported.
struct DeviceEntryName {
    const char* name;
    bool required;
};
inline constexpr DeviceEntryName kDeviceEntries[] = {
    {"SelectPrinterNum", false}, {"GetPrinterName", true},  {"GetPrinterID", true},
    {"GetPrinterDir", true},     {"DisablePM", false},      {"FillStructForStart", true},
    {"GetResolutions", true},    {"ReceiveHandle", true},   {"Renderproc", true},
    {"PrinterPrePrep", true},    {"PrinterPostPrep", true}, {"PrinterPostJob", true},
    {"ConfigureDevice", true},   {"ExternalCommand", true}, {"GetPorts", true},
    {"JobInfo", true},           {"ParserFunc", false},     {"LoadPrinterDefaults", false},
    {"AdjustPage", false},       {"AdjustRes", false},      {"NesterCode", false},
    {"ReceiveCAptr", false},     {"PostRIPFunc", false},    {"GetPrinterLockName", false},
    {"ExternResString", false},
};

} // namespace quintrel::device
#endif
