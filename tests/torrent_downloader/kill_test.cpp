// A program killed while it downloads a torrent (no destructor, no last
// save): the next start restores the task from the task file, keeps the
// pieces that reached the disk and completes the same file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "support/child_process.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TorrentKilled, TheNextStartRestoresTheTaskKeepsItsPiecesAndCompletes) {
    ScratchDir root("tkilled");
    const fs::path program = root / "program", downloads = root / "downloads";
    fs::create_directories(program);
    constexpr std::uint64_t kSize = 8 * 1024 * 1024;
    LoopbackSeeder seeder(root / "seed", kSize);
    seeder.throttle_upload(1024 * 1024);

    ChildProcess child(SORVANE_TORRENT_KILL_CHILD,
                       {program.string(), downloads.string(), seeder.magnet(), (root / "id").string()});
    ASSERT_TRUE(child.started());
    const std::string id = text_when_written(root / "id", 30s);
    ASSERT_EQ(id, seeder.info_hash());

    // Killed once more than a third, but not all, has been sent.
    const bool part_sent = eventually([&] { return seeder.uploaded() >= static_cast<std::int64_t>(kSize / 3); }, 30s);
    child.kill();
    ASSERT_TRUE(part_sent);
    const std::int64_t sent_before = seeder.uploaded();
    ASSERT_LT(sent_before, static_cast<std::int64_t>(kSize));
    seeder.unthrottle();

    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program));
    ASSERT_EQ(engine.restore_tasks(engine.pending_tasks()), 1);
    const Json done = status_when(engine, id, state_is("seeding"), 60s);
    ASSERT_EQ(js_text(done, "status"), "seeding") << done.dump();
    EXPECT_TRUE(same_content(downloads / seeder.name(), seeder.file()));
    // What had reached the disk was kept: the rest, not the whole, was sent again.
    EXPECT_LT(seeder.uploaded() - sent_before, static_cast<std::int64_t>(kSize) - static_cast<std::int64_t>(kSize / 8))
        << "sent before the kill " << sent_before << ", after " << seeder.uploaded() - sent_before;
}

}  // namespace
}  // namespace sorvane::test
