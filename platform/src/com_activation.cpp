// Registration keys of in-process classes and activation through them: the class id's
// InprocServer32 names the library, which is loaded once per process and asked for its class
// object. Libraries stay loaded until CoFreeUnusedLibraries finds them willing to go.
#include "qp/com.h"
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "shell_internal.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qp {
namespace {

// Writes class and type library registrations under HKEY_CLASSES_ROOT and turns a class id back
// into a live object. RegisterInprocClass stores the module's path, CoGetClassObject later reads
// that path, and LoadServer loads the library and records it in the table that Servers() returns.
// CoFreeUnusedLibraries is the counterpart that takes entries out of this table and drops their
// references. A thread has to call CoInitialize or CoInitializeEx before it activates anything,
// because the count below is kept per thread.
thread_local int t_InitCount = 0;

struct ServerModules {
    std::mutex lock;
    std::vector<HMODULE> loaded; // one reference each, taken by activation
};

ServerModules& Servers() {
    static ServerModules s;
    return s;
}

// A new machine root invalidates the previous machine's modules.
struct ResetRegistration {
    ResetRegistration() {
        RegisterResetHook([] {
            std::lock_guard lock(Servers().lock);
            Servers().loaded.clear();
        });
    }
} g_ResetRegistration;

std::string ClassKey(const CLSID& clsid) {
    return "CLSID\\" + GuidText(clsid);
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // GetModuleFileNameA returns the buffer size when the path was cut off, so a result that fills
    // the buffer counts as failure. Both failures give an empty string, which the registration
    // functions refuse.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Deletes a key with everything below it; ERROR_SUCCESS also when it was not there.
LONG DeleteTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    // A missing key counts as deleted, so unregistering something twice still succeeds.
    if (rc == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> children;
    char name[256];
    // The names are collected before anything is deleted, because deleting a subkey during the
    // enumeration would shift the indexes and skip some. Registry key names have at most 255
    // characters, so 256 bytes hold one with its terminator.
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        children.emplace_back(name);
    RegCloseKey(key);
    // The children go first, since RegDeleteKey on NT refuses a key that still has subkeys. The
    // first failure ends the recursion and is handed up unchanged.
    for (const std::string& child : children)
        if ((rc = DeleteTree(root, path + "\\" + child)) != ERROR_SUCCESS)
            return rc;
    return RegDeleteKeyA(root, path.c_str());
}

HMODULE LoadServer(const std::string& path) {
    // Loading happens outside the table lock, so the library's own start-up code does not run
    // while the lock is held.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        return nullptr;
    std::lock_guard lock(Servers().lock);
    auto& loaded = Servers().loaded;
    // LoadLibraryA adds a reference on each call. A second activation raises the count from 1 to 2
    // and this brings it back to 1, so CoFreeUnusedLibraries needs just one FreeLibrary per entry.
    if (std::find(loaded.begin(), loaded.end(), module) != loaded.end())
        FreeLibrary(module); // the table's reference is enough
    else
        loaded.push_back(module);
    return module;
}

} // namespace

HRESULT RegisterInprocClass(HMODULE module, const ClassRegistration& reg) {
    const std::string path = ModulePath(module);
    if (path.empty())
        return SELFREG_E_CLASS;
    const std::string key = ClassKey(reg.clsid);
    const std::string server = key + "\\InprocServer32";
    // The chain stops at the first failed write, and the optional parts below are then skipped as
    // well. Values written before the failure stay in the registry.
    bool ok =
        RegWriteString(HKEY_CLASSES_ROOT, key, "", reg.typeName) == ERROR_SUCCESS &&
        RegWriteString(HKEY_CLASSES_ROOT, server, "", path) == ERROR_SUCCESS &&
        RegWriteString(HKEY_CLASSES_ROOT, server, "ThreadingModel", reg.threadingModel) == ERROR_SUCCESS;
    // The link is written in both directions: the class key names the program id, and the program
    // id's own key leads back to the class id.
    if (ok && !reg.progId.empty())
        ok = RegWriteString(HKEY_CLASSES_ROOT, key + "\\ProgID", "", reg.progId) == ERROR_SUCCESS &&
             RegWriteString(HKEY_CLASSES_ROOT, reg.progId, "", reg.typeName) == ERROR_SUCCESS &&
             RegWriteString(HKEY_CLASSES_ROOT, reg.progId + "\\CLSID", "", GuidText(reg.clsid)) ==
                 ERROR_SUCCESS;
    if (ok && reg.control)
        ok = RegWriteString(HKEY_CLASSES_ROOT, key + "\\Control", "", "") == ERROR_SUCCESS;
    if (ok && reg.typeLib)
        ok =
            RegWriteString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "", GuidText(*reg.typeLib)) == ERROR_SUCCESS;
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterInprocClass(const ClassRegistration& reg) {
    // Each DeleteTree call stands before the && so that it runs whatever the earlier result was. A
    // failure on the class key therefore does not leave the program id behind.
    bool ok = DeleteTree(HKEY_CLASSES_ROOT, ClassKey(reg.clsid)) == ERROR_SUCCESS;
    if (!reg.progId.empty())
        ok = DeleteTree(HKEY_CLASSES_ROOT, reg.progId) == ERROR_SUCCESS && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT RegisterTypeLibrary(HMODULE module, const GUID& id, std::string_view version,
                            std::string_view helpString) {
    const std::string path = ModulePath(module);
    // The path goes to version\0\win32 below the library id, where 0 is the neutral locale.
    const std::string key = "TypeLib\\" + GuidText(id) + "\\" + std::string(version);
    const bool ok = !path.empty() &&
                    RegWriteString(HKEY_CLASSES_ROOT, key, "", helpString) == ERROR_SUCCESS &&
                    RegWriteString(HKEY_CLASSES_ROOT, key + "\\0\\win32", "", path) == ERROR_SUCCESS;
    return ok ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibrary(const GUID& id, std::string_view) {
    // One version per library here: the whole entry goes.
    return DeleteTree(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(id)) == ERROR_SUCCESS ? S_OK
                                                                                      : SELFREG_E_TYPELIB;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    // The post-increment makes the first call on a thread see 0 and return S_OK, while nested
    // calls return S_FALSE. Both are successes and both count, so each needs its own
    // CoUninitialize.
    return t_InitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // A surplus call is ignored. A negative count would pass the zero test in CoGetClassObject
    // although the thread is not initialized.
    if (t_InitCount > 0)
        --t_InitCount;
}

HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, LPVOID, const IID& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (t_InitCount == 0)
        return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    // The shell's own classes live in this library and have no registration.
    if (const HRESULT hr = shell::detail::ShellLinkClassObject(clsid, iid, out);
        hr != CLASS_E_CLASSNOTAVAILABLE)
        return hr;
    const std::string path = RegReadString(HKEY_CLASSES_ROOT, ClassKey(clsid) + "\\InprocServer32", "");
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadServer(path);
    if (!module)
        return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    return getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** out) {
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.Out());
    if (FAILED(hr)) {
        // The failed call cleared only the local factory pointer, so the caller's pointer has to
        // be cleared here.
        if (out)
            *out = nullptr;
        return hr;
    }
    return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries() {
    // Modules to be freed are moved here under the lock and released after it, so their unload
    // code does not run while the table is locked.
    std::vector<HMODULE> going;
    {
        std::lock_guard lock(Servers().lock);
        auto& loaded = Servers().loaded;
        auto willing = [](HMODULE m) {
            // A library that does not export DllCanUnloadNow is never willing and stays loaded.
            auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(m, "DllCanUnloadNow"));
            return canUnload && canUnload() == S_OK;
        };
        // Unwilling modules move to the front in their old order. With A, B and C loaded and only
        // B willing, the table becomes A, C, B, split points at B, and B alone leaves.
        auto split =
            std::stable_partition(loaded.begin(), loaded.end(), [&](HMODULE m) { return !willing(m); });
        going.assign(split, loaded.end());
        loaded.erase(split, loaded.end());
    }
    for (HMODULE m : going)
        FreeLibrary(m);
}

} // namespace qp
