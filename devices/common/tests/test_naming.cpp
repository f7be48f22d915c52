// Output naming: the name table, the exists policies and the replacement of job text.
#include "naming.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

using namespace quintrel::device;
namespace fs = std::filesystem;

namespace {

// Runs BuildOutputName against an invented file system and compares the pattern it returns. The
// fixture's services answer from m_Existing and m_Denied instead of the disk, so a test says which
// files exist by filling those sets before it calls Build. The prompt service records each request
// and replies with m_Answer, where an empty optional stands for a cancelled dialog. The tables
// show policy 0 asking, 1 renaming and 2 keeping the name, and source 0 naming from the title, 1
// from the job path and 2 from the user's file name.
class Naming : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder, so tests running side by side in separate
        // processes don't remove each other's folder in TearDown.
        m_Dir = fs::temp_directory_path() /
                ("naming-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Dir);
        // The lambdas hold the fixture pointer and read the sets when they are called, so a test
        // may change m_Existing or m_Denied after SetUp. A path in both sets reports AccessDenied,
        // because that set is looked up first.
        m_Services.probe = [this](const std::string& path) {
            if (m_Denied.count(path))
                return plat::OpenStatus::AccessDenied;
            return m_Existing.count(path) ? plat::OpenStatus::Ok : plat::OpenStatus::NotFound;
        };
        // Denied files are listed with the existing ones, as a real folder listing would show
        // them. Only bare file names of direct children are returned; without this service a test
        // could not present page 10 of a job as taken.
        m_Services.list = [this](const std::string& folder) {
            std::vector<std::string> names;
            for (const auto* files : {&m_Existing, &m_Denied})
                for (const std::string& file : *files)
                    if (fs::path(file).parent_path() == folder)
                        names.push_back(fs::path(file).filename().string());
            return names;
        };
        m_Services.prompt = [this](const plat::SaveDialogRequest& request) {
            m_Prompt = request;
            ++m_Prompts;
            return m_Answer;
        };
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    NamingResult Build(OutputFormat format, int source, const std::string& title,
                       const std::string& user = "", int policy = 2, const std::string& path = "") {
        NamingRequest request;
        request.format = format;
        request.source = source;
        request.title = title;
        request.jobPath = path;
        request.userFileName = user;
        request.folder = m_Dir.string();
        request.existsPolicy = policy;
        return BuildOutputName(request, m_Services);
    }
    // The sets are searched by exact string, so names put into them must be spelled just as the
    // code under test joins folder and file, with one forward slash.
    std::string In(const std::string& name) const { return m_Dir.string() + "/" + name; }

    fs::path m_Dir;
    std::set<std::string> m_Existing;
    std::set<std::string> m_Denied;
    NamingServices m_Services;
    std::optional<std::string> m_Answer;
    plat::SaveDialogRequest m_Prompt;
    int m_Prompts = 0;
};

} // namespace

TEST_F(Naming, NameTableBySource) {
    // storedUser is the user file name expected back in the result. An empty one means the name
    // passed in must come back unchanged, so only rows where a default is filled in or a typed
    // name is kept need to state it.
    struct Case {
        OutputFormat format;
        int source;
        const char* title;
        const char* path;
        const char* user;
        std::string pattern;
        const char* storedUser;
    };
    const std::string os = "%os%";
    // From a job path only the last component counts, and its extension is cut: "D:report(v2).ps"
    // loses the drive and ".ps", then the parentheses become "_", giving "report_v2_".
    // "Plan.v2.ps" keeps its inner dot. TIFF names carry %d for the page number, before the
    // extension when the name comes from title or path, but at the very end for a user file name,
    // as in "Batch%d".
    const Case cases[] = {
        // The parentheses and the dot become "_" before the extension is cut, so nothing is cut.
        {OutputFormat::Tiff, 0, "Q3 (final).ps", "", "", In("Q3 _final__ps%d.TIF"), ""},
        {OutputFormat::Tiff, 1, "", "C:\\SPOOL\\QNDOC12.P_", "", In("QNDOC12%d.TIF"), ""},
        {OutputFormat::Tiff, 1, "", "D:report(v2).ps", "", In("report_v2_%d.TIF"), ""},
        {OutputFormat::Tiff, 2, "", "", "", In("Output.TIF%d"), "Output.TIF"},
        {OutputFormat::Tiff, 2, "", "", "Batch", In("Batch%d"), "Batch"},
        // A typed name gets the title's replacement too; the stored name stays as typed.
        {OutputFormat::Tiff, 2, "", "", "50%off", In("50_off%d"), "50%off"},
        {OutputFormat::Tiff, 2, "", "", "a%s%d;x=1", In("a_s_d_x_1%d"), "a%s%d;x=1"},
        {OutputFormat::Pdf, 2, "", "", "50%off.PDF", os + In("50_off.PDF"), "50%off.PDF"},
        // Format directives and option separators from the job never reach the pattern.
        {OutputFormat::Tiff, 0, "a%s;format=tiff", "", "", In("a_s_format_tiff%d.TIF"), ""},
        {OutputFormat::Pdf, 0, "Report", "", "", os + In("Report.PDF"), ""},
        {OutputFormat::Pdf, 1, "", "C:\\in\\Plan.v2.ps", "", os + In("Plan.v2.PDF"), ""},
        {OutputFormat::Pdf, 2, "", "", "", os + In("Output.PDF"), "Output.PDF"},
    };
    for (const Case& c : cases) {
        const NamingResult r = Build(c.format, c.source, c.title, c.user, 2, c.path);
        ASSERT_TRUE(r.ok) << c.pattern;
        EXPECT_EQ(r.pattern, c.pattern);
        EXPECT_EQ(r.userFileName, c.storedUser[0] ? c.storedUser : c.user);
    }
}

TEST_F(Naming, AutoRenameCountsOnPastExistingNames) {
    struct Case {
        OutputFormat format;
        const char* title;
        std::set<std::string> existing;
        std::string pattern;
    };
    const std::string os = "%os%";
    // The first rename goes to #2, not #1: with Report0.TIF and Report#2-0.TIF taken the job ends
    // at "Report#3-%d.TIF". A title that already ends in a counter continues from it, so
    // "Report#10-" becomes "Report#11-". The hyphen keeps the counter apart from the page number;
    // PDF names have no page number and no hyphen.
    const Case cases[] = {
        {OutputFormat::Tiff, "Report", {In("Report0.TIF"), In("Report#2-0.TIF")}, In("Report#3-%d.TIF")},
        {OutputFormat::Tiff, "Report#10-", {In("Report#10-0.TIF")}, In("Report#11-%d.TIF")},
        {OutputFormat::Tiff, "Report", {}, In("Report%d.TIF")},
        {OutputFormat::Pdf, "Report", {In("Report.PDF"), In("Report#2.PDF")}, os + In("Report#3.PDF")},
    };
    for (const Case& c : cases) {
        m_Existing = c.existing;
        const NamingResult r = Build(c.format, 0, c.title, "", 1);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pattern, c.pattern);
    }
}

// Any page of a TIFF job may meet an existing file: the policy weighs every page number of the
// pattern, not page 0 alone, and gives the whole job one name.
TEST_F(Naming, ExistsPolicyWeighsEveryPageOfTheJob) {
    // Each row gives the files present, the policy and the prompt's reply, and expects a pattern
    // and possibly one prompt. The title is "Report" throughout.
    struct Case {
        const char* what;
        OutputFormat format;
        int source;
        const char* user;
        int policy;
        std::set<std::string> existing;
        std::optional<std::string> answer;
        std::string pattern;    // empty: the name cannot be built
        std::string promptName; // the file the prompt names; empty: no prompt
    };
    // A file counts as a page only if %d could have printed its number. Report10.TIF is page 10 of
    // "Report%d.TIF", but Report010.TIF has a leading zero and Report1x.TIF has a letter after the
    // digit, so neither blocks the name. Report#2-12.TIF blocks the second candidate through page
    // 12, which is why that row ends at #3.
    const Case cases[] = {
        {"page 10 meets job Report1's page",
         OutputFormat::Tiff,
         0,
         "",
         1,
         {In("Report10.TIF")},
         {},
         In("Report#2-%d.TIF"),
         ""},
        {"overwrite keeps the name",
         OutputFormat::Tiff,
         0,
         "",
         2,
         {In("Report10.TIF")},
         {},
         In("Report%d.TIF"),
         ""},
        {"the prompt names the page that exists",
         OutputFormat::Tiff,
         0,
         "",
         0,
         {In("Report10.TIF")},
         "/srv/out.tif",
         "/srv/out%d.TIF",
         "Report10.TIF"},
        {"a cancelled prompt fails",
         OutputFormat::Tiff,
         0,
         "",
         0,
         {In("Report3.TIF")},
         {},
         "",
         "Report3.TIF"},
        {"names compare without case",
         OutputFormat::Tiff,
         0,
         "",
         1,
         {In("REPORT7.tif")},
         {},
         In("Report#2-%d.TIF"),
         ""},
        {"the renamed pattern is weighed whole too",
         OutputFormat::Tiff,
         0,
         "",
         1,
         {In("Report3.TIF"), In("Report#2-12.TIF")},
         {},
         In("Report#3-%d.TIF"),
         ""},
        {"names no page of the job takes",
         OutputFormat::Tiff,
         0,
         "",
         1,
         {In("Report010.TIF"), In("Report1x.TIF"), In("Report.TIF"), In("ReportA.TIF"), In("Report1.TIFF"),
          In("Report#2-0.TIF")},
         {},
         In("Report%d.TIF"),
         ""},
        {"a user file name without extension",
         OutputFormat::Tiff,
         2,
         "Batch",
         1,
         {In("Batch4")},
         {},
         In("Batch#2-%d.TIF"),
         ""},
        {"a PDF job writes one file",
         OutputFormat::Pdf,
         0,
         "",
         1,
         {In("Report1.PDF")},
         {},
         "%os%" + In("Report.PDF"),
         ""},
    };
    for (const Case& c : cases) {
        // All rows share one fixture, so files, answer and prompt count are set afresh; a leftover
        // answer would turn the cancelled row into a success.
        m_Existing = c.existing;
        m_Answer = c.answer;
        m_Prompts = 0;
        const NamingResult r = Build(c.format, c.source, "Report", c.user, c.policy);
        // A failed result is compared as an empty string, which lets the same check cover rows
        // that must not produce a name.
        EXPECT_EQ(r.ok ? r.pattern : std::string(), c.pattern) << c.what;
        EXPECT_EQ(m_Prompts, c.promptName.empty() ? 0 : 1) << c.what;
        // m_Prompt still holds an earlier row's request when no prompt came, so its title is only
        // looked at when one was expected.
        if (!c.promptName.empty()) {
            EXPECT_EQ(m_Prompt.title, c.promptName + " exists, choose another name") << c.what;
        }
    }
}

TEST_F(Naming, AccessDeniedCountsAsExistingAndOverwriteKeepsTheName) {
    m_Denied = {In("Report0.TIF")};
    EXPECT_EQ(Build(OutputFormat::Tiff, 0, "Report", "", 1).pattern, In("Report#2-%d.TIF"));
    // Page 0 is now in both sets and still probes as denied. Policy 2 must nevertheless return the
    // plain name.
    m_Existing = {In("Report0.TIF")};
    EXPECT_EQ(Build(OutputFormat::Tiff, 0, "Report", "", 2).pattern, In("Report%d.TIF"));
}

TEST_F(Naming, HashInTheFolderIsNoCounter) {
    // The request is filled by hand because Build fixes the folder to m_Dir. Looking for a counter
    // in the whole path would find the 5 of "job#5" and rename the folder, while only the file
    // name may change, here to "Report#2-%d.TIF".
    const fs::path folder = m_Dir / "job#5";
    NamingRequest request;
    request.folder = folder.string();
    request.title = "Report";
    request.existsPolicy = 1;
    m_Existing = {folder.string() + "/Report0.TIF"};
    const NamingResult r = BuildOutputName(request, m_Services);
    EXPECT_EQ(r.pattern, folder.string() + "/Report#2-%d.TIF");
}

TEST_F(Naming, RenameGivesUpWhenEveryNameExists) {
    // Every candidate probes as taken, so the search for a free counter has to stop by itself. A
    // search without a limit would hang here instead of failing.
    m_Services.probe = [](const std::string&) { return plat::OpenStatus::AccessDenied; };
    const NamingResult r = Build(OutputFormat::Tiff, 0, "Report", "", 1);
    EXPECT_FALSE(r.ok);
}

TEST_F(Naming, PromptTakesTheChosenNameOrFailsOnCancel) {
    m_Existing = {In("Report0.TIF")};
    m_Answer = "/srv/v1.2/out.tif";
    NamingResult r = Build(OutputFormat::Tiff, 0, "Report", "", 0);
    ASSERT_TRUE(r.ok);
    // Only the last component loses its extension; the folder keeps its dot.
    EXPECT_EQ(r.pattern, "/srv/v1.2/out%d.TIF");
    EXPECT_EQ(m_Prompt.title, "Report0.TIF exists, choose another name");
    EXPECT_EQ(m_Prompt.initialFolder, m_Dir.string());
    EXPECT_EQ(m_Prompt.defaultExtension, "*.TIF");

    // The same answer now serves a PDF job: the chosen ".tif" gives way to ".PDF". viewPath is the
    // plain file path, without the "%os%" that the pattern starts with.
    m_Existing = {In("Report.PDF")};
    r = Build(OutputFormat::Pdf, 0, "Report", "", 0);
    EXPECT_EQ(r.pattern, "%os%/srv/v1.2/out.PDF");
    EXPECT_EQ(r.viewPath, "/srv/v1.2/out.PDF");

    // A name from the dialog goes through the same replacement as job text, so its percent sign
    // cannot act as a format directive in the pattern.
    m_Answer = "/srv/50%off.pdf";
    r = Build(OutputFormat::Pdf, 0, "Report", "", 0);
    EXPECT_EQ(r.pattern, "%os%/srv/50_off.PDF");

    // Report.PDF is still in m_Existing, so the prompt comes again; with no answer the build must
    // fail rather than fall back to the existing name.
    m_Answer.reset();
    EXPECT_FALSE(Build(OutputFormat::Pdf, 0, "Report", "", 0).ok);
}

// A folder the platform cannot place (a drive the machine lacks) fails the name instead of
// sending the output somewhere else.
TEST_F(Naming, FolderOnADriveTheMachineLacksFails) {
    // The machine must be in place before the name is built, since it decides which drives exist.
    // Policy 2 keeps existing files from being the reason for the failure, and the last check
    // makes sure that no folder for the drive was created on the way.
    qp::test::Machine machine;
    NamingRequest request;
    request.format = OutputFormat::Tiff;
    request.title = "page";
    request.folder = "Q:\\Out";
    request.existsPolicy = 2;
    const NamingResult result = BuildOutputName(request, m_Services);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, "output folder not on this machine");
    EXPECT_FALSE(fs::exists(machine.Root() / "drives" / "q"));
}

TEST_F(Naming, OverlongNamesAreRefusedNotCut) {
    // The overwrite policy applies by default, so the refusal comes from the 300-character title
    // alone. Cutting it instead could give two long titles the same file.
    const NamingResult r = Build(OutputFormat::Tiff, 0, std::string(300, 'x'));
    EXPECT_FALSE(r.ok);
}
