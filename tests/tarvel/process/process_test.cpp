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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/deep_json.h"
#include "support/http_test_server.h"
#include "support/scratch_dir.h"

// Runs program binaries as child processes and judges them from outside, by exit status, captured
// output and start-up log. A Scratch holds the folders and a private copy of the executable, and
// ProgramRun starts that copy with a rebuilt environment and kills it on destruction. The log
// parser turns lines into values that tests compare by stage. start_first_copy() joins these: it
// polls the log for a stage and starts again when another copy holds the lock. A Scratch is
// declared before its runs, so each child is gone before its folders are.
extern char** environ;

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In the order the program writes them. Tests compare the whole list and use its last entry, the
// engine stage, as the sign that start-up is complete, so a new stage needs its exact place here.
const std::vector<std::string> kAllStages = {
    "tarvel 模块开始加载", "开始构建主窗口",  "Tk 窗口对象创建完成",  "主界面控件构建完成",
    "主窗口已显示（用户可见）", "主窗口构建完成", "下载引擎初始化完成",
};
// saw_notice() uses this text to recognise a refused start, so a change of wording affects the
// retries of other tests as well as the test of the second copy.
constexpr const char* kNotice = "程序已在运行中，请勿重复启动。";

// A scratch machine for one test: program directory, temporary folder and a
// working directory that is neither.
struct Scratch {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    test::ScratchDir root{"process"};
    fs::path program_dir = root / "program";
    fs::path tmp_dir = root / "tmp";
    fs::path cwd = root / "elsewhere";
    fs::path home = root / "home";
    std::string tmpdir_value;                // empty: tmp_dir
    std::string qpa_platform = "offscreen";
    fs::path log() const { return tmp_dir / "kvtn_startup.log"; }

    explicit Scratch(const std::string& binary) {
        fs::create_directories(program_dir);
        fs::create_directories(tmp_dir);
        fs::create_directories(cwd);
        fs::create_directories(home);
        fs::create_directories(root / "runtime");
        // The child gets this folder as XDG_RUNTIME_DIR, which Qt expects to be open to its owner
        // alone. The mode is replaced, so the umask has no influence on it.
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The copy makes `program_dir` the directory of the running executable, so a test decides
        // which data files and engine module lie beside it.
        fs::copy_file(binary, program_dir / fs::path(binary).filename());
        executable = program_dir / fs::path(binary).filename();
    }
    fs::path executable;
};

// One child process with its captured output. waitpid() can report the end of a child only once,
// so the result is cached in `status_`, and wait() and kill() ask through poll(). The index keeps
// the output files of several runs in one Scratch apart.
class ProgramRun {
public:
    ProgramRun(const Scratch& setup, int index) : out_(setup.root / ("out" + std::to_string(index))),
                                                err_(setup.root / ("err" + std::to_string(index))) {
        const std::string tmpdir = setup.tmpdir_value.empty() ? setup.tmp_dir.string() : setup.tmpdir_value;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Inherited values of the four variables set below are dropped, because with two
            // entries of one name the child could read the inherited one. All other entries pass
            // through, among them those the update tests set just before a start.
            if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("HOME=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        env.push_back("TMPDIR=" + tmpdir);
        env.push_back("QT_QPA_PLATFORM=" + setup.qpa_platform);
        env.push_back("XDG_RUNTIME_DIR=" + (setup.root / "runtime").string());
        env.push_back("HOME=" + setup.home.string());  // the default download folder lies there
        std::vector<char*> envp;
        // These pointers reach into the strings of `env`, which must not change from here on.
        // execve() needs the null entry as the end of the array.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Strings are built before the fork. The update tests run a server beside this code, and
        // in a child forked from a process with several threads an allocation could wait for ever
        // on a lock that another thread held.
        const std::string exe = setup.executable.string();
        const std::string cwd = setup.cwd.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Statuses 120 and 121 mean that the redirection or folder change failed, or that the
            // program could not be executed. _exit() keeps the child from running the parent's
            // exit handlers and from flushing its copied buffers.
            if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
            ::dup2(out, 1);
            ::dup2(err, 2);
            char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
            ::execve(exe.c_str(), argv, envp.data());
            ::_exit(121);
        }
    }
    // Also covers a test that an ASSERT leaves early: no child is left running or unreaped.
    ~ProgramRun() { kill(); }

    // The exit status (or -signal) once ended, none while it runs.
    std::optional<int> poll() {
        // A reaped child must not be asked for again: waitpid() would fail, and its number may
        // belong to another process by then.
        if (status_) return status_;
        int s = 0;
        // WNOHANG makes waitpid() return 0 while the child runs, which leaves the status empty. An
        // exit with 1 is stored as 1, a death by SIGKILL as -9.
        if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s);
        return status_;
    }
    // Gives an empty value when the limit passes first, and leaves the process running in that
    // case.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return status_;
    }
    void kill() {
        // A run that ended by itself keeps its real status. Otherwise the blocking wait after the
        // signal makes sure that the child is gone, and its output complete, when this returns.
        if (poll()) return;
        ::kill(pid_, SIGKILL);
        int s = 0;
        ::waitpid(pid_, &s, 0);
        status_ = -SIGKILL;
    }
    std::string out() const { return read_or_empty(out_); }
    std::string err() const { return read_or_empty(err_); }

    // A missing file counts as empty, because callers poll for output and log files that the child
    // creates only some time after the fork.
    static std::string read_or_empty(const fs::path& file) {
        std::error_code ec;
        return fs::exists(file, ec) ? test::read_file(file) : std::string();
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// One start-up log line taken apart: "<date> <time> +<7.2f>s <stage>（进程启动至今 <6.2f>s）".
struct LogLine {
    std::string raw;    // without CR LF
    std::string stage;  // "?" when the line has another shape
    // Kept as text, since expect_line_format() checks the width and padding of the numbers before
    // it converts them.
    std::string when, since_t0, since_process;
};

// False when the range runs past the end of the text, but true for a count of 0, so a caller that
// needs at least one digit has to check that itself.
bool all_digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// A number written with "%N.2f": blanks, digits, '.', two digits.
bool fixed_two_decimals(const std::string& field) {
    const auto first = field.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    std::size_t i = first;
    if (field[i] == '-') ++i;
    const auto dot = field.find('.', i);
    // For "   0.42" the first digit is at 3 and the dot at 4, and the size 7 equals 4 + 3. The
    // test `dot > i` refuses a number without digits before the dot, and the exact size refuses
    // anything after the second decimal.
    return dot != std::string::npos && dot > i && all_digits(field, i, dot - i) && field.size() == dot + 3 &&
           all_digits(field, dot + 1, 2);
}

// Any deviation returns early with the stage "?", so a malformed line stays in the list and makes
// a comparison of stages fail instead of disappearing.
LogLine parse_line(const std::string& raw) {
    LogLine line{raw, "?", "", "", ""};
    // Both texts contain characters of several bytes in UTF-8. All positions here count bytes,
    // which is why the lengths come from size().
    static const std::string since = "（进程启动至今 ";
    static const std::string close = "s）";
    // Date and time fill bytes 0 to 18 and " +" follows at 19, so the first number starts at 21.
    // The size is tested first, which keeps the single-character accesses within the text.
    const bool date_shape = raw.size() > 21 && all_digits(raw, 0, 4) && raw[4] == '-' && all_digits(raw, 5, 2) &&
                            raw[7] == '-' && all_digits(raw, 8, 2) && raw[10] == ' ' && all_digits(raw, 11, 2) &&
                            raw[13] == ':' && all_digits(raw, 14, 2) && raw[16] == ':' && all_digits(raw, 17, 2) &&
                            raw.compare(19, 2, " +") == 0;
    if (!date_shape) return line;
    const auto t0_end = raw.find("s ", 21);
    // The whole marker is searched for, not just its bracket, so a stage may contain brackets of
    // its own, as "主窗口已显示（用户可见）" does.
    const auto since_at = raw.rfind(since);
    // The last condition keeps the length of the stage, computed below by subtraction, from
    // wrapping below zero.
    if (t0_end == std::string::npos || since_at == std::string::npos || since_at < t0_end + 2) return line;
    if (raw.size() < close.size() || raw.compare(raw.size() - close.size(), close.size(), close) != 0) return line;
    line.when = raw.substr(0, 19);
    line.since_t0 = raw.substr(21, t0_end - 21);
    // With a first number of seven bytes, `t0_end` is 28 and the stage starts at 30, behind "s ".
    line.stage = raw.substr(t0_end + 2, since_at - t0_end - 2);
    line.since_process = raw.substr(since_at + since.size(), raw.size() - close.size() - since_at - since.size());
    return line;
}

// Can be called while the program is still writing. A last piece without CR LF is parsed too and
// reads as "?" until its closing text has arrived; a log that does not exist yet gives an empty
// list.
std::vector<LogLine> read_log(const fs::path& log) {
    std::vector<LogLine> lines;
    const std::string text = ProgramRun::read_or_empty(log);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        lines.push_back(parse_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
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

// A run that has not ended has no status and compares unequal to 0. The text is needed as well,
// because status 0 alone could be an ordinary end.
bool saw_notice(ProgramRun& run) { return run.poll() == 0 && run.err().find(kNotice) != std::string::npos; }

// Starts the program until its log shows `stage` (or it ends). When a copy
// started elsewhere on this machine holds the single-instance lock, this run
// is a second copy: `prepare` resets the scratch state and it is tried again.
std::unique_ptr<ProgramRun> start_first_copy(const Scratch& setup, const std::string& stage,
                                             const std::function<void()>& prepare = {}) {
    // Counts on across calls, so each attempt has its own output files. Tests that start a second
    // copy themselves use indexes from 1000 up to stay clear of these.
    static int index = 0;
    // With the pause of 250 ms after each refused start, 120 attempts give the other copy at least
    // 30 s to end.
    for (int attempt = 0; attempt < 120; ++attempt) {
        std::error_code ec;
        // A log left by an earlier attempt could satisfy log_has() at once and would add its
        // stages to the list that tests compare.
        fs::remove(setup.log(), ec);
        if (prepare) prepare();
        auto run = std::make_unique<ProgramRun>(setup, ++index);
        const auto end = std::chrono::steady_clock::now() + 20s;
        // Ends on the stage, on the end of the process or after 20 s. The run is returned in all
        // three cases, so the caller has to check which one it was.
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
    // Stops this helper for a line that was not parsed, whose empty fields would make the
    // conversions below throw. The calling test goes on.
    ASSERT_NE(line.stage, "?") << line.raw;
    // A printf width is a minimum: 0.42 is padded to the seven characters "   0.42", and a longer
    // number would widen the field. The second number is therefore only given a lower limit of
    // six.
    EXPECT_EQ(line.since_t0.size(), 7u) << line.raw;
    EXPECT_TRUE(fixed_two_decimals(line.since_t0)) << line.raw;
    EXPECT_GE(line.since_process.size(), 6u) << line.raw;
    EXPECT_TRUE(fixed_two_decimals(line.since_process)) << line.raw;
    const double since_t0 = std::stod(line.since_t0);
    const double since_process = std::stod(line.since_process);
    EXPECT_GE(since_t0, 0.0);
    EXPECT_LT(since_t0, 20.0);
    // The process was created before the program's first step (the creation
    // time has clock-tick resolution).
    EXPECT_GE(since_process, since_t0 - 0.02) << line.raw;
    EXPECT_LT(since_process, 30.0) << line.raw;
    std::tm when{};
    when.tm_year = std::stoi(line.when.substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(line.when.substr(5, 2)) - 1;
    when.tm_mday = std::stoi(line.when.substr(8, 2));
    when.tm_hour = std::stoi(line.when.substr(11, 2));
    when.tm_min = std::stoi(line.when.substr(14, 2));
    when.tm_sec = std::stoi(line.when.substr(17, 2));
    // The log holds local time, and -1 lets mktime() work out whether summer time applies. A fixed
    // 0 could shift the result by an hour, far beyond the 120 s allowed.
    when.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&when))), 120.0) << line.raw;
}

TEST(Program, StartupLogHasEveryStageInOrderWithTheExactFormat) {
    Scratch setup(TARVEL_BINARY);
    auto run = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(run);
    // This asks whether there is a status at all, so an end with 0 fails it too.
    EXPECT_FALSE(run->poll()) << run->err();
    // Ended before the log is read, so the raw text and the parsed lines come from the same
    // finished file.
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
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Started from another working directory, the program left it alone.
    EXPECT_TRUE(fs::is_empty(setup.cwd));
}

// The index becomes the last character of both the id and the 40-digit hash, so `count` may be at
// most 10. The path is inserted without JSON escaping and must contain no quotes or backslashes.
std::string saved_tasks(int count, const fs::path& save_path) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += R"({"download_id": "test_100)" + std::to_string(i) +
               R"(", "magnet": "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef0123456)" + std::to_string(i) +
               R"(&dn=a", "status": "paused", "progress": 0, "name": "a", "size": 0, "save_path": ")" +
               save_path.string() + R"(", "seeding_stopped": false, "completed_time": null})";
    }
    return out + "]";
}

TEST(Program, DataFilesComeFromTheProgramDirectoryNotTheWorkingDirectory) {
    Scratch setup(TARVEL_BINARY);
    // The two folders hold different numbers of tasks, one here and two in the working directory,
    // so the printed count tells which file was read.
    test::write_file(setup.program_dir / ".tasks.json", saved_tasks(1, setup.home / "dl"));
    test::write_file(setup.cwd / ".tasks.json", saved_tasks(2, setup.home / "dl"));
    auto run = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(run);
    run->kill();
    EXPECT_NE(run->out().find("pending_tasks=1个"), std::string::npos) << run->out();
}

TEST(Program, UnwritableTemporaryFolderDoesNotStopStartup) {
    Scratch setup(TARVEL_BINARY);
    setup.tmpdir_value = (setup.root / "no-such-folder").string();
    // Without a log, the console tells when the engines have started.
    std::unique_ptr<ProgramRun> run;
    // start_first_copy() watches the log, which cannot appear here, so its retry is repeated with
    // the console output as the signal.
    for (int attempt = 0; attempt < 120; ++attempt) {
        run = std::make_unique<ProgramRun>(setup, attempt);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && !run->poll() &&
               run->out().find("[启动] 运行模式") == std::string::npos) {
            std::this_thread::sleep_for(2ms);
        }
        if (!saw_notice(*run)) break;  // else another copy ran on this machine: again
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(run->poll()) << run->err();
    run->kill();
    EXPECT_NE(run->out().find("[启动] 运行模式"), std::string::npos) << run->out() << run->err();
    // Start-up has to go on without the log rather than by creating the missing folder.
    EXPECT_FALSE(fs::exists(setup.root / "no-such-folder"));
}

TEST(Program, ToolkitThatCannotStartEndsWithOne) {
    Scratch setup(TARVEL_BINARY);
    setup.qpa_platform = "no-such-platform";
    // No stage has this name, so the call returns when the process ends, or after 20 s at the
    // latest.
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    ASSERT_EQ(run->wait(20s), std::optional<int>(1)) << run->err();
    // The first stage alone: the toolkit fails before the building of the main window is logged.
    EXPECT_EQ(stages_of(read_log(setup.log())), std::vector<std::string>{"tarvel 模块开始加载"});
}

TEST(Program, SecondCopyShowsTheNoticeAndEndsWithZero) {
    Scratch setup(TARVEL_BINARY);
    auto first = start_first_copy(setup, kAllStages.back());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->poll()) << first->err();
    const auto before = read_log(setup.log());

    // Shares the Scratch with the first copy, and with it the log, to which it should add exactly
    // one line.
    ProgramRun second(setup, 1000);
    const auto status = second.wait(10s);
    // Noted before the first copy is killed, since afterwards poll() would report an end in any
    // case.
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
    // 262144 is 256 * 1024. A log of exactly that size is still appended to, and one byte more
    // makes the program start it afresh.
    for (const Case c : {Case{262144, true}, Case{262145, false}}) {
        // Two bytes are left for the CR LF: 262142 + 2 = 262144.
        const std::string old(c.size - 2, 'o');
        // Replaces the log under the first copy, which has written its start-up stages by now and
        // is needed only to hold the lock.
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
            // The filler, which parses as one line with the stage "?", and the new line.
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
        // The first round has no module file at all; this one has a file of the right name that
        // cannot be loaded. Both must lead to the simulation engine.
        if (corrupt) test::write_file(setup.program_dir / "torrent_downloader.so", "not a shared library\n");
        auto run = start_first_copy(setup, kAllStages.back());
        ASSERT_TRUE(run);
        const bool running = !run->poll();
        run->kill();
        EXPECT_TRUE(running) << run->err();
        const auto stages = stages_of(read_log(setup.log()));
        EXPECT_EQ(stages, kAllStages) << "corrupt=" << corrupt << "\n" << run->err();
        const std::string out = run->out();
        EXPECT_NE(out.find("使用模拟引擎"), std::string::npos) << out;
        EXPECT_NE(out.find("[启动] 运行模式: 开发, libtorrent: 不可用"), std::string::npos) << out;
        EXPECT_NE(out.find("[启动] 使用Fallback下载器"), std::string::npos) << out;
        EXPECT_NE(out.find("[初始化] HTTP下载器启动成功"), std::string::npos) << out;
    }
}

TEST(Program, FailureWhileTheWindowIsBuiltShowsTheErrorBoxAndEndsWithOne) {
    Scratch setup(TARVEL_FAILING_WINDOW_BINARY);
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    ASSERT_EQ(run->wait(10s), std::optional<int>(1)) << run->err();
    const std::string err = run->err();
    EXPECT_NE(err.find("[box] 程序错误\n程序启动失败:\n测试：主界面控件构建失败\n\n"), std::string::npos) << err;
    // The failing factory logs the third stage itself and then throws, so nothing may follow it.
    EXPECT_EQ(stages_of(read_log(setup.log())),
              (std::vector<std::string>{"tarvel 模块开始加载", "开始构建主窗口", "Tk 窗口对象创建完成"}));
}

TEST(Program, TheErrorBoxIsPlainTextAndItsDismissalEndsWithOne) {
    Scratch setup(TARVEL_FAILING_WINDOW_REAL_BOX_BINARY);
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    ASSERT_EQ(run->wait(20s), std::optional<int>(1)) << run->err();
    const std::string err = run->err();
    // The tag is chosen inside the program from the text format of the visible box, so "plain box"
    // appears only if that box is set to plain text.
    EXPECT_NE(err.find("[plain box] 程序错误\n程序启动失败:\n测试：主界面控件构建失败\n\n"), std::string::npos) << err;
}

TEST(Program, ModuleThatLoadsWithoutItsFactoryEndsWithOneAndNoBox) {
    Scratch setup(TARVEL_BINARY);
    // Unlike a corrupt file this library loads, and only the search for the factory fails. That
    // ends the program instead of leading to the simulation engine.
    fs::copy_file(MODULE_WITHOUT_FACTORY, setup.program_dir / "torrent_downloader.so");
    auto run = start_first_copy(setup, "never written");
    ASSERT_TRUE(run);
    // A box would wait for a click; the program ends by itself.
    ASSERT_EQ(run->wait(10s), std::optional<int>(1)) << run->err();
    EXPECT_NE(run->err().find("sorvane_torrent_module"), std::string::npos) << run->err();
    EXPECT_EQ(stages_of(read_log(setup.log())), std::vector<std::string>{"tarvel 模块开始加载"});
}

// The whole update path against an update service of the test on loopback:
// offer, download, an accepting check, the tasks saved, the recorded start,
// and the end of the process with 0.
TEST(Program, VerifiedInstallerIsStartedAfterTheTasksAreSavedAndTheProgramEndsWithZero) {
    test::ScratchDir pki_dir("pki");
    const test::TestPki pki = test::make_test_pki(pki_dir.path());
    const std::string installer(20000, 'I');
    // The server's own address, known once it listens; its thread reads it.
    struct Base {
        std::mutex mutex;
        std::string url;
    };
    // The handler holds its own reference, so the address lives as long as the server may call it.
    auto base = std::make_shared<Base>();
    const auto base_url = [](Base& b) {
        std::lock_guard<std::mutex> lock(b.mutex);
        return b.url;
    };
    // The update reply must contain the server's own address, which exists only after this
    // constructor has run. The handler therefore reads it from the shared holder at the time of
    // each request.
    test::HttpTestServer service(
        [base, base_url, installer](const test::SeenRequest& r) {
            if (r.target == "/auth.php") return test::ScriptedResponse::text(200, "ok");
            if (r.target == "/auth.php?action=check_update") {
                return test::ScriptedResponse::text(
                    200, R"({"success": true, "data": {"has_update": true, "client_version": "1.2.5",)"
                         R"( "current_version": "1.3.0", "update_url": ")" + base_url(*base) + R"(/setup.exe"}})");
            }
            if (r.target == "/setup.exe") return test::ScriptedResponse::text(200, installer);
            return test::ScriptedResponse::text(404);
        },
        test::TlsFiles{pki.server_cert, pki.server_key});
    {
        // Filled in before the program starts, so no update request can meet an empty address.
        std::lock_guard<std::mutex> lock(base->mutex);
        base->url = service.base_url();
    }

    Scratch setup(TARVEL_UPDATE_BINARY);
    test::write_file(setup.program_dir / ".tasks.json", saved_tasks(1, setup.home / "dl"));
    const fs::path record = setup.root / "started.txt";
    ::setenv("SORVANE_TEST_UPDATE_BASE", service.base_url().c_str(), 1);
    ::setenv("SORVANE_TEST_UPDATE_CA", pki.ca_cert.c_str(), 1);
    ::setenv("SORVANE_TEST_START_RECORD", record.c_str(), 1);
    // The child takes over the environment when it is forked, so the variables are needed only
    // during this call and are removed afterwards to keep them out of later tests. The call
    // returns after 20 s if the update is still under way, and the wait below covers the rest.
    auto first_copy = start_first_copy(setup, "never written");
    ::unsetenv("SORVANE_TEST_UPDATE_BASE");
    ::unsetenv("SORVANE_TEST_UPDATE_CA");
    ::unsetenv("SORVANE_TEST_START_RECORD");
    ASSERT_NE(first_copy, nullptr);
    ProgramRun& run = *first_copy;

    ASSERT_EQ(run.wait(60s), std::optional<int>(0)) << run.out() << run.err();
    const fs::path downloaded = setup.tmp_dir / "sorvane_update.exe";
    EXPECT_EQ(ProgramRun::read_or_empty(record), downloaded.string());
    EXPECT_EQ(ProgramRun::read_or_empty(downloaded), installer);
    const std::string out = run.out();
    const auto saved = out.find("[保存] BT任务已保存 (1个)");
    const auto started = out.find("[退出] 安装程序已启动: " + downloaded.string());
    EXPECT_NE(saved, std::string::npos) << out;
    EXPECT_NE(started, std::string::npos) << out;
    // npos is the largest value of its type, so a missing second message would pass this
    // comparison on its own. The two checks before it rule that out.
    EXPECT_LT(saved, started) << out;
}

// A service that answers the start-up's silent check with a reply nested
// 50,000 levels deep: the check fails quietly and the program runs on.
TEST(Program, AHostileReplyToTheStartUpCheckLeavesTheProgramRunning) {
    test::ScratchDir pki_dir("pki");
    const test::TestPki pki = test::make_test_pki(pki_dir.path());
    // The nesting sits in an extra field "x" beside the ordinary fields of a reply that offers no
    // update.
    const std::string deep = R"({"success":true,"data":{"has_update":false,"x":)" + test::deep_json(50000) + "}}";
    test::HttpTestServer service(
        [deep](const test::SeenRequest& r) {
            // The plain address gets a normal answer, so only the update check meets the deep
            // reply.
            if (r.target == "/auth.php") return test::ScriptedResponse::text(200, "ok");
            return test::ScriptedResponse::text(200, deep);
        },
        test::TlsFiles{pki.server_cert, pki.server_key});
    // Counts only requests for the update check; the comparison adds 1 for a match and 0 for
    // anything else, such as the plain "/auth.php".
    const auto checks = [&service] {
        int n = 0;
        for (const auto& r : service.requests()) n += r.target == "/auth.php?action=check_update";
        return n;
    };

    Scratch setup(TARVEL_UPDATE_BINARY);
    ::setenv("SORVANE_TEST_UPDATE_BASE", service.base_url().c_str(), 1);
    ::setenv("SORVANE_TEST_UPDATE_CA", pki.ca_cert.c_str(), 1);
    // The last start-up stage is logged well before the check is sent, so the request still has to
    // be waited for below.
    auto first_copy = start_first_copy(setup, kAllStages.back());
    ::unsetenv("SORVANE_TEST_UPDATE_BASE");
    ::unsetenv("SORVANE_TEST_UPDATE_CA");
    ASSERT_NE(first_copy, nullptr);
    ProgramRun& run = *first_copy;

    const auto until = std::chrono::steady_clock::now() + 30s;
    while (checks() == 0 && !run.poll() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(checks(), 1) << run.out() << run.err();
    // The reply took the program down within milliseconds when it was copied.
    EXPECT_EQ(run.wait(3s), std::nullopt) << "ended with " << run.poll().value_or(0) << "\n" << run.err();
    // Still one after the three seconds above, so the failed check was not repeated in that time.
    EXPECT_EQ(checks(), 1);
    run.kill();
}

}  // namespace
}  // namespace sorvane
