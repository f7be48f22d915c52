// Small fixtures of the interpreter library's tests, made by code: a working folder per test
// with the shipped LIB/, tiny PDFs, and a guard for the environment variables a test sets
// (restored when the guard goes, also after a failed assertion).
#pragma once

#include "../worker/text.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jaws::test {

namespace fs = std::filesystem;

using jaws::worker::PsString;
using qp::test::ReadHostFile;

using qp::test::ScopedEnv;

// A fresh working folder (the console's) with the shipped LIB/ folder, made current, and a
// machine root inside it that is not seeded (the library must not need one).
class WorkFolder {
public:
    WorkFolder()
        : m_Path(MakeFolder()), m_Old(fs::current_path()),
          m_Root("QUINTREL_ROOT", (m_Path / "root").string()) {
        fs::create_directory_symlink(qp::test::SourceDir() / "data" / "LIB", m_Path / "LIB");
        fs::current_path(m_Path);
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::current_path(m_Old, ec);
        fs::remove_all(m_Path, ec);
    }
    const fs::path& path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

private:
    static fs::path MakeFolder() {
        std::string templ = (fs::temp_directory_path() / "jawstest.XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        return mkdtemp(buf.data());
    }

    fs::path m_Path, m_Old;
    ScopedEnv m_Root;
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A PDF whose pages have the given sizes (points); each page fills a cyan square
// at (10, 10) of 20 x 20 points. A page content of "fail" makes that page's
// content stream invalid.
inline std::string MakePdf(const std::vector<std::pair<int, int>>& pages,
                           const std::vector<bool>& broken = {}) {
    std::vector<std::string> objects;
    std::string kids;
    const int n = int(pages.size());
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    for (int i = 0; i < n; ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < n; ++i) {
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pages[size_t(i)].first) + " " +
            std::to_string(pages[size_t(i)].second) + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        bool bad = i < int(broken.size()) && broken[size_t(i)];
        std::string content = bad ? "1 0 0 0 k 10 10 20 20 re f BT /F9 12 Tf (x) Tj ET } } ] ( <<"
                                  : "1 0 0 0 k 10 10 20 20 re f";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Output of a command (pdfinfo and the like).
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Page count as pdfinfo reads it; -1 when it cannot read the file.
inline int PdfPages(const std::string& path) {
    std::string info = Shell("pdfinfo '" + path + "' 2>/dev/null");
    size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

} // namespace jaws::test
