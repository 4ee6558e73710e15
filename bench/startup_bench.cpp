// Starts the program repeatedly (headless, simulation engine, scratch
// temporary folder) and reads from its start-up log how long after the
// process was created the main window was shown. Each run is ended as soon
// as that line is written, before any engine or network timer fires.
// Also times loading the BitTorrent engine module, when it was built, which
// the program does before it builds the window.
//
// Usage: startup_bench [runs]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kShown = "主窗口已显示（用户可见）";
const std::string kSinceProcess = "（进程启动至今 ";

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seconds since process creation on the log line of `stage`; negative until it is written.
double shown_after(const fs::path& log) {
    const std::string text = read_all(log);
    const auto at = text.find(kShown);
    if (at == std::string::npos) return -1.0;
    const auto open = text.find(kSinceProcess, at);
    const auto end = text.find("\r\n", at);
    if (open == std::string::npos || end == std::string::npos || open > end) return -1.0;
    return std::atof(text.c_str() + open + kSinceProcess.size());
}

double one_run(const fs::path& root, int index) {
    const fs::path tmp = root / ("tmp" + std::to_string(index));
    fs::create_directories(tmp);
    const fs::path log = tmp / "kvtn_startup.log";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TMPDIR=" + tmp.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = (root / "program" / "tarvel").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(121);
    }
    double shown = -1.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        shown = shown_after(log);
        if (shown >= 0.0) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) return -1.0;  // ended early (another copy runs?)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path root = fs::temp_directory_path() / ("sorvane-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "program");
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // A program directory without the engine module: the simulation engine.
    fs::copy_file(TARVEL_BINARY, root / "program" / "tarvel");

    std::vector<double> shown;
    for (int i = 0; i < runs; ++i) {
        const double s = one_run(root, i);
        if (s < 0.0) {
            std::fprintf(stderr, "run %d: no \"%s\" line (is another copy running?)\n", i, kShown.c_str());
            continue;
        }
        shown.push_back(s);
    }
    fs::remove_all(root);
    if (shown.empty()) return 1;
    std::sort(shown.begin(), shown.end());
    std::printf("\"%s\" after process start, %zu runs: median %.2f s, min %.2f s, max %.2f s (limit 0.50 s)\n",
                kShown.c_str(), shown.size(), shown[shown.size() / 2], shown.front(), shown.back());

    // The engine module is loaded before the window is built; time it here
    // in a fresh process so the figure is its cold-in-process cost.
    const fs::path module = fs::path(TARVEL_BINARY).parent_path() / "torrent_downloader.so";
    if (fs::exists(module)) {
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto t0 = std::chrono::steady_clock::now();
            std::string error;
            void* handle = sorvane::platform::load_library(module.string(), &error);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (handle) {
                std::printf("loading %s: %.1f ms (added to the figure above when the module is present)\n",
                            module.filename().c_str(), ms);
            } else {
                std::printf("loading %s failed: %s\n", module.filename().c_str(), error.c_str());
            }
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    } else {
        std::printf("no engine module built beside the program; module load not timed\n");
    }
    return shown[shown.size() / 2] <= 0.5 ? 0 : 2;
}
