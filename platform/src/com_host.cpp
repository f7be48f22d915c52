// The UI model's hosted-control slot: a window class whose instances make a component by its
// class id and forward size, paint and mouse to the component's view table. The window owns
// the instance; the component asks for redraws through the site the window gives it.
#include "qp/com.h"
#include "qp/error.h"
#include "qp/gdi.h"
#include "qp/window.h"
#include "ui_internal.h"

#include <memory>

namespace qp::ui {
namespace {

// Hosts one component inside a window and passes the window's messages on to it. On WM_CREATE,
// HostProc builds a Host from the class id text in the creation parameter and stores it in the
// window's user data, where later messages find it through HostOf. The component reaches back
// through IViewSite to request a redraw or get the window handle. WM_NCDESTROY ends the
// arrangement by detaching the component and deleting the Host.
class Host final : public IViewSite {
public:
    explicit Host(HWND hwnd) : m_Hwnd(hwnd) {}
    void InvalidateView() override { InvalidateRect(m_Hwnd, nullptr, FALSE); }
    HWND ViewWindow() override { return m_Hwnd; }

    HRESULT Create(const char* clsidText) {
        CLSID clsid;
        HRESULT hr = CLSIDFromString(clsidText, &clsid);
        if (FAILED(hr))
            return hr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, m_Object.Out());
        if (FAILED(hr))
            return hr;
        hr = m_Object->QueryInterface(IID_IViewObject, m_View.Out());
        if (FAILED(hr))
            return hr;
        // The view receives a plain pointer to this object, so Close has to run before the Host is
        // deleted.
        m_View->SetSite(this);
        return S_OK;
    }
    // The site is withdrawn while the view is still held, and only then are the two references
    // released.
    void Close() {
        if (m_View)
            m_View->SetSite(nullptr);
        m_View.Reset();
        m_Object.Reset();
    }
    IUnknown* Object() const { return m_Object.Get(); }
    IViewObject* View() const { return m_View.Get(); }

private:
    HWND m_Hwnd;
    ComPtr<IUnknown> m_Object;
    ComPtr<IViewObject> m_View;
};

Host* HostOf(HWND hwnd) {
    // Null until WM_CREATE has stored the Host and again after WM_NCDESTROY, so messages outside
    // that span have no component to reach.
    return reinterpret_cast<Host*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

POINT PointOf(LPARAM l) {
    // The casts to SHORT keep the sign. While the mouse is captured it can be left of the window,
    // and a low word of 0xFFFB must then arrive as -5, not 65531.
    return {static_cast<SHORT>(QP_LOWORD(l)), static_cast<SHORT>(QP_LOWORD(static_cast<DWORD_PTR>(l) >> 16))};
}

void Paint(HWND hwnd, IViewObject& view) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even when there is no surface, since an update region that is
    // never validated would keep producing WM_PAINT.
    BeginPaint(hwnd, &ps);
    if (gdi::Surface* target = WindowSurface(hwnd)) {
        Backend* backend = detail::ActiveBackend();
        std::unique_ptr<Painter> painter = backend ? backend->MakePainter(*target) : nullptr;
        // The raster painter steps in both when no backend is active and when the backend returns
        // no painter.
        if (!painter)
            painter = MakeRasterPainter(*target);
        RECT client{};
        GetClientRect(hwnd, &client);
        view.Paint(*painter, client);
    }
    EndPaint(hwnd, &ps);
}

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Host* host = HostOf(hwnd);
    IViewObject* view = host ? host->View() : nullptr;
    switch (msg) {
    case WM_CREATE: {
        auto owned = std::make_unique<Host>(hwnd);
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
        // Returning -1 makes the window creation fail. The Host is still owned by the unique_ptr
        // here, so it is destroyed on the way out.
        if (!cs || !cs->lpCreateParams || FAILED(owned->Create(static_cast<const char*>(cs->lpCreateParams))))
            return -1;
        // From here the window owns the Host, until WM_NCDESTROY deletes it.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.release()));
        RECT client{};
        GetClientRect(hwnd, &client);
        // The Host is fetched again because the local variables were read before it was stored and
        // are still null.
        HostOf(hwnd)->View()->SetSize({client.right, client.bottom});
        return 0;
    }
    case WM_NCDESTROY:
        if (host) {
            host->Close();
            delete host;
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        }
        break;
    case WM_SIZE:
        if (view)
            view->SetSize({static_cast<SHORT>(QP_LOWORD(l)),
                           static_cast<SHORT>(QP_LOWORD(static_cast<DWORD_PTR>(l) >> 16))});
        return 0;
    case WM_PAINT:
        if (view) {
            Paint(hwnd, *view);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        if (view) {
            // Capture keeps the moves and the button release coming to this window when the
            // pointer leaves it during a drag.
            SetCapture(hwnd);
            view->MouseDown(PointOf(l), w);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (view)
            view->MouseMove(PointOf(l), w);
        return 0;
    case WM_LBUTTONUP:
        if (view) {
            ReleaseCapture();
            view->MouseUp(PointOf(l), w);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

} // namespace

void EnsureHostedControlClass() {
    WNDCLASSA wc{};
    // A class that is already registered is left alone, so this can be called before each use.
    if (GetClassInfoA(nullptr, kHostedControlClass, &wc))
        return;
    wc.lpfnWndProc = &HostProc;
    wc.lpszClassName = kHostedControlClass;
    RegisterClassA(&wc);
}

HRESULT HostedControlInterface(HWND hwnd, const IID& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Host* host = IsWindow(hwnd) ? HostOf(hwnd) : nullptr;
    if (!host || !host->Object())
        return E_INVALIDARG;
    // On success the caller holds its own reference to the interface and has to release it.
    return host->Object()->QueryInterface(iid, out);
}

} // namespace qp::ui
