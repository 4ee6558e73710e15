// The engine module as the program loads it: by its full path, through its
// one exported factory. This binary does not link the BitTorrent library.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "core/torrent_module.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

// Loads the engine's shared library by path, resolves its factory symbol and gets a table of entry
// points. The engine is then created and used through that table and the BitTorrentEngine
// interface alone. The steps depend on each other, so an ASSERT guards each pointer before the
// next step uses it. The engine is kept on loopback with discovery switched off and empty tracker
// lists.
TEST(ModuleLoad, FactoryMakesAWorkingEngine) {
    std::string error;
    void* module = platform::load_library(SORVANE_TORRENT_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto factory = reinterpret_cast<SorvaneTorrentModuleFn>(platform::library_symbol(module, kTorrentModuleSymbol));
    ASSERT_NE(factory, nullptr);
    const TorrentModuleApi* api = factory();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->abi_version, kTorrentModuleAbi);
    // 1536 / 1024 = 1.5, shown with two decimals, while a speed of zero is printed without any.
    EXPECT_EQ(api->format_size(1536), "1.50 KB");
    EXPECT_EQ(api->format_speed(0), "0 B/s");

    // Nothing but the factory is exported.
    EXPECT_EQ(::dlsym(module, "_ZN7sorvane11format_sizeEd"), nullptr);
    EXPECT_EQ(::dlsym(module, "_ZN7sorvane12console_lineERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);

    ScratchDir dir("bt-module");
    TorrentEngineOptions options;
    options.program_dir = (dir / "program").string();
    options.listen_interfaces = "127.0.0.1:0";
    options.enable_dht = options.enable_lsd = options.enable_upnp = options.enable_natpmp = false;
    options.dht_bootstrap_nodes = std::vector<std::string>{};
    options.public_trackers = std::vector<std::string>{};
    std::unique_ptr<BitTorrentEngine> engine = api->create((dir / "dl").string(), options);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->has_port_check());
    EXPECT_EQ(engine->auto_seeding_duration(), -1);
    // 50 * 1024 * 1024 bytes per second, in force with no limit set by the test.
    EXPECT_EQ(engine->download_rate_limit(), 52428800);
    const auto id = engine->add_magnet_link("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(id, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(engine->get_all_downloads().size(), 1u);
    EXPECT_EQ(engine->add_magnet("bogus", std::nullopt).outcome, MagnetAddOutcome::failed);
    engine->stop_monitoring();
    // The destructor's code lives in the module, which therefore must stay loaded until this has
    // run.
    engine.reset();
}

}  // namespace
}  // namespace sorvane::test
