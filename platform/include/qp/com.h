// Component activation by class id: GUIDs, the registration keys under HKEY_CLASSES_ROOT, the
// in-process class objects a library serves through DllGetClassObject, and the minimal
// interfaces a container drives a control through (a dispatch table over a small variant and a
// view table the UI model's hosted-control slot feeds with size, paint and mouse). The tables
// are plain C++ abstract classes: no toolkit type crosses, only the UI model's Painter.
#pragma once

#include "qp/types.h"
#include "qp/ui.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qp {

struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0;
    WORD Data3 = 0;
    BYTE Data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;
using DISPID = LONG;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Stock dispatch ids.
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

// Mouse-message key state (wParam of the mouse messages).
inline constexpr WPARAM MK_LBUTTON = 0x1;
inline constexpr WPARAM MK_SHIFT = 0x4;
inline constexpr WPARAM MK_CONTROL = 0x8;

// ---- GUIDs ----
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces required, hex digits in either case);
// CO_E_CLASSSTRING for any other text.
QP_API HRESULT CLSIDFromString(LPCSTR text, CLSID* out);
// The braced upper-case form and its length with the terminator; 0 when `n` is below 39.
QP_API int StringFromGUID2(const GUID& guid, LPWSTR buf, int n);
QP_API std::string GuidText(const GUID& guid);
// The same parse as CLSIDFromString, for C++ callers.
QP_API std::optional<GUID> ParseGuid(std::string_view text);

// ---- interfaces ----
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The small variant that dispatch calls carry.
struct VARIANT {
    enum class Type { Empty, I2, I4, R4, Bool, Str };
    Type type = Type::Empty;
    SHORT iVal = 0;
    LONG lVal = 0;
    FLOAT fltVal = 0;
    bool boolVal = false;
    std::u16string bstrVal;
    static VARIANT I2(SHORT v) {
        VARIANT r;
        r.type = Type::I2;
        r.iVal = v;
        return r;
    }
    static VARIANT I4(LONG v) {
        VARIANT r;
        r.type = Type::I4;
        r.lVal = v;
        return r;
    }
};

enum class DispKind { Get, Put, Method };

class IDispatch : public IUnknown {
public:
    // Arguments in declaration order (not reversed); a put's value is the last argument.
    virtual HRESULT Invoke(DISPID id, DispKind kind, std::span<const VARIANT> args, VARIANT* result) = 0;

protected:
    ~IDispatch() = default;
};

// What the hosting window offers the control it holds.
class IViewSite {
public:
    virtual void InvalidateView() = 0;
    virtual HWND ViewWindow() = 0;

protected:
    ~IViewSite() = default;
};

// The control's side of the hosted-control slot: client-area coordinates throughout; `keys`
// are the mouse messages' MK_* flags, so the modifier state is the one of the gesture.
class IViewObject : public IUnknown {
public:
    virtual void SetSite(IViewSite* site) = 0;
    virtual void SetSize(SIZE size) = 0;
    virtual void Paint(ui::Painter& painter, const RECT& bounds) = 0;
    virtual void MouseDown(POINT at, WPARAM keys) = 0;
    virtual void MouseMove(POINT at, WPARAM keys) = 0;
    virtual void MouseUp(POINT at, WPARAM keys) = 0;

protected:
    ~IViewObject() = default;
};

extern QP_API const IID IID_IUnknown;
extern QP_API const IID IID_IClassFactory;
extern QP_API const IID IID_IDispatch;
extern QP_API const IID IID_IViewObject;

// An interface pointer released with its owner.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : m_P(o.m_P) { o.m_P = nullptr; }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            m_P = o.m_P;
            o.m_P = nullptr;
        }
        return *this;
    }
    T* operator->() const { return m_P; }
    T* Get() const { return m_P; }
    explicit operator bool() const { return m_P != nullptr; }
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&m_P);
    }
    void Reset() {
        if (m_P)
            m_P->Release();
        m_P = nullptr;
    }

private:
    T* m_P = nullptr;
};

// ---- library side ----
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// The keys of an in-process control class: HKCR\CLSID\{clsid} with InprocServer32 (the module's
// Windows path; ThreadingModel), ProgID, Control, TypeLib, and HKCR\<ProgID>\CLSID.
struct ClassRegistration {
    CLSID clsid;
    std::string typeName;
    std::string progId;
    bool control = false;
    std::optional<GUID> typeLib;
    std::string threadingModel = "Apartment";
};
// `module` names the library whose path goes into InprocServer32. S_OK or SELFREG_E_CLASS.
QP_API HRESULT RegisterInprocClass(HMODULE module, const ClassRegistration& reg);
QP_API HRESULT UnregisterInprocClass(const ClassRegistration& reg);
// HKCR\TypeLib\{id}\<version> with its help string and the module path. S_OK or SELFREG_E_TYPELIB.
QP_API HRESULT RegisterTypeLibrary(HMODULE module, const GUID& id, std::string_view version,
                                   std::string_view helpString);
QP_API HRESULT UnregisterTypeLibrary(const GUID& id, std::string_view version);

// ---- container side ----
QP_API HRESULT CoInitialize(LPVOID reserved);
QP_API HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
QP_API void CoUninitialize();
// REGDB_E_CLASSNOTREG for an unregistered class, CO_E_DLLNOTFOUND when its module does not load,
// CO_E_ERRORINDLL without DllGetClassObject, else the class object's answers.
QP_API HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                                void** out);
QP_API HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, LPVOID reserved, const IID& iid,
                                void** out);
// Frees the libraries loaded for classes whose DllCanUnloadNow answers S_OK.
QP_API void CoFreeUnusedLibraries();

namespace ui {
// The window class of the UI model's hosted-control slot (dialog template kind "component"):
// created with lpCreateParams the class id's text, it makes the instance, forwards size, paint and
// mouse to its IViewObject and fails its creation when the class cannot be made.
inline constexpr const char* kHostedControlClass = "QpHostedControl";
QP_API void EnsureHostedControlClass();
// An interface of the control a hosted-control window holds.
QP_API HRESULT HostedControlInterface(HWND hwnd, const IID& iid, void** out);
} // namespace ui

} // namespace qp
