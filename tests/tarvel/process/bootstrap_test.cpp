// Start-up pieces in-process: log lines, the log's size rule, library folders,
// PATH, and `main`'s handling of window failures.
#include "tarvel/bootstrap.h"

#include <sys/stat.h>

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tarvel/boot_log.h"
#include "tarvel/error_box.h"

namespace sorvane {
namespace {

// Fills the broken-down time by hand, so neither the clock nor the time zone can change the
// expected text. tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the result
// prints as 2026-03-01 09:15:02.
std::tm fixed_time() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 15;
    t.tm_sec = 2;
    return t;
}

TEST(BootLine, Format) {
    struct Case {
        double since_t0;
        std::optional<double> since_process;
        std::string stage;
        std::string expected;
    };
    // The first number is padded to 7 characters and the second to 6, both rounded to two
    // decimals: 0.034999 gives "   0.03" and 1234.567 gives "1234.57". Longer values widen the
    // field instead of being cut, as 12345.5 shows. An empty stage still leaves its separating
    // blank.
    const std::vector<Case> cases = {
        {0.03, 0.41, "tarvel 模块开始加载",
         "2026-03-01 09:15:02 +   0.03s tarvel 模块开始加载（进程启动至今   0.41s）\r\n"},
        {0.034999, std::nullopt, "开始构建主窗口", "2026-03-01 09:15:02 +   0.03s 开始构建主窗口\r\n"},
        {1234.567, 98765.4321, "主窗口构建完成",
         "2026-03-01 09:15:02 +1234.57s 主窗口构建完成（进程启动至今 98765.43s）\r\n"},
        {12345.5, 123456.0, "x", "2026-03-01 09:15:02 +12345.50s x（进程启动至今 123456.00s）\r\n"},
        {0.0, 0.0, "", "2026-03-01 09:15:02 +   0.00s （进程启动至今   0.00s）\r\n"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for an unknown process age and drops the whole bracketed part.
        // Otherwise the pointer refers into the case itself, which outlives the call.
        const double* process = c.since_process ? &*c.since_process : nullptr;
        EXPECT_EQ(format_boot_line(fixed_time(), c.since_t0, process, c.stage), c.expected);
    }
}

TEST(BootLog, SizeRule) {
    struct Case {
        std::uintmax_t size;
        bool kept;
    };
    // The limit is inclusive and is compared with the size before the append. At 262144 bytes the
    // old text stays and the log grows to 262150; at 262145 the new line is all that remains.
    for (const Case c : {Case{262143, true}, Case{262144, true}, Case{262145, false}, Case{1000000, false}}) {
        test::ScratchDir dir("bootlog");
        const auto log = dir / BOOT_LOG_NAME;
        const std::string old(c.size, 'x');
        test::write_file(log, old);
        append_boot_line(log, "line\r\n");
        EXPECT_EQ(test::read_file(log), c.kept ? old + "line\r\n" : "line\r\n") << c.size;
    }
}

TEST(BootLog, NewLogIsOwnerOnlyAndUnwritableFolderIsSwallowed) {
    test::ScratchDir dir("bootlog");
    const auto log = dir / BOOT_LOG_NAME;
    append_boot_line(log, "a\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask strips the file-type bits, so that the permission bits alone are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. After this, the
    // pointer is tested for null only, to tell an unset variable from an empty one.
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", (dir / "missing" / "folder").c_str(), 1);
    EXPECT_NO_THROW(boot_log("tarvel 模块开始加载"));
    // Logging must not create the missing parent folders either.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // This resolves to the same file that already holds "a", so the check below searches for the
    // stage instead of comparing the whole content.
    boot_log("开始构建主窗口");
    if (saved) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_NE(test::read_file(log).find("开始构建主窗口"), std::string::npos);
}

// Without a usable temporary folder there is no log, rather than one in the
// working directory.
TEST(BootLog, NoTemporaryFolderNoLog) {
    test::ScratchDir dir("bootlog");
    const auto previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", "relative-tmp", 1);
    // The folder really exists under the working directory, so an empty log path can only come
    // from the value being relative, not from a missing folder.
    std::filesystem::create_directory(dir / "relative-tmp");
    EXPECT_TRUE(boot_log_path().empty());
    boot_log("tarvel 模块开始加载");
    if (saved) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::filesystem::current_path(previous_dir);
    EXPECT_FALSE(std::filesystem::exists(dir / "relative-tmp" / BOOT_LOG_NAME));
    EXPECT_FALSE(std::filesystem::exists(dir / BOOT_LOG_NAME));
}

TEST(BootLog, PlantedLinkIsNeitherFollowedNorDeleted) {
    test::ScratchDir dir("bootlog");
    const auto victim = dir / "victim";
    // The target is over the size limit, so the append meets the size rule and the link at once.
    // Following the link would change the victim, and starting the log afresh by deletion would
    // remove the link; both are checked.
    const std::string big(BOOT_LOG_MAX + 10, 'v');
    test::write_file(victim, big);
    const auto log = dir / BOOT_LOG_NAME;
    std::filesystem::create_symlink(victim, log);
    append_boot_line(log, "line\r\n");
    EXPECT_EQ(test::read_file(victim), big);
    EXPECT_TRUE(std::filesystem::is_symlink(log));
}

TEST(DllFolders, ListAndOrder) {
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> expected;  // relative to the program directory, "." = itself
    };
    // DLLs goes before the program directory, and libs and libtorrent go after it. Subfolders that
    // are absent are left out, while the program directory itself is listed even when it has none
    // of them.
    const std::vector<Case> cases = {
        {{}, {"."}},
        {{"DLLs", "libs", "libtorrent"}, {"DLLs", ".", "libs", "libtorrent"}},
        {{"libtorrent"}, {".", "libtorrent"}},
        {{"DLLs"}, {"DLLs", "."}},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir("dlls");
        for (const auto& sub : c.present) std::filesystem::create_directory(dir / sub);
        test::write_file(dir / "lib", "a file, not a folder");  // never listed
        std::vector<std::string> expected;
        // The result is compared as strings, so "." must become the bare directory path and not
        // one ending in "/.".
        for (const auto& e : c.expected) expected.push_back(e == "." ? dir.str() : (dir / e).string());
        EXPECT_EQ(dll_search_folders(dir.str()), expected);
    }
    // With no usable program directory the list is empty; not even the directory itself is listed.
    EXPECT_TRUE(dll_search_folders("").empty());
    EXPECT_TRUE(dll_search_folders("/no/such/program/dir").empty());
}

TEST(DllFolders, PathValue) {
    const std::vector<std::string> folders = {"/p/DLLs", "/p"};
    EXPECT_EQ(extended_path(folders, std::string("/usr/bin:/bin"), ':'), "/p/DLLs:/p:/usr/bin:/bin");
    // No empty entry: on POSIX it would search the working directory.
    EXPECT_EQ(extended_path(folders, std::nullopt, ':'), "/p/DLLs:/p");
    // An empty PATH is treated like an unset one.
    EXPECT_EQ(extended_path(folders, std::string(), ':'), "/p/DLLs:/p");
    // With ';' the separator stays although nothing follows it, unlike the ':' cases above.
    EXPECT_EQ(extended_path({"C:\\p"}, std::nullopt, ';'), "C:\\p;");
    EXPECT_EQ(extended_path({"C:\\p\\DLLs", "C:\\p"}, std::string("C:\\Windows"), ';'), "C:\\p\\DLLs;C:\\p;C:\\Windows");
}

TEST(DllFolders, PathGetsTheFoldersInFront) {
    test::ScratchDir dir("dlls");
    std::filesystem::create_directory(dir / "libs");
    const char* saved = std::getenv("PATH");
    const std::string previous = saved ? saved : "";
    ::setenv("PATH", "/usr/bin", 1);
    add_dll_search_folders(dir.str());
    // Copied before PATH is restored, because the comparison comes after the restore.
    const std::string now = std::getenv("PATH");
    ::setenv("PATH", previous.c_str(), 1);
    EXPECT_EQ(now, dir.str() + ":" + (dir / "libs").string() + ":/usr/bin");
}

class FakeWindow : public ProgramWindow {
public:
    // The flag belongs to the caller and must outlive the window. run() sets it before it may
    // throw, so a failing event loop still counts as having run.
    explicit FakeWindow(bool fail_in_run, bool* ran) : fail_in_run_(fail_in_run), ran_(ran) {}
    void run() override {
        *ran_ = true;
        if (fail_in_run_) throw std::runtime_error("事件循环出错");
    }

private:
    bool fail_in_run_;
    bool* ran_;
};

struct MainOutcome {
    int status;
    std::vector<std::string> stages;
    std::vector<std::pair<std::string, std::string>> boxes;
    bool ran = false;
};

MainOutcome run_main_with(const std::function<void()>& before_window, bool fail_in_run) {
    MainOutcome out{};
    AppServices services;
    services.boot_log = [&](const std::string& stage) { out.stages.push_back(stage); };
    WindowFactory factory = [&](AppServices) -> std::unique_ptr<ProgramWindow> {
        // A throw here acts like a failing window constructor: no window exists yet and `ran`
        // stays false.
        before_window();
        return std::make_unique<FakeWindow>(fail_in_run, &out.ran);
    };
    BoxFunction box = [&](const std::string& title, const std::string& text) { out.boxes.emplace_back(title, text); };
    out.status = run_main(std::move(services), factory, box);
    return out;
}

TEST(Main, NormalCloseEndsWithZero) {
    const auto out = run_main_with([] {}, false);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(out.stages, (std::vector<std::string>{"开始构建主窗口", "主窗口构建完成"}));
    EXPECT_TRUE(out.boxes.empty());
}

TEST(Main, FailureWhileBuildingShowsBoxAndEndsWithOne) {
    const auto out = run_main_with([] { throw std::runtime_error("<b>窗口</b> 无法创建"); }, false);
    EXPECT_EQ(out.status, 1);
    EXPECT_FALSE(out.ran);
    // The second stage is logged after the factory returns, so a failed build leaves just the
    // first.
    EXPECT_EQ(out.stages, (std::vector<std::string>{"开始构建主窗口"}));
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].first, "程序错误");
    const std::string& text = out.boxes[0].second;
    // rfind with position 0 is a prefix test. The heading, the message and a blank line come
    // first; the details after them have to name the exception type.
    EXPECT_EQ(text.rfind("程序启动失败:\n<b>窗口</b> 无法创建\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("std::runtime_error"), std::string::npos) << text;
}

TEST(Main, FailureInEventLoopAndNonStandardThrowShowBox) {
    auto out = run_main_with([] {}, true);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.stages, (std::vector<std::string>{"开始构建主窗口", "主窗口构建完成"}));
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].second.rfind("程序启动失败:\n事件循环出错\n\n", 0), 0u);

    // An int has no what(), so a fixed text takes the place of the message, while the type name
    // still appears in the details.
    out = run_main_with([] { throw 42; }, false);
    EXPECT_EQ(out.status, 1);
    ASSERT_EQ(out.boxes.size(), 1u);
    EXPECT_EQ(out.boxes[0].second.rfind("程序启动失败:\n未知错误\n\n", 0), 0u);
    EXPECT_NE(out.boxes[0].second.find("int"), std::string::npos);
}

TEST(Main, ErrorBoxShowsPlainText) {
    const auto box = make_error_box("程序错误", "程序启动失败:\n<b>x</b>");
    EXPECT_EQ(box->windowTitle().toStdString(), "程序错误");
    // Qt's default format guesses from the content and would render the tags as markup.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text().toStdString(), "程序启动失败:\n<b>x</b>");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
}

}  // namespace
}  // namespace sorvane

int main(int argc, char** argv) {
    // A platform chosen by the caller is kept; without one, the tests run with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets such as the error box need a live application object, so it is created before any
    // test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
