// Colour management: profiles opened by file name or from memory, their ICC header, and their
// PostScript colour rendering dictionaries and colour-space arrays, over LittleCMS.
//
// LittleCMS makes exactly one colour-space array per profile (A for gray, ABC for matrix RGB and
// Lab, DEF for RGB with a table, DEFG for CMYK); a request for an array type is answered when the
// array it produced is of a kind that satisfies it, and refused with ERROR_INVALID_PARAMETER
// otherwise, so a caller's fallback chain runs the same way every time. Texts come with CR LF line
// ends; a rendering dictionary is the bare "<<...>>" dictionary with its first key beside the
// "<<", without comments and without a resource definition around it.
#pragma once

#include "qp/types.h"

namespace qp {

inline constexpr DWORD ERROR_INVALID_PROFILE = 2011;

inline constexpr DWORD PROFILE_FILENAME = 1;
inline constexpr DWORD PROFILE_MEMBUFFER = 2;
inline constexpr DWORD PROFILE_READ = 1;
inline constexpr DWORD PROFILE_READWRITE = 2;

inline constexpr DWORD INTENT_PERCEPTUAL = 0;
inline constexpr DWORD INTENT_RELATIVE_COLORIMETRIC = 1;
inline constexpr DWORD INTENT_SATURATION = 2;
inline constexpr DWORD INTENT_ABSOLUTE_COLORIMETRIC = 3;

inline constexpr DWORD CSA_A = 1;
inline constexpr DWORD CSA_ABC = 2;
inline constexpr DWORD CSA_DEF = 3;
inline constexpr DWORD CSA_DEFG = 4;
inline constexpr DWORD CSA_GRAY = 5;
inline constexpr DWORD CSA_RGB = 6;
inline constexpr DWORD CSA_CMYK = 7;
inline constexpr DWORD CSA_Lab = 8;

struct PROFILE {
    DWORD dwType; // PROFILE_FILENAME: pProfileData is the name; PROFILE_MEMBUFFER: the bytes
    void* pProfileData;
    DWORD cbDataSize;
};

struct CIEXYZ {
    LONG ciexyzX; // 2.30 fixed point
    LONG ciexyzY;
    LONG ciexyzZ;
};

// The ICC header decoded into host order: a signature such as 'RGB ' reads 0x52474220.
struct PROFILEHEADER {
    DWORD phSize;
    DWORD phCMMType;
    DWORD phVersion;
    DWORD phClass;
    DWORD phDataColorSpace;
    DWORD phConnectionSpace;
    DWORD phDateTime[3];
    DWORD phSignature;
    DWORD phPlatform;
    DWORD phProfileFlags;
    DWORD phManufacturer;
    DWORD phModel;
    DWORD phAttributes[2];
    DWORD phRenderingIntent;
    CIEXYZ phIlluminant;
    DWORD phCreator;
    BYTE phReserved[44];
};
static_assert(sizeof(PROFILEHEADER) == 128);

// A bare file name is looked up in the colour directory. NULL with 2 for a missing file and
// ERROR_INVALID_PROFILE for data that is not a profile.
QP_API HPROFILE OpenColorProfileA(const PROFILE* profile, DWORD access, DWORD share, DWORD creation);
QP_API BOOL CloseColorProfile(HPROFILE profile);
QP_API BOOL GetColorProfileHeader(HPROFILE profile, PROFILEHEADER* header);

// A null buffer asks for the size; a buffer smaller than the text gives FALSE with 122 and the size.
// Only text (binary FALSE) is produced.
QP_API BOOL GetPS2ColorRenderingDictionary(HPROFILE profile, DWORD intent, BYTE* buffer, DWORD* size,
                                           BOOL* binary);
QP_API BOOL GetPS2ColorSpaceArray(HPROFILE profile, DWORD intent, DWORD csaType, BYTE* buffer, DWORD* size,
                                  BOOL* binary);

// <system>\COLOR on the 9x family, <system>\spool\drivers\color on NT; only the local machine
// (a machine name gives ERROR_NOT_SUPPORTED). The size is in bytes, with the terminator.
QP_API BOOL GetColorDirectoryA(LPCSTR machine, LPSTR buffer, DWORD* size);

// Copies a valid profile into the colour directory.
QP_API BOOL InstallColorProfileA(LPCSTR machine, LPCSTR profilePath);

// Associates an installed profile (its file name in the colour directory; 2 when it is not
// there) with a printer of this machine (1801 for an unknown one). The printer's driver data
// "ICMProfile" lists its profiles.
inline constexpr const char* kIcmProfileValue = "ICMProfile";
QP_API BOOL AssociateColorProfileWithDeviceA(LPCSTR machine, LPCSTR profile, LPCSTR device);

} // namespace qp
