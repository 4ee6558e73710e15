// A test build of the program whose main window fails while it is built.
// Everything else is the shipped program's; the "程序错误" box goes to
// standard error (a modal box would wait for a click).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tarvel/boot_log.h"
#include "tarvel/bootstrap.h"

int main(int argc, char** argv) {
    sorvane::BOOT_T0 = std::chrono::steady_clock::now();
    sorvane::StartupHooks hooks = sorvane::program_hooks();
    hooks.make_window = [](sorvane::AppServices services) -> std::unique_ptr<sorvane::ProgramWindow> {
        services.boot_log("Tk 窗口对象创建完成");
        throw std::runtime_error("测试：主界面控件构建失败");
    };
    hooks.error_box = [](const std::string& title, const std::string& text) {
        std::fprintf(stderr, "[box] %s\n%s\n[/box]\n", title.c_str(), text.c_str());
    };
    const int status = sorvane::run_program(argc, argv, hooks);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
