// Test entry for the window tests: one QApplication on the offscreen platform.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "tarvel/gui/translations.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As the program does: the toolkit's own buttons read in Chinese.
    sorvane::install_toolkit_translations("");
    return RUN_ALL_TESTS();
}
