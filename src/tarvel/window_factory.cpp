/*
 * Fills the start-up hooks with the error box, the engine factory, the update options and a window
 * factory that moves the services into a MainWindow, whose run() forwards to the GUI it holds.
 */
#include "tarvel/bootstrap.h"
#include "tarvel/gui/main_window.h"

namespace sorvane {

namespace {

// The program's main window as `main` runs it.
class MainWindow final : public ProgramWindow {
public:
    explicit MainWindow(AppServices services) : gui_(std::move(services)) {}
    void run() override { gui_.run(); }

private:
    SimpleTorrentDownloaderGUI gui_;
};

}  // namespace

WindowFactory program_window_factory() {
    return [](AppServices services) -> std::unique_ptr<ProgramWindow> {
        return std::make_unique<MainWindow>(std::move(services));
    };
}

StartupHooks program_hooks() {
    StartupHooks hooks;
    hooks.error_box = show_error_box;
    // Stores the factory, not a window; the window is built when make_window is called.
    hooks.make_window = program_window_factory();
    hooks.make_http_engine = make_program_http_engine;
    hooks.update = update::builtin_update_options();
    return hooks;
}

}  // namespace sorvane
