// The restarter's model table: each driver model of the family with the restarter, status
// monitor and list monitor program files that serve it. Two program generations share the
// family; a restarter finds its own row by its file name.
#include "restarter.h"

#include <iterator>

namespace wakora {

namespace {

// Rows of one generation must name the same list monitor, because a search by restarter name stops
// at the first match: WAKORA.EXE gives the HX-C400 row and WAKORA2.EXE the HX-P700 row, whichever
// model is installed.
constexpr ModelRow kRows[] = {
    {"Mervan HX-C400", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C420", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C440", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C460", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C480", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C500", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C520", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C540", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C560", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C580", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C600", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C620", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-C640", "WAKORA.EXE", "STATORA.EXE", "LISTORA.EXE"},
    {"Mervan HX-P700", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P720", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P740", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P760", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P780", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P800", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P820", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P840", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P860", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P880", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P900", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P920", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
    {"Mervan HX-P940", "WAKORA2.EXE", "STATORA2.EXE", "LISTORA2.EXE"},
};
// Adding or removing a model means changing this count too; the 26 rows are 13 for each program
// generation.
static_assert(std::size(kRows) == 26);

// Scans in table order and returns the first row accepted by the predicate. The pointer refers to
// static storage, so callers may keep it; null means no row matched.
template <class Pred> const ModelRow* Find(Pred pred) {
    for (const ModelRow& row : kRows)
        if (pred(row))
            return &row;
    return nullptr;
}

} // namespace

// The comparison is exact, including case: "WAKORA.EXE" finds a row, "wakora.exe" gives null.
// Callers must handle null.
const ModelRow* RowByRestarter(std::string_view file) {
    return Find([&](const ModelRow& r) { return file == r.restarter; });
}

// Model names are unique in the table, so at most one row fits. The full driver name is needed:
// "Mervan HX-C400" matches, "HX-C400" does not.
const ModelRow* RowByModel(std::string_view model) {
    return Find([&](const ModelRow& r) { return model == r.model; });
}

} // namespace wakora
