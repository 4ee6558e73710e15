// Test builds of the program whose main window fails while it is built.
// Everything else is the shipped program's. The "程序错误" box goes to
// standard error, or, in the build with REAL_ERROR_BOX, is the program's own
// box, read and dismissed by a timer as a user would.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tarvel/boot_log.h"
#include "tarvel/bootstrap.h"

namespace {

void print_box(const char* tag, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "[%s] %s\n%s\n[/box]\n", tag, title.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    sorvane::BOOT_T0 = std::chrono::steady_clock::now();
    sorvane::StartupHooks hooks = sorvane::program_hooks();
    hooks.update.reset();  // never reached, and never sent anywhere
    hooks.make_window = [](sorvane::AppServices services) -> std::unique_ptr<sorvane::ProgramWindow> {
        services.boot_log("Tk 窗口对象创建完成");
        throw std::runtime_error("测试：主界面控件构建失败");
    };
#if defined(REAL_ERROR_BOX)
    hooks.error_box = [](const std::string& title, const std::string& text) {
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            const char* tag = box->textFormat() == Qt::PlainText ? "plain box" : "rich box";
            print_box(tag, box->windowTitle().toStdString(), box->text().toStdString());
            box->accept();
        });
        reader.start(10);
        sorvane::show_error_box(title, text);
    };
#else
    hooks.error_box = [](const std::string& title, const std::string& text) { print_box("box", title, text); };
#endif
    const int status = sorvane::run_program(argc, argv, hooks);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
