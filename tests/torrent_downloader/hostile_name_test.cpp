// Torrents whose metadata names paths outside the download folder ("..",
// absolute paths), added from magnet links whose shown name climbs too: a
// peer on 127.0.0.1 seeds each, and the engine writes, shows and deletes only
// inside its folder. The library makes every path of the metadata a plain
// path below the folder (metadata named ".." it refuses outright); the
// engine takes the paths and the name from there.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPiece = 16384;

// The metadata of one file of `data`: a single-file torrent named `name`
// when `path` is empty, else a torrent `name` holding the file at `path`.
std::vector<char> hostile_torrent(const std::string& name, const std::vector<std::string>& path,
                                  const std::string& data) {
    std::string pieces;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        const auto h = lt::hasher(data.data() + at, static_cast<int>(std::min<std::size_t>(kPiece, data.size() - at))).final();
        pieces.append(h.data(), h.size());
    }
    lt::entry info;
    info["name"] = name;
    info["piece length"] = kPiece;
    info["pieces"] = pieces;
    if (path.empty()) {
        info["length"] = static_cast<std::int64_t>(data.size());
    } else {
        lt::entry file;
        file["length"] = static_cast<std::int64_t>(data.size());
        lt::entry::list_type elements;
        for (const auto& p : path) elements.emplace_back(p);
        file["path"] = elements;
        info["files"] = lt::entry::list_type{file};
    }
    lt::entry torrent;
    torrent["info"] = info;
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), torrent);
    return encoded;
}

// Every regular file under `folder`, relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).generic_string());
    }
    return out;
}

TEST(HostileTorrentNames, StayInsideTheDownloadFolder) {
    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> path;
    } cases[] = {
        {"a name that climbs", "../escaped.bin", {}},
        {"an absolute name", "/tmp/sorvane-escaped.bin", {}},
        {"a file path that climbs", "top", {"..", "..", "escaped.bin"}},
        {"a top folder that climbs", "../../top", {"inner.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir root("hostile-torrent");
        // The folders the engine works in lie two levels down, so a climb of
        // one or two would land in the scratch folder and show there.
        const fs::path downloads = root / "a" / "b" / "downloads", seed = root / "seed";
        const fs::path program = root / "program";
        fs::create_directories(downloads);
        fs::create_directories(seed);
        fs::create_directories(program);
        const std::string data(3 * kPiece + 123, 'h');
        const auto ti = std::make_shared<lt::torrent_info>(hostile_torrent(c.name, c.path, data), lt::from_span);

        // The seeder keeps its copy where its library puts the file.
        const fs::path seeded = seed / ti->files().file_path(0);
        fs::create_directories(seeded.parent_path());
        write_file(seeded, data);
        lt::session seeder{lt::session_params(loopback_session_settings())};
        seeder.add_torrent(seeding_params(ti, seed));
        ASSERT_TRUE(eventually([&] { return seeder.listen_port() != 0; }, 10s));
        std::ostringstream hash;
        hash << ti->info_hashes().v1;

        TorrentDownloader engine(downloads.string(), loopback_torrent_options(program));
        const auto added = engine.add_magnet(
            "magnet:?xt=urn:btih:" + hash.str() + "&dn=..%2F..%2Fdn-escaped.bin&x.pe=127.0.0.1:" +
                std::to_string(seeder.listen_port()),
            std::nullopt);
        ASSERT_EQ(added.outcome, MagnetAddOutcome::added) << added.error;
        const Json done = status_when(engine, *added.id, state_is("seeding"), 30s);
        ASSERT_EQ(js_text(done, "status"), "seeding") << done.dump();

        // The file is inside the download folder, and nowhere else.
        const auto inside = files_under(downloads);
        ASSERT_EQ(inside.size(), 1u);
        EXPECT_EQ(read_file(downloads / inside[0]), data);
        const std::string name = js_text(done, "name");
        EXPECT_FALSE(name.empty());
        // One plain name: no folder separator, and not a name of the folder itself or its parent.
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_FALSE(fs::exists("/tmp/sorvane-escaped.bin"));
        for (const fs::path& outside : {root / "a", root / "a" / "b"}) {
            for (const auto& e : fs::directory_iterator(outside)) {
                EXPECT_TRUE(e.is_directory()) << e.path();
            }
        }
        // Removed with its files: the download folder is left empty and stays.
        EXPECT_TRUE(engine.remove_download(*added.id, true));
        EXPECT_TRUE(eventually([&] { return files_under(downloads).empty(); }, 10s)) << inside[0];
        EXPECT_TRUE(fs::is_directory(downloads));
    }
}

}  // namespace
}  // namespace sorvane::test
