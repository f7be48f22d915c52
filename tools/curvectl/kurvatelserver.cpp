// Kurvatel.so as a component library: the control object (dispatch and view tables over the
// model), its class object, and the registration entries. The library may go when no object
// and no lock on its class object are left.
#include "kurvatelctrl.h"

#include "qp/com.h"
#include "qp/module.h"
#include "qp/msgbox.h"

#include <atomic>

namespace kurvatel {
namespace {

// The constructor and destructor of Control keep this count, so DllCanUnloadNow refuses as long as
// a container still holds one.
std::atomic<long> g_Objects{0};
// The loader's handle of this library (its path goes into the registration), from DllMain.
qp::HMODULE g_Instance = nullptr;
std::atomic<long> g_Locks{0};

// The parsed results are dereferenced as the library loads, before an entry point can report an
// error, so these texts must stay well formed.
const qp::CLSID kControlClass = *qp::ParseGuid(KURVATEL_CLSID_TEXT);
const qp::GUID kTypeLibrary = *qp::ParseGuid("{3E6B90A0-5C27-4B1D-A9E4-7F20D1C86B35}");
const qp::IID kDispatchInterface = *qp::ParseGuid("{3E6B90A1-5C27-4B1D-A9E4-7F20D1C86B35}");

// Registration and unregistration both take their description from here, so the keys removed are
// those that were written.
qp::ClassRegistration ControlRegistration() {
    return {kControlClass, "Kurvatel Control", "KURVATEL.KurvatelCtrl.1", true, kTypeLibrary};
}

// A 16-bit argument as the property takes it (a 32-bit one is narrowed, as a variant change does).
bool ShortArg(const qp::VARIANT& v, int& out) {
    // An I4 keeps only its low 16 bits, read as signed: 65537 becomes 1 and 40000 becomes -25536.
    // On a type mismatch out is left as it was.
    if (v.type == qp::VARIANT::Type::I2)
        out = v.iVal;
    else if (v.type == qp::VARIANT::Type::I4)
        out = static_cast<std::int16_t>(v.lVal);
    else
        return false;
    return true;
}

// An I2 is widened with its sign, so -1 stays -1. Nothing is narrowed here, which lets colours
// through whole.
bool LongArg(const qp::VARIANT& v, qp::LONG& out) {
    if (v.type == qp::VARIANT::Type::I4)
        out = v.lVal;
    else if (v.type == qp::VARIANT::Type::I2)
        out = v.iVal;
    else
        return false;
    return true;
}

class Control final : public qp::IDispatch, public qp::IViewObject {
public:
    // The callback captures this, and m_Site is initialised after m_Model, so the model must not
    // call it from its own constructor.
    Control() : m_Model([this] { Invalidate(); }) { ++g_Objects; }
    ~Control() { --g_Objects; }

    qp::HRESULT QueryInterface(const qp::IID& iid, void** out) override {
        if (!out)
            return qp::E_POINTER;
        // COM compares objects by their IUnknown pointer, so that request must get the same base
        // pointer each time. The control's own dispatch interface shares it because its calls also
        // go through Invoke.
        if (iid == qp::IID_IUnknown || iid == qp::IID_IDispatch || iid == kDispatchInterface)
            *out = static_cast<qp::IDispatch*>(this);
        else if (iid == qp::IID_IViewObject)
            *out = static_cast<qp::IViewObject*>(this);
        else {
            *out = nullptr;
            return qp::E_NOINTERFACE;
        }
        // The caller owns this reference. The refusal above returns before it, so a failed query
        // leaves nothing to release.
        AddRef();
        return qp::S_OK;
    }
    qp::ULONG AddRef() override { return ++m_Refs; }
    qp::ULONG Release() override {
        // The new count is kept in a local because m_Refs no longer exists after the delete.
        const qp::ULONG left = --m_Refs;
        if (left == 0)
            delete this;
        return left;
    }

    qp::HRESULT Invoke(qp::DISPID id, qp::DispKind kind, std::span<const qp::VARIANT> args,
                       qp::VARIANT* result) override;

    // The site is borrowed: no reference is taken on it, so the container must set another or null
    // before its site goes away.
    void SetSite(qp::IViewSite* site) override { m_Site = site; }
    void SetSize(qp::SIZE) override {} // the graph keeps its fixed pixel size
    void Paint(qp::ui::Painter& painter, const qp::RECT& bounds) override { m_Model.Paint(painter, bounds); }
    void MouseDown(qp::POINT at, qp::WPARAM) override { m_Model.MouseDown(at); }
    void MouseMove(qp::POINT at, qp::WPARAM keys) override {
        m_Model.MouseMove(at, (keys & qp::MK_CONTROL) != 0);
    }
    void MouseUp(qp::POINT, qp::WPARAM) override { m_Model.MouseUp(); }

private:
    // Without a site the change stays in the model and no redraw is asked for.
    void Invalidate() {
        if (m_Site)
            m_Site->InvalidateView();
    }

    // Starts at one for the creator, and CreateInstance gives that reference back.
    std::atomic<qp::ULONG> m_Refs{1};
    KurvatelCtrl m_Model;
    qp::IViewSite* m_Site = nullptr;
};

// Each branch checks its arguments before it acts and leaves its value in answer, which is copied
// out only at the end. An error return therefore leaves the caller's result untouched. Arguments
// are read in written order: row, column, then the value of a put.
qp::HRESULT Control::Invoke(qp::DISPID id, qp::DispKind kind, std::span<const qp::VARIANT> args,
                            qp::VARIANT* result) {
    using Kind = qp::DispKind;
    qp::VARIANT answer;
    if (id == kKurvatelDispArray) {
        const std::size_t wanted = kind == Kind::Get ? 2 : 3;
        int row = 0, col = 0, value = 0;
        if (kind == Kind::Method || args.size() != wanted)
            return qp::DISP_E_BADPARAMCOUNT;
        if (!ShortArg(args[0], row) || !ShortArg(args[1], col) ||
            (kind == Kind::Put && !ShortArg(args[2], value)))
            return qp::DISP_E_TYPEMISMATCH;
        // Commands run through a get, including those that change the curves, so the model is
        // called even when the caller passes no result.
        if (kind == Kind::Get)
            answer = qp::VARIANT::I2(m_Model.Command(row, col));
        // A put only marks the control modified; nothing is persisted.
    } else if (id == kKurvatelDispFooBar || id == kKurvatelDispGridColor) {
        if (kind == Kind::Get)
            answer = qp::VARIANT::I4(id == kKurvatelDispFooBar ? m_Model.fooBar
                                                               : static_cast<qp::LONG>(m_Model.GridColor()));
        else if (kind == Kind::Put) {
            qp::LONG v = 0;
            if (args.size() != 1)
                return qp::DISP_E_BADPARAMCOUNT;
            if (!LongArg(args[0], v))
                return qp::DISP_E_TYPEMISMATCH;
            // fooBar is a plain field, while the colour goes through the model's setter.
            if (id == kKurvatelDispFooBar)
                m_Model.fooBar = v;
            else
                m_Model.SetGridColor(static_cast<qp::COLORREF>(v));
        } else
            return qp::DISP_E_MEMBERNOTFOUND;
    } else if (id == qp::DISPID_HWND && kind == Kind::Get) {
        answer = qp::VARIANT::I4(m_Site ? static_cast<qp::LONG>(m_Site->ViewWindow()) : 0);
    } else if (id == qp::DISPID_ABOUTBOX && kind == Kind::Method) {
        qp::MessageBoxA(m_Site ? m_Site->ViewWindow() : 0, "Kurvatel Control, Version 1.0",
                        "About Kurvatel Control", qp::MB_OK);
    } else
        return qp::DISP_E_MEMBERNOTFOUND;
    if (result)
        *result = answer;
    return qp::S_OK;
}

class Factory final : public qp::IClassFactory {
public:
    qp::HRESULT QueryInterface(const qp::IID& iid, void** out) override {
        if (!out)
            return qp::E_POINTER;
        if (!(iid == qp::IID_IUnknown || iid == qp::IID_IClassFactory)) {
            *out = nullptr;
            return qp::E_NOINTERFACE;
        }
        *out = static_cast<qp::IClassFactory*>(this);
        return qp::S_OK;
    }
    // The class object is static: its references keep nothing alive.
    qp::ULONG AddRef() override { return 2; }
    qp::ULONG Release() override { return 1; }
    qp::HRESULT CreateInstance(qp::IUnknown* outer, const qp::IID& iid, void** out) override {
        if (!out)
            return qp::E_POINTER;
        *out = nullptr;
        // Control has no outer object to pass its IUnknown calls to, so it cannot be made as part
        // of another.
        if (outer)
            return qp::CLASS_E_NOAGGREGATION;
        // The new control holds one reference. A successful query makes it two and the Release
        // leaves one for the caller; after a failed query the same Release takes it to zero and
        // deletes the control.
        auto* control = new Control;
        const qp::HRESULT hr = control->QueryInterface(iid, out);
        control->Release();
        return hr;
    }
    qp::HRESULT LockServer(qp::BOOL lock) override {
        // Locks and unlocks must come in pairs, since DllCanUnloadNow tests for exactly zero.
        lock ? ++g_Locks : --g_Locks;
        return qp::S_OK;
    }
};

Factory g_Factory;

} // namespace
} // namespace kurvatel

extern "C" {

__attribute__((visibility("default"))) qp::BOOL DllMain(qp::HINSTANCE instance, qp::DWORD reason,
                                                        qp::LPVOID) {
    // Attach comes before a caller can reach the exports, so the handle is in place when
    // DllRegisterServer needs it.
    if (reason == qp::DLL_PROCESS_ATTACH)
        kurvatel::g_Instance = instance;
    return 1;
}

__attribute__((visibility("default"))) qp::HRESULT DllGetClassObject(const qp::CLSID& clsid,
                                                                     const qp::IID& iid, void** out) {
    if (!out)
        return qp::E_POINTER;
    *out = nullptr;
    // The class is checked before the interface, so a foreign class gets this code whatever
    // interface was asked for.
    if (!(clsid == kurvatel::kControlClass))
        return qp::CLASS_E_CLASSNOTAVAILABLE;
    return kurvatel::g_Factory.QueryInterface(iid, out);
}

__attribute__((visibility("default"))) qp::HRESULT DllCanUnloadNow() {
    // A pointer to the class object is not counted. A container that keeps only that pointer has
    // to hold LockServer to keep the library loaded.
    return kurvatel::g_Objects == 0 && kurvatel::g_Locks == 0 ? qp::S_OK : qp::S_FALSE;
}

__attribute__((visibility("default"))) qp::HRESULT DllRegisterServer() {
    // The type library goes first: if it fails, the class is not registered, and the two error
    // codes tell the steps apart.
    if (qp::RegisterTypeLibrary(kurvatel::g_Instance, kurvatel::kTypeLibrary, "1.0",
                                "Kurvatel OLE Control module") != qp::S_OK)
        return qp::SELFREG_E_TYPELIB;
    return qp::RegisterInprocClass(kurvatel::g_Instance, kurvatel::ControlRegistration()) == qp::S_OK
               ? qp::S_OK
               : qp::SELFREG_E_CLASS;
}

__attribute__((visibility("default"))) qp::HRESULT DllUnregisterServer() {
    // Identifier and version together name the type library, so the version must match the one
    // DllRegisterServer wrote.
    if (qp::UnregisterTypeLibrary(kurvatel::kTypeLibrary, "1.0") != qp::S_OK)
        return qp::SELFREG_E_TYPELIB;
    return qp::UnregisterInprocClass(kurvatel::ControlRegistration()) == qp::S_OK ? qp::S_OK
                                                                                  : qp::SELFREG_E_CLASS;
}
}
