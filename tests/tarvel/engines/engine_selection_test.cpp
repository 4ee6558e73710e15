/*
 * Checks what select_torrent_engine hands out for a program folder without a module, with a file
 * that is no library, and with a library that loads but offers no usable engine. The first two
 * must end in the simulation and share expect_simulation for their checks; the third must throw.
 * The tests put the file in place before they select.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tarvel/engines/engine_selection.h"

namespace sorvane {
namespace {

using test::ScratchDir;

// An ASSERT in here ends only this helper, so a caller's later checks still run. 1048576 is 1024 *
// 1024, hence "1.0 MB".
void expect_simulation(const EngineSelection& s, const ScratchDir& program) {
    EXPECT_FALSE(s.torrent_available);
    EXPECT_FALSE(s.load_error.empty());
    ASSERT_NE(s.format_size, nullptr);
    EXPECT_EQ(s.format_size(1048576.0), "1.0 MB");
    EXPECT_EQ(s.format_speed(0), "0 KB/s");
    auto engine = s.make_torrent_engine((program / "dl").string());
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->has_port_check());
    EXPECT_EQ(engine->check_port_status(), Json::object());
}

TEST(EngineSelectionTest, MissingModuleSelectsSimulation) {
    ScratchDir program("select");
    TorrentEngineOptions options;
    options.program_dir = program.str();
    testing::internal::CaptureStdout();
    const EngineSelection s = select_torrent_engine(program.str(), options);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("使用模拟引擎"), std::string::npos);
    expect_simulation(s, program);
}

TEST(EngineSelectionTest, CorruptModuleSelectsSimulation) {
    ScratchDir program("select");
    // The literal is split because the hex escape would otherwise take the E as another digit. 31
    // is one byte plus the 30 characters of the text.
    test::write_file(program / kTorrentModuleFile, std::string("\x7f" "ELF garbage that is no library", 31));
    TorrentEngineOptions options;
    options.program_dir = program.str();
    testing::internal::CaptureStdout();
    const EngineSelection s = select_torrent_engine(program.str(), options);
    testing::internal::GetCapturedStdout();
    expect_simulation(s, program);
    // The reason names the module, never an unfilled placeholder.
    EXPECT_FALSE(s.load_error.empty());
    EXPECT_EQ(s.load_error.find("%1"), std::string::npos) << s.load_error;
}

TEST(EngineSelectionTest, ModuleThatLoadsButIsNoEngineIsNotALoadFailure) {
    for (const char* name : {"test_module_without_factory", "test_module_wrong_abi"}) {
        ScratchDir program("select");
        std::filesystem::copy_file(std::filesystem::path(FAKE_MODULE_DIR) / (std::string(name) + FAKE_MODULE_SUFFIX),
                                   program / kTorrentModuleFile);
        // The selection must not fall back here: the module did load, so the caller gets an
        // exception in place of a simulation.
        EXPECT_THROW(select_torrent_engine(program.str()), std::runtime_error) << name;
    }
}

}  // namespace
}  // namespace sorvane
