// The framework's file dialog: CFileDialog turns its "|"-separated filter into the common
// dialog's form, owns the file-name buffer and runs GetOpenFileName or GetSaveFileName.
//
// Design: the classic dialog itself lives in ui_filedlg.cpp; this wrapper holds only the
// strings the OPENFILENAME points into, so they live as long as the object.
#include "ui_mfc_internal.h"

#include <cstring>

namespace qp::mfc {

CFileDialog::CFileDialog(BOOL open, LPCSTR defExt, LPCSTR fileName, DWORD flags, LPCSTR mfcFilter,
                         CWnd* parent)
    : m_bOpen(open) {
    m_Filter = mfcFilter ? ui::ConvertMfcFilter(mfcFilter) : std::string("\0\0", 2);
    m_DefExt = defExt ? defExt : "";
    m_Buffer.assign(MAX_PATH, '\0');
    if (fileName)
        std::strncpy(m_Buffer.data(), fileName, m_Buffer.size() - 1);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = parent ? parent->m_hWnd : 0;
    m_ofn.lpstrFilter = m_Filter.c_str();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_Buffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_Buffer.size());
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = m_DefExt.empty() ? nullptr : m_DefExt.c_str();
}

INT_PTR CFileDialog::DoModal() {
    BOOL ok = m_bOpen ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    if (ok)
        m_Path = m_ofn.lpstrFile;
    return ok ? IDOK : IDCANCEL;
}

} // namespace qp::mfc
