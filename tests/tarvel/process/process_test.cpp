// Starts the program as a separate process, headless, with its temporary
// folder in a scratch folder and its program directory a scratch copy without
// the BitTorrent engine module (so the simulation engine runs). Each run is
// ended as soon as its start-up log shows what the test needs, long before
// the window's network timers (1.5 s after the window is shown) fire.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kAllStages = {
    "tarvel 模块开始加载", "开始构建主窗口",  "Tk 窗口对象创建完成",  "主界面控件构建完成",
    "主窗口已显示（用户可见）", "主窗口构建完成", "下载引擎初始化完成",
};
constexpr const char* kNotice = "程序已在运行中，请勿重复启动。";

// A scratch machine for one test: program directory, temporary folder and a
// working directory that is neither.
struct Scratch {
    test::ScratchDir root{"process"};
    fs::path program_dir = root / "program";
    fs::path tmp_dir = root / "tmp";
    fs::path cwd = root / "elsewhere";
    fs::path home = root / "home";
    fs::path log() const { return tmp_dir / "kvtn_startup.log"; }

    explicit Scratch(const std::string& binary) {
        fs::create_directories(program_dir);
        fs::create_directories(tmp_dir);
        fs::create_directories(cwd);
        fs::create_directories(home);
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(binary, program_dir / fs::path(binary).filename());
        executable = program_dir / fs::path(binary).filename();
    }
    fs::path executable;
};

class ProgramRun {
public:
    ProgramRun(const Scratch& setup, int index) : out_(setup.root / ("out" + std::to_string(index))),
                                                err_(setup.root / ("err" + std::to_string(index))) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("HOME=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        env.push_back("TMPDIR=" + setup.tmp_dir.string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + (setup.root / "runtime").string());
        env.push_back("HOME=" + setup.home.string());  // the default download folder lies there
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string exe = setup.executable.string();
        const std::string cwd = setup.cwd.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
            ::dup2(out, 1);
            ::dup2(err, 2);
            char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
            ::execve(exe.c_str(), argv, envp.data());
            ::_exit(121);
        }
    }
    ~ProgramRun() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
    }

    // The exit status (or -signal) once ended, none while it runs.
    std::optional<int> poll() {
        if (status_) return status_;
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
        return status_;
    }
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return status_;
    }
    void kill() {
        if (poll()) return;
        ::kill(pid_, SIGKILL);
        int s = 0;
        ::waitpid(pid_, &s, 0);
        status_ = -SIGKILL;
    }
    std::string out() const { return read_or_empty(out_); }
    std::string err() const { return read_or_empty(err_); }

    static std::string read_or_empty(const fs::path& file) {
        std::error_code ec;
        return fs::exists(file, ec) ? test::read_file(file) : std::string();
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct LogLine {
    std::string raw;    // without CR LF
    std::string stage;  // the stage text
};

std::vector<LogLine> read_log(const fs::path& log) {
    std::vector<LogLine> lines;
    const std::string text = ProgramRun::read_or_empty(log);
    static const std::regex shape("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+.{7}s (.*)（进程启动至今 .{6,}s）$");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        const std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch m;
        lines.push_back({raw, std::regex_match(raw, m, shape) ? m[1].str() : std::string("?")});
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> stages_of(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.stage);
    return out;
}

bool log_has(const fs::path& log, const std::string& stage) {
    for (const auto& l : read_log(log)) {
        if (l.stage == stage) return true;
    }
    return false;
}

bool saw_notice(ProgramRun& run) { return run.poll() == 0 && run.err().find(kNotice) != std::string::npos; }

// Starts the program until its log shows `stage` (or it ends). When a copy
// started elsewhere on this machine holds the single-instance lock, this run
// is a second copy: `prepare` resets the scratch state and it is tried again.
std::unique_ptr<ProgramRun> start_first_copy(const Scratch& setup, const std::string& stage,
                                             const std::function<void()>& prepare = {}) {
    static int index = 0;
    for (int attempt = 0; attempt < 120; ++attempt) {
        std::error_code ec;
        fs::remove(setup.log(), ec);
        if (prepare) prepare();
        auto run = std::make_unique<ProgramRun>(setup, ++index);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && !run->poll() && !log_has(setup.log(), stage)) {
            std::this_thread::sleep_for(2ms);
        }
        if (saw_notice(*run)) {
            std::this_thread::sleep_for(250ms);
            continue;
        }
        return run;
    }
    ADD_FAILURE() << "another copy of the program kept running on this machine";
    return nullptr;
}

void expect_line_format(const LogLine& line) {
    static const std::regex exact(
        "^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) \\+( *\\d+\\.\\d{2})s (.+)（进程启动至今 ( *-?\\d+\\.\\d{2})s）$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.raw, m, exact)) << line.raw;
    EXPECT_EQ(m[7].length(), 7) << line.raw;
    EXPECT_GE(m[9].length(), 6) << line.raw;
    const double since_t0 = std::stod(m[7].str());
    const double since_process = std::stod(m[9].str());
    EXPECT_GE(since_t0, 0.0);
    EXPECT_LT(since_t0, 20.0);
    // The process was created before the program's first step (the creation
    // time has clock-tick resolution).
    EXPECT_GE(since_process, since_t0 - 0.02) << line.raw;
    EXPECT_LT(since_process, 30.0) << line.raw;
    std::tm when{};
    when.tm_year = std::stoi(m[1].str()) - 1900;
    when.tm_mon = std::stoi(m[2].str()) - 1;
    when.tm_mday = std::stoi(m[3].str());
    when.tm_hour = std::stoi(m[4].str());
    when.tm_min = std::stoi(m[5].str());
    when.tm_sec = std::stoi(m[6].str());
    when.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&when))), 120.0) << line.raw;
}

TEST(Program, StartupLogHasEveryStageInOrderWithTheExactFormat) {
    Scratch setup(TARVEL_BINARY);
    auto run = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->poll()) << run->err();
    run->kill();
    const std::string raw = test::read_file(setup.log());
    const auto lines = read_log(setup.log());
    EXPECT_EQ(stages_of(lines), kAllStages) << raw;
    for (const auto& line : lines) expect_line_format(line);
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
    EXPECT_EQ(raw.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("\xEF\xBB\xBF"), std::string::npos);  // no byte-order mark
    struct stat st {};
    ASSERT_EQ(::stat(setup.log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Program, SecondCopyShowsTheNoticeAndEndsWithZero) {
    Scratch setup(TARVEL_BINARY);
    auto first = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->poll()) << first->err();
    const auto before = read_log(setup.log());

    ProgramRun second(setup, 1000);
    const auto status = second.wait(10s);
    const bool first_still_runs = !first->poll();
    first->kill();
    ASSERT_TRUE(status.has_value()) << "the second copy did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(first_still_runs);
    EXPECT_NE(second.err().find("Sorvane下载器"), std::string::npos) << second.err();
    EXPECT_NE(second.err().find(kNotice), std::string::npos) << second.err();

    const auto after = read_log(setup.log());
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().stage, "tarvel 模块开始加载");
    expect_line_format(after.back());
}

TEST(Program, LogOverTheLimitIsStartedAfresh) {
    // A second copy writes exactly one line, so it shows the rule for one line.
    Scratch setup(TARVEL_BINARY);
    auto first = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(first);
    struct Case {
        std::size_t size;
        bool kept;
    };
    for (const Case c : {Case{262144, true}, Case{262145, false}}) {
        const std::string old(c.size - 2, 'o');
        test::write_file(setup.log(), old + "\r\n");
        ProgramRun second(setup, 2000 + static_cast<int>(c.size));
        ASSERT_EQ(second.wait(10s), std::optional<int>(0)) << second.err();
        ASSERT_NE(second.err().find(kNotice), std::string::npos);
        const std::string raw = test::read_file(setup.log());
        const auto lines = read_log(setup.log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().stage, "tarvel 模块开始加载");
        if (c.kept) {
            EXPECT_EQ(raw.compare(0, old.size(), old), 0) << c.size;
            EXPECT_EQ(lines.size(), 2u);
        } else {
            EXPECT_EQ(lines.size(), 1u) << c.size;
        }
    }
    EXPECT_FALSE(first->poll());
    first->kill();
}

TEST(Program, MissingOrCorruptEngineModuleStillOpensTheWindow) {
    for (const bool corrupt : {false, true}) {
        Scratch setup(TARVEL_BINARY);
        if (corrupt) test::write_file(setup.program_dir / "torrent_downloader.so", "not a shared library\n");
        auto run = start_first_copy(setup, kAllStages.back());
        ASSERT_TRUE(run);
        const bool running = !run->poll();
        run->kill();
        EXPECT_TRUE(running) << run->err();
        const auto stages = stages_of(read_log(setup.log()));
        EXPECT_EQ(stages, kAllStages) << "corrupt=" << corrupt << "\n" << run->err();
        EXPECT_NE(run->out().find("使用模拟引擎"), std::string::npos) << run->out();
    }
}

TEST(Program, FailureWhileTheWindowIsBuiltShowsTheErrorBoxAndEndsWithOne) {
    Scratch setup(TARVEL_FAILING_WINDOW_BINARY);
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    ASSERT_EQ(run->wait(10s), std::optional<int>(1)) << run->err();
    const std::string err = run->err();
    EXPECT_NE(err.find("[box] 程序错误\n程序启动失败:\n测试：主界面控件构建失败\n\n"), std::string::npos) << err;
    EXPECT_EQ(stages_of(read_log(setup.log())),
              (std::vector<std::string>{"tarvel 模块开始加载", "开始构建主窗口", "Tk 窗口对象创建完成"}));
}

TEST(Program, ModuleThatLoadsWithoutItsFactoryEndsWithOneAndNoBox) {
    Scratch setup(TARVEL_BINARY);
    fs::copy_file(MODULE_WITHOUT_FACTORY, setup.program_dir / "torrent_downloader.so");
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    // A box would wait for a click; the program ends by itself.
    ASSERT_EQ(run->wait(10s), std::optional<int>(1)) << run->err();
    EXPECT_NE(run->err().find("sorvane_torrent_module"), std::string::npos) << run->err();
    EXPECT_EQ(stages_of(read_log(setup.log())), std::vector<std::string>{"tarvel 模块开始加载"});
}

}  // namespace
}  // namespace sorvane
