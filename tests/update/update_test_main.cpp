// Test entry for the update tests: one QApplication on the offscreen platform,
// whose one screen is wider than high, so that a placement that mixed up the
// screen's width and height shows.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") {
        setenv("QT_QPA_PLATFORM", "offscreen:configfile=" SORVANE_WIDE_SCREEN, 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
