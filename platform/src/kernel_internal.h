// Shared inside the kernel model: the rule checks and the I/O manager's own IRPs.
#pragma once

#include "qp/kernel.h"

#include <string_view>

namespace qp::km {

void ReportViolation(std::string_view what);

// The second field of the first {from, to} row whose first field is `key`, else `fallback`:
// the status and error mappings are such tables.
template <class Table, class Key, class Value> Value MapOr(const Table& table, Key key, Value fallback) {
    for (const auto& [from, to] : table) {
        if (from == key)
            return to;
    }
    return fallback;
}
void RequireIrqlAtMost(KIRQL most, std::string_view what);

// Raises the thread's IRQL for a scope (the bus thread runs its completions in one).
class IrqlScope {
public:
    explicit IrqlScope(KIRQL level);
    ~IrqlScope();
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;

private:
    KIRQL m_Old = PASSIVE_LEVEL;
};

} // namespace qp::km
