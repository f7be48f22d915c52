// The shell-link object over our shortcut text. One object serves IShellLinkA and IPersistFile;
// its fields are plain strings, written whole through the atomic file replace and read back with
// the profile parser, so a shortcut written by one program is read by another exactly.
#include "qp/shelllink.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "shell_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace qp {

// Creates, edits, saves and loads shortcuts. ShellLinkClassObject hands out a static factory,
// whose CreateInstance makes a ShellLink. The setters change only the object's in-memory fields
// and mark it dirty; nothing reaches the disk until Save turns the fields into text. Load goes the
// other way through ReadShortcut, which the open verb also calls directly to follow a shortcut
// without creating an object.
const CLSID CLSID_ShellLink = {0x7C2E41A0, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};
const IID IID_IShellLinkA = {0x7C2E41A1, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};
const IID IID_IPersistFile = {0x7C2E41A2, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};

namespace {

constexpr const char* kSection = "QuintrelShortcut";

// Copies as much as fits and always terminates; `n` counts the terminator, so "ABCDE" with n = 4
// gives "ABC". Truncation is still S_OK, so a caller cannot tell a cut value from a whole one.
HRESULT CopyOut(const std::string& value, LPSTR buf, int n) {
    if (!buf || n <= 0)
        return E_INVALIDARG;
    const std::size_t count = std::min(value.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, value.data(), count);
    buf[count] = '\0';
    return S_OK;
}

// A field never holds a line end: it would end the field's line in the file.
std::string OneLine(LPCSTR text) {
    // Null becomes an empty field. Each line-end character is replaced on its own, so "a\r\nb"
    // keeps its length and gets two spaces.
    std::string out = text ? text : "";
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

// Without a path the index is dropped too, so clearing the icon leaves an empty field rather than
// ",0".
std::string IconText(const std::string& path, int index) {
    return path.empty() ? std::string() : path + "," + std::to_string(index);
}

// The key names here must match those ReadShortcut asks for; a field added to one has to be added
// to the other or it is lost between Save and Load.
std::string ShortcutText(const shell::Shortcut& s) {
    ProfileText text;
    text.Set(kSection, "Target", s.target);
    text.Set(kSection, "Arguments", s.arguments);
    text.Set(kSection, "WorkingDirectory", s.workingDirectory);
    text.Set(kSection, "Description", s.description);
    text.Set(kSection, "IconLocation", s.iconLocation);
    text.Set(kSection, "ShowCmd", std::to_string(s.showCmd));
    return text.Text();
}

class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        // Both bases derive from IUnknown, so IUnknown is always answered through the IShellLinkA
        // side: COM identity needs the same pointer whichever interface is asked.
        if (iid == IID_IUnknown || iid == IID_IShellLinkA)
            *out = static_cast<IShellLinkA*>(this);
        else if (iid == IID_IPersistFile)
            *out = static_cast<IPersistFile*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_Refs; }
    ULONG Release() override {
        // The count is kept in a local because m_Refs is gone once the object deletes itself.
        const ULONG left = --m_Refs;
        if (left == 0)
            delete this;
        return left;
    }

    // The find data is filled before the buffer is checked, so a caller gets it even when the call
    // then fails with E_INVALIDARG. An empty target gives an empty string and S_FALSE.
    HRESULT GetPath(LPSTR file, int n, WIN32_FIND_DATAA* data, DWORD) override {
        if (data) {
            *data = WIN32_FIND_DATAA{};
            if (!m_Fields.target.empty()) {
                const auto cut = m_Fields.target.find_last_of("\\/");
                // For "C:\A\B.EXE" the last separator is at 4, so the name is "B.EXE"; a target
                // without a separator is taken whole.
                const std::string name = m_Fields.target.substr(cut == std::string::npos ? 0 : cut + 1);
                CopyOut(name, data->cFileName, MAX_PATH);
                const DWORD attributes = GetFileAttributesA(m_Fields.target.c_str());
                // A target that does not exist reports attributes 0, not the all-ones failure
                // value, which would read as every attribute set.
                data->dwFileAttributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
            }
        }
        const HRESULT hr = CopyOut(m_Fields.target, file, n);
        return FAILED(hr) || !m_Fields.target.empty() ? hr : S_FALSE;
    }
    HRESULT SetPath(LPCSTR file) override { return Set(m_Fields.target, file); }
    HRESULT GetArguments(LPSTR args, int n) override { return CopyOut(m_Fields.arguments, args, n); }
    HRESULT SetArguments(LPCSTR args) override { return Set(m_Fields.arguments, args); }
    HRESULT GetDescription(LPSTR text, int n) override { return CopyOut(m_Fields.description, text, n); }
    HRESULT SetDescription(LPCSTR text) override { return Set(m_Fields.description, text); }
    HRESULT GetWorkingDirectory(LPSTR dir, int n) override {
        return CopyOut(m_Fields.workingDirectory, dir, n);
    }
    HRESULT SetWorkingDirectory(LPCSTR dir) override { return Set(m_Fields.workingDirectory, dir); }
    HRESULT GetIconLocation(LPSTR path, int n, int* index) override {
        const std::string& stored = m_Fields.iconLocation;
        // The last comma is the one IconText added, as a path may hold commas itself:
        // "C:\a,b.ico,3" splits into "C:\a,b.ico" and 3. With no comma the whole text is the path
        // and the index is 0.
        const auto comma = stored.rfind(',');
        if (index)
            *index = comma == std::string::npos ? 0 : std::atoi(stored.c_str() + comma + 1);
        return CopyOut(stored.substr(0, comma), path, n);
    }
    HRESULT SetIconLocation(LPCSTR path, int index) override {
        m_Fields.iconLocation = IconText(OneLine(path), index);
        m_Dirty = true;
        return S_OK;
    }
    HRESULT GetShowCmd(int* show) override {
        if (!show)
            return E_POINTER;
        *show = m_Fields.showCmd;
        return S_OK;
    }
    HRESULT SetShowCmd(int show) override {
        m_Fields.showCmd = show;
        m_Dirty = true;
        return S_OK;
    }
    // Only checks that the target exists; it does not search for a moved file or change the link.
    // A missing or empty target is S_FALSE, which FAILED() does not catch.
    HRESULT Resolve(HWND, DWORD) override {
        if (m_Fields.target.empty())
            return S_FALSE;
        return GetFileAttributesA(m_Fields.target.c_str()) == INVALID_FILE_ATTRIBUTES ? S_FALSE : S_OK;
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT IsDirty() override { return m_Dirty ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR file, DWORD) override {
        if (!file)
            return E_POINTER;
        // Reads into a local first, so a failed load leaves the fields, the file name and the
        // dirty flag as they were.
        auto read = shell::ReadShortcut(Utf16ToAnsi(file));
        if (!read)
            return E_FAIL;
        m_Fields = std::move(*read);
        m_File = file;
        m_Dirty = false;
        return S_OK;
    }
    // A null `file` saves to the current file, and fails if there is none yet.
    HRESULT Save(LPCOLESTR file, BOOL remember) override {
        const std::u16string name = file ? std::u16string(file) : m_File;
        if (name.empty())
            return E_INVALIDARG;
        if (!WriteFileAtomic(Utf16ToAnsi(name), ShortcutText(m_Fields)))
            return E_FAIL;
        // A save to a named file without `remember` is a copy: the object keeps its current file
        // and stays dirty if it was.
        if (!file || remember) {
            m_File = name;
            m_Dirty = false;
        }
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPCOLESTR* file) override {
        if (!file)
            return E_POINTER;
        *file = m_File.empty() ? nullptr : m_File.c_str();
        return m_File.empty() ? S_FALSE : S_OK;
    }

private:
    // Private, so the object can only end through Release, never by a direct delete or on the
    // stack.
    ~ShellLink() = default;
    // Marks the object dirty even when the value is unchanged.
    HRESULT Set(std::string& field, LPCSTR value) {
        field = OneLine(value);
        m_Dirty = true;
        return S_OK;
    }

    // Starts at one, the creator's own reference, which CreateInstance gives up.
    std::atomic<ULONG> m_Refs{1};
    shell::Shortcut m_Fields;
    std::u16string m_File;
    bool m_Dirty = false;
};

class ShellLinkFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory lives as long as the library: counting does not free it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* link = new (std::nothrow) ShellLink;
        if (!link)
            return E_OUTOFMEMORY;
        const HRESULT hr = static_cast<IShellLinkA*>(link)->QueryInterface(iid, out);
        // On success QueryInterface raised the count to 2 and this leaves the caller's one; on
        // failure the count falls from 1 to 0 and the object is freed.
        static_cast<IShellLinkA*>(link)->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

namespace shell {

// Gives nothing when the path does not map, the file cannot be read or it has no Target key; that
// key is what makes a file a shortcut. The other text fields fall back to empty.
std::optional<Shortcut> ReadShortcut(std::string_view windowsPath) {
    DWORD error = 0;
    const auto host = MapPath(windowsPath, &error);
    std::string bytes;
    if (error || !ReadWholeHostFile(host, bytes))
        return std::nullopt;
    const ProfileText text(bytes);
    auto target = text.Get(kSection, "Target");
    if (!target)
        return std::nullopt;
    Shortcut s;
    s.target = std::move(*target);
    s.arguments = text.Get(kSection, "Arguments").value_or("");
    s.workingDirectory = text.Get(kSection, "WorkingDirectory").value_or("");
    s.description = text.Get(kSection, "Description").value_or("");
    s.iconLocation = text.Get(kSection, "IconLocation").value_or("");
    // Without the key, showCmd keeps the default of Shortcut; text that is not a number gives 0.
    if (const auto show = text.Get(kSection, "ShowCmd"))
        s.showCmd = std::atoi(show->c_str());
    return s;
}

bool IsShortcutName(std::string_view name) {
    // The length test comes first because size() - 4 would wrap around on a shorter name.
    return name.size() >= 4 && EqualNoCase(name.substr(name.size() - 4), ".lnk");
}

namespace detail {

// One factory serves every call and is built on the first. Another class id is refused without
// touching `out`.
HRESULT ShellLinkClassObject(const GUID& clsid, const GUID& iid, void** out) {
    static ShellLinkFactory factory;
    if (clsid != CLSID_ShellLink)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

} // namespace detail
} // namespace shell
} // namespace qp
