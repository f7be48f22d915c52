// The shell's Printers folder, as far as a program walks it: its items (the "Add Printer" item,
// then one per local printer in the spooler's order) with their display names, and each item's
// context menu, whose default item opens it. A printer's "Open" reaches the same open service
// as SHInvokePrinterCommandA, so both ways of opening a queue read back alike in tests.
// Item identifiers are SHITEMID lists whose bytes hold the item's name; the display name comes
// back as an offset into the identifier, which StrRetToBufA turns into text. SHInvokePrinterCommandA
// is an export of the SHELL32.DLL pseudo-module on the systems whose shell has it (Windows 2000,
// Me and later); on the others a program finds only this folder.
#pragma once

#include "qp/com.h"
#include "qp/types.h"

namespace qp {

struct SHITEMID {
    USHORT cb; // the size of this item, cb included; 0 ends the list
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
// Frees an identifier list the folder gave out.
QP_API void ILFree(LPITEMIDLIST list);

inline constexpr UINT STRRET_WSTR = 0;
inline constexpr UINT STRRET_OFFSET = 1;
inline constexpr UINT STRRET_CSTR = 2;
struct STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;
        UINT uOffset; // into the item identifier the name was asked for
        char cStr[MAX_PATH];
    };
};
// The text of `str` (for an offset, inside `item`) cut to `size` - 1 and ended; E_INVALIDARG for
// no buffer, E_FAIL for an offset outside the item.
QP_API HRESULT StrRetToBufA(STRRET* str, LPCITEMIDLIST item, LPSTR buffer, UINT size);

inline constexpr DWORD SHCONTF_FOLDERS = 0x20;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
inline constexpr DWORD SHGDN_NORMAL = 0;

inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_EXPLORE = 0x4;
// A menu item's default state, kept with its flags.
inline constexpr UINT MF_DEFAULT = 0x1000;
// The command id of the menu's default item (by position when `byPosition`), or -1 (as UINT).
QP_API UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);

struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb; // MAKEINTRESOURCE(command id - first id) or a verb text
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};

class IEnumIDList : public IUnknown {
public:
    // Up to `count` items, each freed by the caller with ILFree; S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;

protected:
    ~IEnumIDList() = default;
};

class IContextMenu : public IUnknown {
public:
    // Inserts the item's commands at `index` with ids from `firstId`; the result's code is the
    // largest offset used + 1.
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;

protected:
    ~IContextMenu() = default;
};

class IShellFolder : public IUnknown {
public:
    virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** items) = 0;
    virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;
    // IID_IContextMenu for one item.
    virtual HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* items, const IID& iid,
                                  UINT* reserved, void** out) = 0;

protected:
    ~IShellFolder() = default;
};

extern QP_API const IID IID_IShellFolder;
extern QP_API const IID IID_IEnumIDList;
extern QP_API const IID IID_IContextMenu;

// The Printers folder, as the desktop binds it for CSIDL_PRINTERS.
inline constexpr int CSIDL_PRINTERS = 0x0004;
QP_API HRESULT SHBindToPrintersFolder(IShellFolder** folder);

} // namespace qp
