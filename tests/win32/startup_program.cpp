// A test build of the program's start-up sequence for Windows: the real
// sequence (log, single-instance mutex, library folders, engine selection,
// `main`) with a window stand-in whose run() marks itself ready and waits for
// a stop file. The notice and the error box print a line instead of showing
// a box. Test settings come from the environment (this build only).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/console.h"
#include "tarvel/boot_log.h"
#include "tarvel/bootstrap.h"
#include "tarvel/gui/translations.h"

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n == 0 || n >= 32768 ? std::wstring() : std::wstring(buffer, n);
}

class WaitingWindow : public sorvane::ProgramWindow {
public:
    void run() override {
        std::ofstream(std::filesystem::path(env(L"SORVANE_TEST_READY"))) << "1";
        const std::filesystem::path stop(env(L"SORVANE_TEST_STOP"));
        std::error_code ec;
        while (!std::filesystem::exists(stop, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

}  // namespace

// The program's own box and the toolkit's translations need the toolkit;
// this build has only a stand-in.
void sorvane::show_error_box(const std::string& title, const std::string& text) {
    sorvane::console_line("ERROR|" + title + "|" + text);
}

bool sorvane::install_toolkit_translations(const std::string& /*program_dir*/) { return false; }

int main(int argc, char** argv) {
    sorvane::BOOT_T0 = std::chrono::steady_clock::now();
    sorvane::StartupHooks hooks;
    const std::wstring instance = env(L"SORVANE_TEST_INSTANCE");
    hooks.instance_name = std::string(instance.begin(), instance.end());  // ASCII names only
    hooks.notice = [](const std::string& title, const std::string& text) {
        sorvane::console_line("NOTICE|" + title + "|" + text);
    };
    hooks.error_box = sorvane::show_error_box;
    hooks.make_window = [](sorvane::AppServices) -> std::unique_ptr<sorvane::ProgramWindow> {
        return std::make_unique<WaitingWindow>();
    };
    const int status = sorvane::run_program(argc, argv, std::move(hooks));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
