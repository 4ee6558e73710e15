#include "tarvel/bootstrap.h"

#if defined(SORVANE_HAVE_GUI)
#include "tarvel/gui/main_window.h"
#else
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "version/version.h"
#endif

namespace sorvane {

namespace {

#if defined(SORVANE_HAVE_GUI)

class MainWindow final : public ProgramWindow {
public:
    explicit MainWindow(AppServices services) : gui_(std::move(services)) {}
    void run() override { gui_.run(); }

private:
    SimpleTorrentDownloaderGUI gui_;
};

#else

// Stands in for the main window in builds without it: a plain centred window
// that writes the window's start-up stages.
class MainWindow final : public ProgramWindow {
public:
    explicit MainWindow(AppServices services) : services_(std::move(services)) {
        services_.boot_log("Tk 窗口对象创建完成");
        window_.setWindowTitle(QString::fromUtf8("Sorvane下载器 v" APP_VERSION));
        window_.setMinimumSize(880, 560);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(new QLabel(QString::fromUtf8("● 就绪"), &window_));
        services_.boot_log("主界面控件构建完成");
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            window_.setGeometry((area.width() - 880) / 2, (area.height() - 560) / 2, 880, 560);
        }
        window_.show();
        services_.boot_log("主窗口已显示（用户可见）");
        QTimer::singleShot(50, &window_, [this] { services_.boot_log("下载引擎初始化完成"); });
    }
    void run() override { QApplication::exec(); }

private:
    AppServices services_;
    QWidget window_;
};

#endif

}  // namespace

WindowFactory program_window_factory() {
    return [](AppServices services) -> std::unique_ptr<ProgramWindow> {
        return std::make_unique<MainWindow>(std::move(services));
    };
}

StartupHooks program_hooks() {
    StartupHooks hooks;
    hooks.error_box = show_error_box;
    hooks.make_window = program_window_factory();
    hooks.make_http_engine = make_program_http_engine;
    return hooks;
}

}  // namespace sorvane
