/*
 * Reads subkeys from index 0 upward until one cannot be had, so an empty result does not tell a
 * missing key from a childless one.
 */
#include "subkeys.h"

#include "qp/regkey.h"

namespace listora {

std::vector<std::string> SubKeyNames(qp::HKEY root, const std::string& path) {
    std::vector<std::string> names;
    const qp::RegKey key(root, path);
    for (qp::DWORD i = 0;; ++i) {
        auto name = key.SubKey(i);
        if (!name)
            break;
        names.push_back(std::move(*name));
    }
    return names;
}

} // namespace listora
