/* The ICC-profile library's entries, bound by name by the console and the PPD profile tool. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ColorSpaceKind: the colour-space array MakeColorSpace asks for. */
enum ColorSpaceKind {
    kColorSpaceA = 0,
    kColorSpaceABC = 1,
    kColorSpaceDEF = 2,
    kColorSpaceDEFG = 3,
    kColorSpaceGray = 4,
    kColorSpaceRGB = 5,
    kColorSpaceCMYK = 6,
    kColorSpaceLab = 7,
};

/* 1 when RESOURCE\ColRend\<NAME> (current folder) was written, 0 on any failure. */
typedef int32_t (*MakeCRDFn)(const char* profilePath, int32_t intent, const char* resourceName);
/* 1 when RESOURCE\ColSpace\<NAME> was written, 0 on any failure. */
typedef int32_t (*MakeColorSpaceFn)(const char* profilePath, int32_t intent, int32_t kind,
                                    const char* resourceName);
/* A colour profile handle (close it with the colour system's CloseColorProfile), or null. */
typedef void* (*OpenProfFn)(const char* profileName);
/* 1 and the data colour space signature ("CMYK", "RGB ") in 6 bytes when the profile opens. */
typedef int32_t (*GetProfileInfoFn)(const char* profileName, char* colorSpace);
/* Nonzero when the buffer holds the local machine's colour profile folder; size in and out. */
typedef int32_t (*GetColorFolderFn)(char* buffer, uint32_t* size);

#ifdef __cplusplus
}
#endif
