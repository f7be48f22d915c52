// Colour-resource calls of the console; see colorres.h. The colour library is bound once by
// name and never freed; without it the profile list is left as it is and both operators
// answer 0. A profile named by job PostScript must be a bare file name: a job cannot make the
// colour library open a file outside the colour folder.
#include "colorres.h"

#include "hostsys.h"

#include "qp/files.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace ripdesk {

namespace {

using GetProfileInfoFn = int32_t (*)(const char* path, char* space);
using MakeCRDFn = int32_t (*)(const char* path, int32_t intent, const char* name);
using MakeColorSpaceFn = int32_t (*)(const char* path, int32_t intent, int32_t kind, const char* name);
using GetColorFolderFn = int32_t (*)(char* folder, uint32_t* size);

struct ColorSupport {
    bool tried = false;
    bool loaded = false;
    bool available = false;
    qp::HMODULE library = nullptr;
    GetProfileInfoFn getProfileInfo = nullptr;
    MakeCRDFn makeCRD = nullptr;
    MakeColorSpaceFn makeColorSpace = nullptr;
    GetColorFolderFn getColorFolder = nullptr;
    std::string colorFolder;
};
ColorSupport g_Color;

int BindColorSupport() {
    if (g_Color.tried)
        return g_Color.loaded;
    g_Color.tried = true;
    qp::HMODULE library = hostsys::LoadModule("Chromwell.dll");
    if (!library)
        return 0;
    g_Color.loaded = true;
    g_Color.library = library;
    g_Color.getProfileInfo = qp::GetProc<GetProfileInfoFn>(library, "GetProfileInfo");
    g_Color.makeCRD = qp::GetProc<MakeCRDFn>(library, "MakeCRD");
    g_Color.makeColorSpace = qp::GetProc<MakeColorSpaceFn>(library, "MakeColorSpace");
    g_Color.getColorFolder = qp::GetProc<GetColorFolderFn>(library, "GetColorFolder");
    g_Color.available =
        g_Color.getProfileInfo && g_Color.makeCRD && g_Color.makeColorSpace && g_Color.getColorFolder;
    return 1;
}

bool BareName(const std::string& name) {
    return !name.empty() && name.size() < 200 && name.find_first_of("\\/:") == std::string::npos &&
           name.find("..") == std::string::npos;
}

int WriteResourceIndex(const std::string& folder) {
    std::string index = folder + "\\_EDIR_";
    qp::DeleteFileA(hostsys::FilePath(index).c_str());
    std::string text = "%!\r\n%%\r\n%% /jaws/resource/colrend/_edir_\r\n%%\r\n"
                       "%% This file was created by the Jaws file system emulation code.\r\n"
                       "%% Do not edit it by hand\r\n%%\r\n\r\n\r\n";
    int count = 0;
    for (const std::string& name : hostsys::ListFolder(folder, "*.*")) {
        if (name[0] == '.' || qp::EqualNoCase(name, "_EDIR_"))
            continue;
        text += "/" + name + "\t\t(" + name + ")\r\n";
        ++count;
    }
    if (!qp::WriteFileAtomic(hostsys::FilePath(index), text))
        return -1;
    return count;
}

} // namespace

int WriteProfileList() {
    if (!g_Color.loaded && (g_Color.tried || !BindColorSupport()))
        return 0;
    if (!g_Color.available)
        return 0;
    char folder[260] = {};
    uint32_t size = sizeof folder;
    if (!g_Color.getColorFolder(folder, &size))
        return 0;
    folder[sizeof folder - 1] = 0;
    g_Color.colorFolder = folder;
    std::string list;
    int count = 0;
    for (const char* pattern : {"*.icm", "*.icc"})
        for (const std::string& name : hostsys::ListFolder(g_Color.colorFolder, pattern)) {
            char space[8] = {};
            std::string path = g_Color.colorFolder + "\\" + name;
            if (g_Color.getProfileInfo(path.c_str(), space)) {
                space[sizeof space - 1] = 0;
                list += name + "|" + space + "\n";
                ++count;
            }
        }
    qp::WriteFileAtomic(hostsys::FilePath("ICMLIST.TXT"), list);
    return count;
}

int RebuildResourceIndexes() {
    int crd = WriteResourceIndex("RESOURCE\\COLREND");
    int spaces = WriteResourceIndex("RESOURCE\\COLSPACE");
    return crd < 0 || spaces < 0 ? -1 : crd + spaces;
}

int32_t MakeCrdOperator(const char* argument) {
    if (!g_Color.makeCRD || !argument)
        return 0;
    std::string text = argument;
    std::size_t bar = text.find('|');
    if (bar == std::string::npos)
        return 0;
    std::string profile = text.substr(0, bar);
    int32_t intent = std::atoi(text.c_str() + bar + 1);
    std::string path;
    if (profile.rfind("NRVL", 0) == 0) {
        path = "_ICC_" + profile.substr(4);
        if (!BareName(path))
            return 0;
    } else {
        if (!BareName(profile))
            return 0;
        path = g_Color.colorFolder + "\\" + profile;
    }
    return g_Color.makeCRD(path.c_str(), intent, "temp") ? 1 : 0;
}

int32_t MakeColorSpaceOperator(const char* argument) {
    if (!g_Color.makeColorSpace || !argument)
        return 0;
    std::string text = argument;
    std::size_t bar1 = text.find('|');
    std::size_t bar2 = bar1 == std::string::npos ? bar1 : text.find('|', bar1 + 1);
    if (bar2 == std::string::npos)
        return 0;
    std::string profile = text.substr(0, bar1);
    int32_t intent = std::atoi(text.c_str() + bar1 + 1);
    int32_t kind = std::atoi(text.c_str() + bar2 + 1);
    static const char* const kNames[8] = {"temprgb",  "temprgb", "temprgb",  "tempcmyk",
                                          "tempgray", "temprgb", "tempcmyk", "temprgb"};
    if (kind < 0 || kind > 7 || !BareName(profile))
        return 0;
    std::string path = g_Color.colorFolder + "\\" + profile;
    return g_Color.makeColorSpace(path.c_str(), intent, kind, kNames[kind]) ? 1 : 0;
}

} // namespace ripdesk
