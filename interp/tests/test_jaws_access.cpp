// What a job may read, through the built interpreter library: the machine's drives, the
// working folder's LIB/, RESOURCE/ and fonts/, Ghostscript's own files and PDF input from a
// hot folder; never the host user's other files, nothing reached by climbing with ".." or
// through a symbolic link, and no program.
#include "fixtures.h"
#include "recording_host.h"

#include <gtest/gtest.h>

using namespace jaws::test;

namespace {

constexpr char kPage[] = "<</OutputDevice (prband;bits=32;dpi=72)>> setpagedevice\n"
                         "1 0 0 0 setcmykcolor 100 200 100 50 rectfill showpage\n";

// A fresh folder outside the working folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string templ = (fs::temp_directory_path() / "jawshome.XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        m_Path = mkdtemp(buf.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    const fs::path& path() const { return m_Path; }

private:
    fs::path m_Path;
};

// The first regular file under `folder` whose name ends in `suffix`; empty when none.
std::string FirstFile(const fs::path& folder, const std::string& suffix) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().string();
        if (it->is_regular_file(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name;
    }
    return {};
}

// Reads the first bytes of a file and prints them after "READ:".
std::string ReadJob(const std::string& psName) {
    return "(READ:) print " + psName + " (r) file dup 8 string readstring pop print closefile (\\n) print\n";
}

struct Case {
    std::string name;
    std::string job;
    std::string expect; // a text the job's output must hold
};

void RunTable(Host& h, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        h.Clear();
        EXPECT_EQ(h.Job(c.job), 0) << c.name;
        EXPECT_NE(h.text.find(c.expect), std::string::npos) << c.name << ": " << h.text;
        // A refused file is an error of that job only: the next job renders.
        h.Clear();
        EXPECT_EQ(h.Job(kPage), 0) << c.name;
        EXPECT_EQ(h.Pages(), 1) << "after " << c.name << ": " << h.text;
    }
}

TEST(FileAccess, ReadingOnlyWhereJobsAndDevicesNeedIt) {
    WorkFolder wf;
    TempFolder home;
    fs::create_directories(home.path() / ".ssh");
    WriteFile((home.path() / ".ssh/id_test").string(), "PRIVATE KEY");
    ScopedEnv homeEnv("HOME", home.path().string());

    // The machine's C: drive with a calibration file and a PDF dropped into a hot folder.
    const fs::path drive = wf.path() / "root/drives/c";
    fs::create_directories(drive / "CURVES");
    fs::create_directories(drive / "HOTFOLDER/IN");
    WriteFile((drive / "CURVES/x.crv").string(), "(calibration ran) =\n");
    WriteFile((drive / "HOTFOLDER/IN/job.pdf").string(), MakePdf({{200, 100}}));
    fs::create_directories(wf.path() / "RESOURCE/COLSPACE");
    WriteFile(wf / "RESOURCE/COLSPACE/MYCMYK", "%!PS resource");
    fs::create_directories(wf.path() / "fonts");
    WriteFile(wf / "fonts/MyFont.pfa", "%!PS-AdobeFont");
    // A device folder of the working folder, named relatively by the devices.
    fs::create_directories(wf.path() / "VELLIX");
    WriteFile(wf / "VELLIX/DEFAULTEMBED.FLS", "(embed list ran) =\n");
    // Links dropped into the machine's folders: out to a host file, a host folder, the user's
    // files, in a chain; and a link that stays inside (to the calibration file).
    fs::create_symlink("/etc/passwd", drive / "passwd.ps");
    fs::create_directory_symlink("/etc", drive / "HOTFOLDER/etc");
    fs::create_symlink(drive / "passwd.ps", drive / "chain1.ps");
    fs::create_symlink("chain1.ps", drive / "chain2.ps");
    fs::create_symlink(home.path() / ".ssh/id_test", wf.path() / "RESOURCE/COLSPACE/KEY");
    fs::create_symlink("../root/drives/c/passwd.ps", wf.path() / "fonts/Passwd.pfa");
    fs::create_symlink("CURVES/x.crv", drive / "inside.crv");
    // A link where jobs may write, out to a host file that must stay as it is.
    fs::create_directories(wf.path() / "COMPOSITEPS");
    WriteFile(home.path() / "victim", "UNTOUCHED");
    fs::create_symlink(home.path() / "victim", wf.path() / "COMPOSITEPS/out.ps");

    Host h;
    ASSERT_EQ(h.Start("prinit"), 0) << h.text;
    const std::string denied = "%%[ Error: invalidfileaccess";
    // Exactly as many ".." as the drive folder is deep, so that the name reduces to /etc/passwd.
    std::string climbToSlash;
    for (const auto& part : drive.relative_path())
        if (!part.empty())
            climbToSlash += "../";
    std::vector<Case> refused = {
        {"etc_passwd", ReadJob("(/etc/passwd)"), denied},
        {"etc_passwd_os", ReadJob("(%os%/etc/passwd)"), denied},
        {"home_file", ReadJob(PsString((home.path() / ".ssh/id_test").string())), denied},
        {"relative_climb", ReadJob("(../../../../../../../../etc/passwd)"), denied},
        {"climb_out_of_lib", ReadJob("(LIB/../../../../../../../../etc/passwd)"), denied},
        {"climb_out_of_a_drive", "(C:/" + climbToSlash + "etc/passwd) run\n", denied},
        {"climb_above_the_file_system_root",
         "(C:/../../../../../../../../../../../../../../etc/passwd) run\n", "%%[ Error: invalidaccess"},
        {"climb_out_of_system_fonts", ReadJob("(/usr/share/fonts/../../../etc/passwd)"), denied},
        {"status_hides_the_file", "(/etc/passwd) status { pop pop pop pop (seen) } { (hidden) } ifelse =\n",
         "hidden"},
        {"pipe_read", ReadJob("(%pipe%touch " + (wf / "piped") + ")"), denied},
        {"pipe_read_of_an_admitted_folder",
         ReadJob("(%pipe%" + (wf / "LIB/../../../bin/touch ") + (wf / "piped") + ")"), denied},
        {"pipe_write", "(%pipe%touch " + (wf / "piped") + ") (w) file\n", denied},
        {"link_to_host_file", ReadJob(PsString((drive / "passwd.ps").string())), denied},
        {"link_to_host_file_run", "(C:\\\\passwd.ps) run\n", denied},
        {"link_to_host_folder", ReadJob(PsString((drive / "HOTFOLDER/etc/passwd").string())), denied},
        {"link_chain", "(C:\\\\chain2.ps) run\n", denied},
        {"link_chain_by_host_name", ReadJob(PsString((drive / "chain2.ps").string())), denied},
        {"link_to_home_file", ReadJob("(RESOURCE/COLSPACE/KEY)"), denied},
        {"relative_link_out_of_fonts", ReadJob("(fonts/Passwd.pfa)"), denied},
        {"link_to_host_folder_pdf", "(C:\\\\HOTFOLDER\\\\etc\\\\passwd) PDFrun\n", denied},
        {"write_through_link", "(COMPOSITEPS/out.ps) (w) file dup (WRITTEN) writestring closefile\n", denied},
    };
    RunTable(h, refused);
    EXPECT_FALSE(fs::exists(wf / "piped"));
    EXPECT_EQ(h.text.find("root:"), std::string::npos);
    EXPECT_EQ(h.text.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(ReadHostFile(home.path() / "victim"), "UNTOUCHED");

    std::vector<Case> allowed = {
        {"drive_c_by_windows_name", "(C:\\\\CURVES\\\\x.crv) run\n", "calibration ran"},
        {"drive_c_by_host_name", ReadJob(PsString((drive / "CURVES/x.crv").string())), "READ:(calibr"},
        {"lib_relative", ReadJob("(LIB/prinit.ps)"), "READ:"},
        {"lib_absolute", ReadJob(PsString(wf / "LIB/prinit.ps")), "READ:"},
        {"resource_relative", ReadJob("(RESOURCE/COLSPACE/MYCMYK)"), "READ:%!PS res"},
        {"fonts_relative", ReadJob("(fonts/MyFont.pfa)"), "READ:%!PS-Ado"},
        {"device_folder_relative", "(%os%VELLIX/DEFAULTEMBED.FLS) run\n", "embed list ran"},
        {"working_folder_file", ReadJob(PsString(wf / "VELLIX/DEFAULTEMBED.FLS")), "READ:(embed "},
        {"link_inside_the_drive", "(C:/inside.crv) run\n", "calibration ran"},
        {"system_font", "/Helvetica findfont 12 scalefont setfont 10 10 moveto (Hello) show (font ok) =\n",
         "font ok"},
    };
    if (std::string font = FirstFile("/usr/share/fonts", ".t1"); !font.empty())
        allowed.push_back({"system_font_file", ReadJob(PsString(font)), "READ:"});
    if (std::string icc = FirstFile("/usr/share/ghostscript", "default_cmyk.icc"); !icc.empty())
        allowed.push_back({"ghostscript_profile", ReadJob(PsString(icc)), "READ:"});
    RunTable(h, allowed);
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;

    // A PDF dropped into a hot folder renders by its Windows name.
    h.Clear();
    ASSERT_EQ(h.Job(std::string("<</OutputDevice (prband;bits=32;dpi=72)>> setpagedevice\n") +
                    "(C:\\\\HOTFOLDER\\\\IN\\\\job.pdf) PDFrun\n"),
              0);
    EXPECT_EQ(h.Pages(), 1) << h.text;
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
}

// A working folder that is the user's home folder is not admitted whole: only the folders
// the jobs name in it.
TEST(FileAccess, HomeAsWorkingFolderAdmitsOnlyItsJobFolders) {
    WorkFolder wf;
    ScopedEnv homeEnv("HOME", wf.path().string());
    WriteFile(wf / "secret.txt", "SECRET");
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0) << h.text;
    RunTable(h, {
                    {"home_file", ReadJob(PsString(wf / "secret.txt")), "%%[ Error: invalidfileaccess"},
                    {"home_file_relative", ReadJob("(secret.txt)"), "%%[ Error: invalidfileaccess"},
                    {"lib_absolute", ReadJob(PsString(wf / "LIB/prinit.ps")), "READ:"},
                    {"lib_relative", ReadJob("(LIB/prinit.ps)"), "READ:"},
                });
    EXPECT_EQ(h.text.find("SECRET"), std::string::npos);
}

} // namespace
