// The comment scan of host callback kind 6: the comments after the Trailer comment in the last
// 10240 bytes of a file reach the bound device; nothing reaches the interpreter.
#include "MessageDialog.h"
#include "commentfilter.h"
#include "devicehost.h"
#include "hostsys.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace ripdesk {

extern "C" int32_t ScanJobComments(const char* path) {
    if (!path)
        return 0;
    const std::string file = path;
    std::FILE* in = qp::fopen(hostsys::FilePath(file).c_str(), "rb");
    if (!in)
        return 0;
    int64_t size = hostsys::FileSize(file);
    if (size > 10240)
        std::fseek(in, long(size - 10240), SEEK_SET);
    DscFilter* filter = nullptr;
    CreateDscFilter(&filter);
    if (!filter) {
        std::fclose(in);
        return 0;
    }
    filter->noForward = 1;
    filter->muteUntilTrailer = 1;
    filter->raise = [](int32_t event, char* argument) { DevParserFunc(event, argument); };
    std::vector<char> buffer(32768);
    int32_t result = 1;
    while (true) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) {
            if (std::ferror(in)) {
                AlertText(qp::fmt("Error Reading: %s, error: %d", file.c_str(), errno));
                result = 0;
            }
            break;
        }
        DscFilterFeed(filter, buffer.data(), int32_t(got));
    }
    FreeDscFilter(&filter);
    std::fclose(in);
    return result;
}

} // namespace ripdesk
