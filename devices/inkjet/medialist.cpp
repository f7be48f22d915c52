/*
 * Every lookup goes through Scan, which takes the lock and either returns the cached snapshot or
 * reads the folder into a new one. Find and FindOrFirst then search their snapshot with the lock
 * released.
 */
#include "medialist.h"

#include "devplat.h"
#include "qp/runtime.h"

namespace quintrel::inkjet {

namespace plat = quintrel::device::plat;

std::vector<MediaDefinition> ReadMediaFolder(std::string_view modelFolder) {
    const std::string folder(modelFolder);
    const std::string current = plat::CurrentFolder();
    std::vector<MediaDefinition> items;
    for (const std::string& file : plat::ListFiles(folder, "MDF")) {
        const auto head = plat::ReadFileHead(folder + "\\" + file, kMediaHeadBytes);
        if (!head)
            continue;
        MediaDefinition definition;
        definition.fullPath = current + "\\" + folder + "\\" + file;
        // A forward slash, because a backslash starts an escape in a PostScript string.
        definition.relativePath = folder + "/" + file;
        ReadMediaDefinition(*head, definition);
        // A file without a title line is still listed, with an empty title and default values, so
        // FindOrFirst can return it.
        items.push_back(std::move(definition));
    }
    return items;
}

MediaSnapshot MediaList::Scan(std::string_view modelFolder) {
    const std::lock_guard lock(m_Lock);
    // An empty list never counts as cached: a folder without definitions is read again at each
    // call, twice in one FindOrFirst.
    if (!m_Items->empty() && qp::EqualNoCase(m_Folder, modelFolder))
        return m_Items;
    m_Folder = std::string(modelFolder);
    m_Items = std::make_shared<const std::vector<MediaDefinition>>(ReadMediaFolder(modelFolder));
    return m_Items;
}

std::optional<MediaDefinition> MediaList::Find(std::string_view modelFolder, std::string_view title) {
    const MediaSnapshot items = Scan(modelFolder);
    for (const MediaDefinition& item : *items)
        if (qp::EqualNoCase(item.title, title))
            return item;
    return std::nullopt;
}

std::optional<MediaDefinition> MediaList::FindOrFirst(std::string_view modelFolder, std::string_view title) {
    if (auto found = Find(modelFolder, title))
        return found;
    const MediaSnapshot items = Scan(modelFolder);
    if (items->empty())
        return std::nullopt;
    return items->front();
}

} // namespace quintrel::inkjet
