// The Printers folder over the spooler, and the printer command's entry in SHELL32.DLL. Items
// are enumerated once per EnumObjects (the "Add Printer" item first, then the local printers in
// the spooler's order), so a walk sees one consistent list. A printer item's context menu has
// "Open" as its default, which hands the printer to the open service as the printer command
// does; "Add Printer" opens nothing here.
#include "qp/error.h"
#include "qp/module.h"
#include "qp/shellfolder.h"
#include "qp/shelllink.h"
#include "qp/spool.h"
#include "qp/ui.h"
#include "qp/version.h"
#include "shell_internal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qp {

// These ids are what the objects below answer to: each class returns its own from Self(), and
// QueryInterface compares against that and IID_IUnknown. GetUIObjectOf also tests
// IID_IContextMenu, the one interface it hands out for an item.
const IID IID_IShellFolder = {0x7C2E41A3, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};
const IID IID_IEnumIDList = {0x7C2E41A4, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};
const IID IID_IContextMenu = {0x7C2E41A5, 0x5D13, 0x4B8E, {0x91, 0x6F, 0x3A, 0x20, 0xC4, 0x8D, 0x55, 0x01}};

namespace {

constexpr const char* kAddPrinter = "Add Printer";
// The item bytes: a kind byte, then the name and its NUL.
constexpr BYTE kKindAddPrinter = 1;
constexpr BYTE kKindPrinter = 2;
// With a two-byte cb followed directly by abID, the kind is byte 2 and the name begins at byte 3.
// MakeItem, ReadItem and GetDisplayNameOf all rely on this offset.
constexpr std::size_t kNameOffset = offsetof(SHITEMID, abID) + 1;

// A printer's commands, as offsets from the caller's first id.
constexpr UINT kOffsetOpen = 19;
constexpr UINT kOffsetProperties = 20;

// Windows 2000 and later, and Windows Me, have the printer command.
bool HasPrinterCommand() {
    const MachineVersion v = CurrentVersion();
    constexpr DWORD kMeMinor = 90;
    // Off NT, 4.90 passes and 4.10 does not; on NT the major version alone counts, so 4.0 is
    // refused and 5.0 passes.
    return IsNT() ? v.major >= 5 : (v.major > 4 || (v.major == 4 && v.minor >= kMeMinor));
}

// The comma expression registers the export while statics are initialised and then yields true.
// HasPrinterCommand is passed as a function, so its version test is not made here.
const bool g_Exported =
    (RegisterSystemExport("shell32.dll", "SHInvokePrinterCommandA",
                          reinterpret_cast<FARPROC>(&SHInvokePrinterCommandA), HasPrinterCommand),
     true);

struct Item {
    BYTE kind;
    std::string name;
};

// Builds a one-item list in a single calloc block, which ILFree releases; null when memory runs
// out. For the name "Lab" and a name offset of 3, cb is 3 + 3 + 1 = 7, and the bytes added after
// it hold the terminator.
LPITEMIDLIST MakeItem(const Item& item) {
    const std::size_t size = kNameOffset + item.name.size() + 1;
    auto* bytes = static_cast<BYTE*>(std::calloc(1, size + sizeof(USHORT)));
    if (!bytes)
        return nullptr;
    auto* list = reinterpret_cast<LPITEMIDLIST>(bytes);
    list->mkid.cb = static_cast<USHORT>(size);
    bytes[offsetof(SHITEMID, abID)] = item.kind;
    std::memcpy(bytes + kNameOffset, item.name.c_str(), item.name.size() + 1);
    return list; // the zero-filled tail is the list's end
}

// The item an identifier names, when it is one of this folder's.
std::optional<Item> ReadItem(LPCITEMIDLIST list) {
    // An item needs room for at least the name's NUL. This also turns away a list's end marker,
    // whose cb is 0.
    if (!list || list->mkid.cb <= kNameOffset)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    const BYTE kind = bytes[offsetof(SHITEMID, abID)];
    if (kind != kKindAddPrinter && kind != kKindPrinter)
        return std::nullopt;
    const char* name = reinterpret_cast<const char*>(bytes + kNameOffset);
    const std::size_t room = list->mkid.cb - kNameOffset;
    const std::size_t length = strnlen(name, room);
    // No NUL within the item's own bytes means the name is not one MakeItem wrote, and reading on
    // would leave the item.
    if (length == room)
        return std::nullopt;
    return Item{kind, std::string(name, length)};
}

// One reference count for the three objects below.
template <class Interface> class Object : public Interface {
public:
    // Release deletes through this base, so the destructor must be virtual for the derived members
    // to be destroyed.
    virtual ~Object() = default;
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == Self()) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_Refs; }
    ULONG Release() override {
        const ULONG left = --m_Refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    virtual const IID& Self() const = 0;
    // Starts at one: that reference belongs to whoever receives the new object, so the code that
    // creates one does not call AddRef.
    std::atomic<ULONG> m_Refs{1};
};

class Items final : public Object<IEnumIDList> {
public:
    explicit Items(std::vector<Item> items) : m_Items(std::move(items)) {}
    HRESULT Next(ULONG count, LPITEMIDLIST* out, ULONG* fetched) override {
        if (!out)
            return E_POINTER;
        ULONG n = 0;
        // m_Next carries over between calls. With three items and a count of 2, the first call
        // gives two and S_OK, the second gives one and S_FALSE.
        for (; n < count && m_Next < m_Items.size(); ++n)
            out[n] = MakeItem(m_Items[m_Next++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

private:
    const IID& Self() const override { return IID_IEnumIDList; }
    std::vector<Item> m_Items;
    std::size_t m_Next = 0;
};

class ItemMenu final : public Object<IContextMenu> {
public:
    explicit ItemMenu(Item item) : m_Item(std::move(item)) {}
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT) override {
        // With firstId 100, Open is 119 and Properties 120, so a lastId below 120 adds nothing.
        if (m_Item.kind != kKindPrinter || firstId + kOffsetProperties > lastId)
            return S_OK; // nothing to add
        InsertMenuA(menu, index, MF_BYPOSITION | MF_STRING | MF_DEFAULT, firstId + kOffsetOpen, "&Open");
        InsertMenuA(menu, index + 1, MF_BYPOSITION | MF_STRING, firstId + kOffsetProperties, "P&roperties");
        // The highest offset used plus one, 21, not the number of items added.
        return static_cast<HRESULT>(kOffsetProperties + 1);
    }
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
        // lpVerb carries the offset, not the menu id: with firstId 100, Open's id 119 must arrive
        // here as 19.
        if (!info || reinterpret_cast<std::uintptr_t>(info->lpVerb) != kOffsetOpen ||
            m_Item.kind != kKindPrinter)
            return E_FAIL;
        return shell::detail::OpenService("printer-open", m_Item.name, "", info->nShow, false) ? S_OK
                                                                                               : E_FAIL;
    }

private:
    const IID& Self() const override { return IID_IContextMenu; }
    Item m_Item;
};

class PrintersFolder final : public Object<IShellFolder> {
public:
    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
        if (!out)
            return E_POINTER;
        std::vector<Item> items;
        // Both kinds of item are non-folders, so a caller that leaves this flag out gets an empty
        // enumerator and S_OK.
        if (flags & SHCONTF_NONFOLDERS) {
            items.push_back({kKindAddPrinter, kAddPrinter});
            for (std::string& name : spool::LocalPrinterNames())
                items.push_back({kKindPrinter, std::move(name)});
        }
        *out = new Items(std::move(items));
        return S_OK;
    }
    HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD, STRRET* name) override {
        if (!name)
            return E_POINTER;
        if (!ReadItem(item))
            return E_INVALIDARG;
        // The name is given as an offset into the caller's item, so nothing is allocated;
        // StrRetToBufA needs the same item to find the text.
        name->uType = STRRET_OFFSET;
        name->uOffset = static_cast<UINT>(kNameOffset);
        return S_OK;
    }
    HRESULT GetUIObjectOf(HWND, UINT count, LPCITEMIDLIST* items, const IID& iid, UINT*,
                          void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IContextMenu)
            return E_NOINTERFACE;
        auto item = count == 1 && items ? ReadItem(items[0]) : std::nullopt;
        if (!item)
            return E_INVALIDARG;
        *out = static_cast<IContextMenu*>(new ItemMenu(std::move(*item)));
        return S_OK;
    }

private:
    const IID& Self() const override { return IID_IShellFolder; }
};

} // namespace

void ILFree(LPITEMIDLIST list) {
    std::free(list);
}

HRESULT StrRetToBufA(STRRET* str, LPCITEMIDLIST item, LPSTR buffer, UINT size) {
    if (!str || !buffer || size == 0)
        return E_INVALIDARG;
    std::string_view text;
    switch (str->uType) {
    case STRRET_CSTR:
        text = std::string_view(str->cStr, strnlen(str->cStr, sizeof str->cStr));
        break;
    case STRRET_OFFSET: {
        if (!item || str->uOffset >= item->mkid.cb)
            return E_FAIL;
        const char* at = reinterpret_cast<const char*>(item) + str->uOffset;
        text = std::string_view(at, strnlen(at, item->mkid.cb - str->uOffset));
        break;
    }
    default:
        return E_FAIL;
    }
    // One byte is kept for the NUL, so a longer text is cut and still returns S_OK: "Lab 12" into
    // 4 bytes gives "Lab".
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return S_OK;
}

// Takes the first item marked MF_DEFAULT, the mark QueryContextMenu puts on Open, and gives its
// position or its id; an empty menu gives -1 as a UINT.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
        if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_DEFAULT)
            return byPosition ? static_cast<UINT>(i) : GetMenuItemID(menu, i);
    return static_cast<UINT>(-1);
}

HRESULT SHBindToPrintersFolder(IShellFolder** folder) {
    if (!folder)
        return E_POINTER;
    *folder = new PrintersFolder;
    return S_OK;
}

} // namespace qp
