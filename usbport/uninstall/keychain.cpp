// Deleting registry keys one level at a time. The 9x registry deletes a key with its subtree, so
// the only guard between a bad value and a lost branch is the check of every path component
// here: a path with an empty component would make its parent the "last component".
#include "usbsweep.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/trace.h"

#include <string>

using namespace qp;

namespace usbsweep {

bool PlainKeyName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

bool PlainFileText(std::string_view text) {
    if (text == "." || text == ".." || text.find("..") != std::string_view::npos)
        return false;
    return text.find_first_of("\\/:*?\r\n") == std::string_view::npos;
}

namespace {

bool PlainKeyPath(std::string_view path) {
    for (std::size_t start = 0;;) {
        const std::size_t cut = path.find('\\', start);
        if (!PlainKeyName(path.substr(start, cut - start)))
            return false;
        if (cut == std::string_view::npos)
            return true;
        start = cut + 1;
    }
}

bool HasSubkeys(HKEY parent, const std::string& leaf) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, leaf.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0;
    const LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r != ERROR_SUCCESS || subkeys > 0;
}

} // namespace

int DeleteKeyChain(std::string_view path, bool onlyWhenEmpty) {
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.remove_suffix(1);
    if (!PlainKeyPath(path)) {
        OutputDebugStringA(fmt(" Refusing key <%.*s>\n", int(path.size()), path.data()).c_str());
        return 0;
    }
    const std::size_t cut = path.rfind('\\');
    const std::string parentPath(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut));
    const std::string leaf(cut == std::string_view::npos ? path : path.substr(cut + 1));
    HKEY parent = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_ALL_ACCESS, &parent);
    OutputDebugStringA(fmt(" Opening key <%s> result %d\n", parentPath.c_str(), int(r)).c_str());
    if (r != ERROR_SUCCESS)
        return 0;
    int deleted = 0;
    if (!onlyWhenEmpty || !HasSubkeys(parent, leaf)) {
        r = RegDeleteKeyA(parent, leaf.c_str());
        OutputDebugStringA(fmt(" Deleting subkey <%s> result %d\n", leaf.c_str(), int(r)).c_str());
        deleted = r == ERROR_SUCCESS;
    }
    RegCloseKey(parent);
    return deleted;
}

} // namespace usbsweep
