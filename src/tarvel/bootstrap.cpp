#include "tarvel/bootstrap.h"
#include "tarvel/gui/translations.h"

#include <cxxabi.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <typeinfo>

#include "core/console.h"
#include "core/paths.h"
#include "platform/app.h"
#include "platform/platform.h"
#include "tarvel/boot_log.h"
#include "tarvel/engines/engine_selection.h"

namespace sorvane {

namespace {

bool is_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && readable ? readable : name;
    std::free(readable);
    return out;
}

}  // namespace

std::vector<std::string> dll_search_folders(const std::string& program_dir) {
    std::vector<std::string> folders;
    auto add = [&](const std::filesystem::path& folder) {
        const std::string text = path_to_utf8(folder);
        for (const auto& known : folders) {
            if (known == text) return;
        }
        folders.push_back(text);
    };
    const std::filesystem::path base = path_from_utf8(program_dir);
    if (program_dir.empty()) return folders;  // no program directory: nothing beside it to add
    if (is_folder(base / "DLLs")) add(base / "DLLs");
    if (is_folder(base)) add(base);
    if (is_folder(base / "libs")) add(base / "libs");
    if (is_folder(base / "libtorrent")) add(base / "libtorrent");
    return folders;
}

std::string extended_path(const std::vector<std::string>& folders, const std::optional<std::string>& previous,
                          char separator) {
    std::string out;
    for (const auto& folder : folders) {
        if (!out.empty()) out += separator;
        out += folder;
    }
    const std::string before = previous.value_or("");
    // On POSIX an empty entry searches the working directory, which is never
    // part of the search; Windows ignores it.
    if (before.empty() && separator == ':') return out;
    out += separator;
    out += before;
    return out;
}

void add_dll_search_folders(const std::string& program_dir) {
    platform::restrict_library_search();
    const auto folders = dll_search_folders(program_dir);
    if (folders.empty()) return;
    for (const auto& folder : folders) platform::add_library_folder(folder);
    platform::set_env("PATH", extended_path(folders, platform::get_env("PATH"), platform::path_list_separator()));
}

std::string startup_failure_text(const std::string& what, const std::string& report) {
    return "程序启动失败:\n" + what + "\n\n" + report;
}

namespace {

// The message of the exception being handled, none when it is no std::exception.
std::optional<std::string> current_what() {
    try {
        if (auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        // Not a std::exception: there is no message to give.
    }
    return std::nullopt;
}

}  // namespace

std::string diagnostic_report(const std::string& stage) {
    std::string type = "未知";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) type = demangled(info->name());
    const std::optional<std::string> what = current_what();
    std::string report = "诊断信息:\n  阶段: " + stage + "\n  异常类型: " + type;
    if (what && !what->empty()) report += "\n  异常信息: " + *what;
    return report;
}

namespace {

// Messages of the toolkit while it starts: as the toolkit prints them, and
// a fatal one ends the process with status 1 instead of an abort.
void toolkit_start_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "[错误] 启动失败: 图形界面无法启动\n");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

std::string current_failure_text() { return current_what().value_or("未知错误"); }

}  // namespace

int run_main(AppServices services, const WindowFactory& make_window, const BoxFunction& error_box) {
    auto boot_log_stage = services.boot_log;
    std::string stage = "构建主窗口";
    try {
        boot_log_stage("开始构建主窗口");
        std::unique_ptr<ProgramWindow> window = make_window(std::move(services));
        boot_log_stage("主窗口构建完成");
        stage = "事件循环";
        window->run();
        // The process ends right after this; the window and its engines are
        // not torn down (nothing waits for running transfers), only kept.
        static auto* kept = new std::vector<std::unique_ptr<ProgramWindow>>();
        kept->push_back(std::move(window));
        return 0;
    } catch (...) {
        const std::string what = current_failure_text();
        const std::string report = diagnostic_report(stage);
        console_line("[错误] 程序启动失败: " + what + "\n" + report);
        try {
            error_box(ERROR_BOX_TITLE, startup_failure_text(what, report));
        } catch (...) {
            // The box itself failed; the status still reports the failure.
        }
        return 1;
    }
}

int run_program(int argc, char** argv, StartupHooks hooks) {
    // BOOT_T0 was read by the caller as its very first step.
    BOOT_PROC_START = platform::process_start_wall();
    boot_log("tarvel 模块开始加载");

    if (platform::acquire_instance_lock(hooks.instance_name) == platform::InstanceLock::already_running) {
        if (hooks.notice) {
            hooks.notice(APP_TITLE, ALREADY_RUNNING_TEXT);
        } else {
            platform::show_notice_box(APP_TITLE, ALREADY_RUNNING_TEXT);
        }
        return 0;
    }

    // Steps before `main`: a failure here ends the process with status 1 and
    // no box, after a report on the console.
    std::unique_ptr<QApplication> application;
    AppServices services;
    try {
        const std::string program_dir = platform::exe_dir();
        add_dll_search_folders(program_dir);

        // The toolkit sees only the program's name: the program has no
        // command-line options of its own.
        static int toolkit_argc = 1;
        static std::string program_name;
        static char* toolkit_argv[2] = {nullptr, nullptr};
        program_name = argc > 0 && argv && argv[0] ? argv[0] : "tarvel";
        toolkit_argv[0] = program_name.data();
        // The toolkit ends the process on a fatal error of its own (no usable
        // display, for one); that is a failure before `main`: status 1.
        const QtMessageHandler previous = qInstallMessageHandler(toolkit_start_messages);
        application = std::make_unique<QApplication>(toolkit_argc, toolkit_argv);
        qInstallMessageHandler(previous);
        install_toolkit_translations(program_dir);

        services.engines = select_torrent_engine(program_dir);
        services.make_http_engine = hooks.make_http_engine;
        services.boot_log = [](const std::string& stage) { boot_log(stage); };
        services.program_dir = program_dir;
        // -1: every thread of the process, 0: the calling thread.
        services.disable_ime = [](int thread_id) { platform::disable_ime(thread_id == -1); };

        services.update = hooks.update;
    } catch (...) {
        const std::string what = current_failure_text();
        std::fprintf(stderr, "[错误] 启动失败: %s\n%s\n", what.c_str(), diagnostic_report("启动").c_str());
        std::fflush(stderr);
        return 1;
    }

    const BoxFunction error_box = hooks.error_box ? hooks.error_box : BoxFunction(show_error_box);
    const int status = run_main(std::move(services), hooks.make_window, error_box);
    // The process ends with the status at once; the toolkit is kept, not torn down.
    static auto* kept_application = new std::unique_ptr<QApplication>();
    *kept_application = std::move(application);
    return status;
}

}  // namespace sorvane
