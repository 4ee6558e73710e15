#pragma once

// Process start-up: the single-instance check, the library search folders,
// the engine selection and `main`, which builds the main window and runs it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/gui/app_services.h"

namespace sorvane {

inline constexpr const char* MUTEX_NAME = "Global\\SorvaneDownloader_SingleInstance_Mutex";
inline constexpr const char* APP_TITLE = "Sorvane下载器";
inline constexpr const char* ALREADY_RUNNING_TEXT = "程序已在运行中，请勿重复启动。";
inline constexpr const char* ERROR_BOX_TITLE = "程序错误";

// The main window as `main` sees it: built by a factory, then run until it
// has been closed.
class ProgramWindow {
public:
    virtual ~ProgramWindow() = default;
    virtual void run() = 0;
};
using WindowFactory = std::function<std::unique_ptr<ProgramWindow>(AppServices services)>;

// A message box with a title and a plain text.
using BoxFunction = std::function<void(const std::string& title, const std::string& text)>;

// What differs between the shipped program and its test builds.
struct StartupHooks {
    std::string instance_name = MUTEX_NAME;
    BoxFunction notice;     // before any window exists; default: the platform's box
    BoxFunction error_box;  // the "程序错误" box; default: show_error_box
    WindowFactory make_window;
    std::function<std::unique_ptr<HttpDownloadEngine>(const std::string& download_dir)> make_http_engine;

    // The update service's endpoints and the installer steps; none: no update check.
    std::optional<update::UpdateOptions> update;
};

// The library folders under the program directory, in search order, each once:
// DLLs, the program directory itself, libs, libtorrent (each when it exists).
std::vector<std::string> dll_search_folders(const std::string& program_dir);

// PATH with `folders` in front of `previous` (none when PATH was unset).
// An empty previous value leaves a trailing separator on Windows; on POSIX,
// where an empty entry means the working directory, it is left off.
std::string extended_path(const std::vector<std::string>& folders, const std::optional<std::string>& previous,
                          char separator);

// Adds the folders to the library loader's search and puts them in front of PATH.
void add_dll_search_folders(const std::string& program_dir);

// The box text of a failure that reached `main`: "程序启动失败:\n", the
// failure's text, "\n\n" and the diagnostic report.
std::string startup_failure_text(const std::string& what, const std::string& report);

// The diagnostic report of the exception being handled: its type, its text
// and the stage in which it arose.
std::string diagnostic_report(const std::string& stage);

// `main`: writes its two log stages around building the window, runs it, and
// turns any failure into the "程序错误" box. Returns the exit status: 0 after a
// normal close, 1 after the box.
int run_main(AppServices services, const WindowFactory& make_window, const BoxFunction& error_box);

// The whole start-up sequence from the first step to the end of `main`.
// Returns the exit status; the caller ends the process with it at once.
int run_program(int argc, char** argv, StartupHooks hooks);

// The shipped program's hooks.
StartupHooks program_hooks();                                                 // window_factory.cpp
void show_error_box(const std::string& title, const std::string& text);      // error_box.cpp
WindowFactory program_window_factory();                                       // window_factory.cpp
std::unique_ptr<HttpDownloadEngine> make_program_http_engine(const std::string& download_dir);  // http_engine_factory.cpp

}  // namespace sorvane
