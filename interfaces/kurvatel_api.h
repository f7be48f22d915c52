/* The curve-graph control's contract with its container: the class identifier it is made by,
   the dispatch ids of its properties and the command codes of its Array(row, col) property,
   whose row is the command and whose column the argument; the property's value is the answer. */
#pragma once

#include <stdint.h>

#define KURVATEL_CLSID_TEXT "{3E6B90A3-5C27-4B1D-A9E4-7F20D1C86B35}"

enum KurvatelDispId {
    kKurvatelDispFooBar = 1,
    kKurvatelDispGridColor = 2,
    kKurvatelDispArray = 3,
};

/* CurveCommand. Percents are 0..100, sample levels 0..255, curves 0 cyan .. 3 black; an argument
   outside its range, like an unknown code, does nothing and answers 0. */
enum CurveCommand {
    kSelectCurve = 0,
    kSetInputPercent = 1,
    kSetOutputPercent = 2, /* moves (or inserts) the knot at the pending input percent */
    kGetOutputAtPercent = 3,
    kRestoreBackup = 4,
    kSetAllSame = 5,
    kNoOperation = 6,
    kPollMouseEdit = 7,
    kSaveBackup = 8,
    kResetCurves = 9,
    kSuppressChangeFlag = 10,
    kGetKnotOutputAtPercent = 11, /* -1: no knot there, or the knot just answered */
    kGetKnotCount = 12,
    kGetSampleLowWord = 13, /* the 32-bit float sample / 255, low half first */
    kGetSampleHighWord = 14,
};

/* Error answers (16-bit). */
enum KurvatelError {
    kKurvatelNoDerivatives = -201,
    kKurvatelEvaluationFailed = -202,
    kKurvatelKnotExists = -203,
    kKurvatelTooManyKnots = -204,
};

/* The control's fixed size in pixels: knot positions are quantised by it, so a curve file is the
   same on every machine whatever its fonts make of the container's dialog units. */
enum KurvatelGeometry {
    kKurvatelWidth = 220,
    kKurvatelHeight = 226,
};
