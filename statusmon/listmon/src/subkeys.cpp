#include "subkeys.h"

#include "qp/error.h"
#include "qp/registry.h"

namespace listora {

namespace {
constexpr qp::DWORD kLongestKey = 261;
}

std::vector<std::string> SubKeyNames(qp::HKEY root, const std::string& path) {
    std::vector<std::string> names;
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(root, path.c_str(), 0, qp::KEY_READ, &key) != qp::ERROR_SUCCESS)
        return names;
    for (qp::DWORD i = 0;; ++i) {
        char name[kLongestKey] = {};
        qp::DWORD size = sizeof name;
        if (qp::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != qp::ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    qp::RegCloseKey(key);
    return names;
}

} // namespace listora
