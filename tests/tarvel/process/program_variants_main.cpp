// Test builds of the program that differ from the shipped one only in the
// update service they reach. Without UPDATE_FROM_ENV: no update check at all,
// for the tests that run the program for its start-up. With it: the service
// of the test (its address and CA from the environment), an installer check
// that accepts and a start that records the installer's path in a file,
// and a user who presses "下载并安装" as soon as the update dialog is shown.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/installer.h"
#include "tarvel/boot_log.h"
#include "tarvel/bootstrap.h"

#if defined(UPDATE_FROM_ENV)
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace
#endif

int main(int argc, char** argv) {
    sorvane::BOOT_T0 = std::chrono::steady_clock::now();
    sorvane::StartupHooks hooks = sorvane::program_hooks();
#if defined(UPDATE_FROM_ENV)
    sorvane::update::UpdateOptions options;
    options.api_base_url = env("SORVANE_TEST_UPDATE_BASE");
    options.probe_site_url = options.api_base_url + "/site";
    options.ca_file = env("SORVANE_TEST_UPDATE_CA");
    options.verify_installer = [](const sorvane::platform::InstallerFile&, std::string*) { return true; };
    options.start_installer = [](const sorvane::platform::InstallerFile& file, std::string*) {
        std::ofstream(env("SORVANE_TEST_START_RECORD")) << file.path();
        return true;
    };
    hooks.update = options;
    auto* presser = new QTimer();
    QObject::connect(presser, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QStringLiteral("update_dialog") || !w->isVisible()) continue;
            auto* button = w->findChild<QPushButton*>(QStringLiteral("download_btn"));
            if (button && button->isEnabled() && button->text() == QStringLiteral("下载并安装")) button->click();
        }
    });
    QTimer::singleShot(0, [presser] { presser->start(50); });
#else
    hooks.update.reset();
#endif
    const int status = sorvane::run_program(argc, argv, hooks);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
