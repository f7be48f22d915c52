// The dump job: everything one job of the raster dump module owns (print modes, colour
// matchers, halftoners, line buffers, the output-module binding) and the operations the
// modules of the job share.
#pragma once

#include "colourmatch.h"
#include "dump_api.h"
#include "halftoner.h"
#include "modelbase_api.h"
#include "outmodule_api.h"
#include "planestore.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dmp {

enum JobFlag : std::uint32_t {
    FlagPlaneStore = 0x00000001,
    FlagPageOpen = 0x00000002,
    FlagDepthChange = 0x00000004,
    FlagHalftonersReady = 0x00000010,
    FlagMixedSpans = 0x00000100,
    FlagMode1 = 0x00000200,
    FlagMode2 = 0x00000400,
    FlagSecondDepth = 0x00001000,
    FlagJoint = 0x00002000,
    FlagTwoSets = 0x00010000,
    FlagNoSpans = 0x00100000,
    FlagDotGridEqual = 0x01000000,
    FlagPrinterCode = 0x02000000,
    FlagCalibration = 0x04000000,
    FlagTableFile = 0x10000000,
    FlagOutputInit = 0x20000000,
};

// Settings the module reads reach index 97; the private copy is never shorter.
inline constexpr std::size_t MinSettings = 98;

struct DmpJobState {
    std::uint32_t flags = 0;
    std::int16_t orientation = 0;
    std::int32_t flip = 0, colour = 0;
    std::uint16_t bitsGiven = 0, depth = 0, dataFormat = 0;
    std::int32_t pageWidth = 0, pageLength = 0;

    std::vector<std::uint8_t> inputLine, htLine, htLine2;
    std::uint8_t* inRows[8] = {};
    std::uint8_t* htRows[8] = {};
    std::uint8_t* ht2Rows[8] = {};
    std::int32_t htRowBytes = 0, ht2RowBytes = 0, htTotal = 0;
    std::int32_t inkEnd[8] = {}, inkStart[8] = {};

    std::int16_t translationMode = 0;
    std::uint32_t translationLevels = 0;
    std::vector<std::uint32_t> translation[8]; // 256 entries (16-bit values in mode 2)

    std::int16_t bitsOut = 0, bitsOut2 = 0, planeCount = 0, planeCount2 = 0, pixelsPerByte = 8;

    ColourMatcher* matcher1 = nullptr;
    ColourMatcher* matcher2 = nullptr;
    std::int32_t rgbPrePass = 1;
    Halftoner* ht1 = nullptr;
    Halftoner* ht2 = nullptr;
    std::int16_t init1 = 0, init2 = 0;
    std::int16_t storeDelay = 0;
    std::unique_ptr<PlaneStore> store; // 2:1 modes (flag 0x1) at two bits per pixel
    std::int32_t storeNextRow = 0;     // the row after the last one entered, without the top offset

    OutputHandleWord outHandle = nullptr;
    OutputProcTable procs{};
    bool procsBound = false;
    void* outModule = nullptr;

    std::int32_t colourFormat = 0, htFormat = 128;

    void* database = nullptr;
    std::int32_t settingCountGiven = 0;
    std::vector<std::int32_t> settings, savedSettings;
    std::int32_t subId = 0;

    std::int16_t mixedChoice = 0, selector1 = 0, selector2 = 0;
    PrintModeRecord* mode1 = nullptr;
    PrintModeRecord* mode2 = nullptr;
    std::uint16_t value103D = 0;
    std::u16string driverFile, passOn, driverFolder, tableFolder;

    DmpWriteProc write = nullptr;
    DmpSpanCountProc spanCount = nullptr;
    DmpSpanListProc spanList = nullptr;
    std::int32_t topOffset = 0, leftOffset = 0, reserved88 = 0, reserved92 = 0;

    ExtraCommandNode* pageNumberNode = nullptr;
    void* printer = nullptr;
    std::intptr_t context = 0;

    bool broken = false; // a failed depth switch: the job only ends
};

} // namespace dmp

struct DmpJob : dmp::DmpJobState {};

namespace dmp {

// Database queries and printer values.
inline constexpr int QueryRoot = 1, QueryDrv = 2;
// Sub-id of Root 8 that names the printer's calibration value.
inline constexpr std::int32_t CalibrationValueSubId = 217;
// sizeResult, when given, receives the answer of the size call.
bool QueryDatabase(DmpJob& job, std::uint16_t id, int type, std::vector<std::uint8_t>& out,
                   std::int32_t* sizeResult = nullptr);
std::u16string QueryDriverFile(DmpJob& job, std::uint16_t id);
bool ReadPrinterValue(DmpJob& job, const std::u16string& name, std::vector<std::uint8_t>& out);
std::int16_t Int16Of(const std::vector<std::uint8_t>& v);
std::u16string Utf16Of(const std::vector<std::uint8_t>& v);
// Points the print modes at a calibrated copy of the table file made for the printer's
// calibration value; false (the base table kept) on any failure.
bool CalibrateTables(DmpJob& job, const std::u16string& value);
enum class LoadResult { Done, Failed, FailedQuietly };
LoadResult LoadPrintModes(DmpJob& job);
bool LoadExtraCommands(DmpJob& job);
void QueuePageNumber(DmpJob& job, std::int32_t page);
void FreeExtraCommands(DmpJob& job);
bool ReadJobOptions(DmpJob& job);

// Output module.
bool BindOutputModule(DmpJob& job);
bool OpenOutputModule(DmpJob& job);
bool StartOutputPage(DmpJob& job);
bool ProducePlanes(DmpJob& job, int planeCount, std::uint8_t* const* rows, int pixels, int leftSkip,
                   int rightSkip, std::int32_t pageRow);
bool ProduceLineBuffers(DmpJob& job, int planeCount, int pixels, std::int32_t pageRow);
bool EndOutputPage(DmpJob& job);
// Gives out the rows the plane store still holds, numbered on from rowCounter (a row of the
// page without the top offset).
bool DrainPlaneStore(DmpJob& job, std::int32_t rowCounter);
bool EndOutputJob(DmpJob& job);
void CloseOutputModule(DmpJob& job);
void UnbindOutputModule(DmpJob& job);

// Set-up stages.
bool SetupColourMatching(DmpJob& job);
bool SetupHalftoning(DmpJob& job);
bool InitialiseHalftoners(DmpJob& job);
bool AllocLineBuffers(DmpJob& job);
void ReleaseStages(DmpJob& job);
void FreeLineBuffers(DmpJob& job);

// Band paths.
DmpBool ProcessBand1Bit(const std::uint8_t* raster, DmpJob& job, DmpBandRecord& band);
DmpBool ProcessBandDeep(std::uint8_t* raster, DmpJob& job, DmpBandRecord& band, int bytesPerPixel);
std::vector<std::uint8_t> RgbToGrey(const DmpBandRecord& band, const std::uint8_t* raster, int dataFormat,
                                    bool& ok);
void MergeSecondRow(const std::uint8_t* second, std::uint8_t* first, int from, int to,
                    const std::vector<std::uint32_t>* table, int mode);
bool BuildTranslationTables(DmpJob& job);
// One plane's table: eight 1-bit pixels of a byte into eight pixels of 2 or 4 bits at level.
std::vector<std::uint32_t> TranslationTable(std::uint32_t level, int bits);

} // namespace dmp
