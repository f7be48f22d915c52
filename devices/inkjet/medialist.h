// The media list of the printer device: the media definitions of the current model's folder,
// rebuilt when another model's list is asked for, or while the list is empty.
//
// The set-up pages on the user-interface thread and the printing code on the interpreter thread
// both ask for it, and either may make it rebuild. A rebuild never frees what a reader holds:
// the list is an immutable snapshot under shared ownership that a rebuild replaces, and lookups
// hand out copies, so nothing a caller keeps points into records that went away.
#pragma once

#include "mediadef.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

using MediaSnapshot = std::shared_ptr<const std::vector<MediaDefinition>>;

class MediaList {
public:
    // ScanMediaFiles: the list of modelFolder (relative to the current folder), built when the
    // list is of another folder or empty. Never null.
    MediaSnapshot Scan(std::string_view modelFolder);
    std::size_t Count(std::string_view modelFolder) { return Scan(modelFolder)->size(); }
    // FindMediaDefinition: the first definition whose title equals title without regard to case.
    std::optional<MediaDefinition> Find(std::string_view modelFolder, std::string_view title);
    // The definition of title, else the first of the list; nothing when the folder has none.
    std::optional<MediaDefinition> FindOrFirst(std::string_view modelFolder, std::string_view title);

private:
    std::mutex m_Lock;
    std::string m_Folder;
    MediaSnapshot m_Items = std::make_shared<const std::vector<MediaDefinition>>();
};

// Reads every "*.MDF" file of the folder (case-insensitive) in the platform's stable listing
// order; files that cannot be read are left out.
std::vector<MediaDefinition> ReadMediaFolder(std::string_view modelFolder);

} // namespace quintrel::inkjet
