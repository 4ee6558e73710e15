#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/paths.h"
#include "http_fixture.h"

namespace sorvane::test {
namespace {

// "http_" + 13 digits (milliseconds since 1970) + "_" + 1 to 4 digits.
bool is_http_id(const std::string& id) {
    auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (id.rfind("http_", 0) != 0) return false;
    const std::string rest = id.substr(5);
    const auto cut = rest.find('_');
    if (cut == std::string::npos) return false;
    const std::string ms = rest.substr(0, cut), n = rest.substr(cut + 1);
    return ms.size() == 13 && digits(ms) && n.size() <= 4 && digits(n);
}

TEST(HttpAddDownload, IdShapeSnapshotKeysAndCompletion) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(50000);
    s.add("/pkg/file.bin", data);
    const std::string id = f.engine->add_download(s.url("/pkg/file.bin"));
    EXPECT_TRUE(is_http_id(id)) << id;
    EXPECT_EQ(f.wait_end(id), "completed");
    EXPECT_EQ(read_file(f.downloads / "file.bin"), data);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".file.bin.part"));

    const Json st = f.engine->get_download_status(id);
    std::vector<std::string> keys;
    for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "filename", "save_path", "file_path", "temp_path",
                                              "total_size", "downloaded_size", "status", "progress", "speed",
                                              "start_time", "supports_resume"}));
    EXPECT_EQ(st["progress"], 100.0);
    EXPECT_EQ(st["speed"], 0);
    EXPECT_EQ(st["total_size"], 50000);
    EXPECT_EQ(st["supports_resume"], true);
    EXPECT_EQ(st["file_path"], (f.downloads / "file.bin").string());
    EXPECT_EQ(st["temp_path"], (f.downloads / ".file.bin.part").string());

    EXPECT_EQ(f.engine->get_download_status("http_0_0"), (Json{{"error", "下载不存在"}}));
    const DownloadTable all = f.engine->get_all_downloads();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(*all.find(id), st);
}

TEST(HttpAddDownload, FolderCreatedNamesTakenAndSanitised) {
    EngineFixture f;
    FileServer s;
    s.add("/setup.exe", make_data(10));
    s.add("/cd", make_data(10));
    const std::filesystem::path folder = f.root / "a" / "b";
    // Existing final files make a name taken; a lone temporary file does not.
    std::filesystem::create_directories(folder);
    write_file(folder / "setup.exe", "old");
    write_file(folder / "setup_1.exe", "old");
    const std::string id = f.engine->add_download(s.url("/setup.exe"), std::nullopt, folder.string());
    const Json st = f.engine->get_download_status(id);
    EXPECT_EQ(st["filename"], "setup_2.exe");
    EXPECT_EQ(st["temp_path"], (folder / ".setup_2.exe.part").string());
    EXPECT_EQ(f.wait_end(id), "completed");

    // A name from the caller passes the sanitiser too.
    const std::string named = f.engine->add_download(s.url("/cd"), std::string("a:b?.txt"));
    EXPECT_EQ(f.engine->get_download_status(named)["filename"], "a_b_.txt");
    EXPECT_TRUE(std::filesystem::is_directory(f.downloads));

    // Hostile server names land directly in the folder.
    const struct {
        const char* disposition;
        const char* name;
    } hostile[] = {
        {"attachment; filename=\"../../x\"", ".._.._x"},
        {"attachment; filename=\"/etc/passwd\"", "_etc_passwd"},
        {"attachment; filename=\"CON.txt\"", "_CON.txt"},
        {"attachment; filename=\"a\x01\x1f b.txt\"", "a__ b.txt"},
        {"attachment; filename=\"..\"", "download_file"},
        {"attachment; filename=\"中文 名.pdf\"", "中文 名.pdf"},
    };
    int n = 0;
    for (const auto& h : hostile) {
        const std::string path = "/h" + std::to_string(n++);
        s.add(path, make_data(20));
        s.file(path).content_disposition = h.disposition;
        const std::string hid = f.engine->add_download(s.url(path));
        const Json hs = f.engine->get_download_status(hid);
        EXPECT_EQ(hs["filename"], h.name);
        EXPECT_EQ(std::filesystem::path(js_text(hs, "file_path")).parent_path(), f.downloads);
        EXPECT_EQ(f.wait_end(hid), "completed") << h.name;
        EXPECT_TRUE(std::filesystem::exists(f.downloads / h.name)) << h.name;
    }
    EXPECT_FALSE(std::filesystem::exists(f.root / "x"));
}

// With the download folder equal to the program folder, a server cannot name
// its file like the program's own files or a task's temporary or range files.
TEST(HttpAddDownload, ServerNamesNeverTakeTheProgramsOwnFileNames) {
    ScratchDir root("own-names");
    HttpEngineOptions o = fast_options(root.path());
    HTTPDownloader engine(root.path().string(), o);
    FileServer s;
    const char* names[] = {".http_tasks.json", ".http_tasks.tmp", ".settings.json", ".tasks.tmp",
                           "private_trackers.json", "kvtn_startup.log", ".small.bin.part", ".f20m.bin.part.0"};
    int n = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = "/own" + std::to_string(n++);
        s.add(path, make_data(3000, static_cast<unsigned>(n)));
        s.file(path).content_disposition = std::string("attachment; filename=\"") + name + "\"";
        const std::string id = engine.add_download(s.url(path));
        EXPECT_EQ(js_text(engine.get_download_status(id), "filename"), std::string("_") + name);
        ASSERT_TRUE(poll_until([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }));
        EXPECT_EQ(read_file(root / (std::string("_") + name)), make_data(3000, static_cast<unsigned>(n)));
    }
    // The task file is still the engine's own: every task is in it.
    const Json saved = Json::parse(read_file(root / ".http_tasks.json"));
    ASSERT_TRUE(saved.is_array());
    EXPECT_EQ(saved.size(), std::size(names));
}

TEST(HttpAddDownload, TwoLiveTasksNeverShareAPath) {
    EngineFixture f;
    FileServer s;
    s.add("/same.bin", make_data(300000));
    s.file("/same.bin").bytes_per_second = 300000;
    const std::string a = f.engine->add_download(s.url("/same.bin"));
    const std::string b = f.engine->add_download(s.url("/same.bin"));
    EXPECT_NE(a, b);
    EXPECT_EQ(f.engine->get_download_status(a)["filename"], "same.bin");
    EXPECT_EQ(f.engine->get_download_status(b)["filename"], "same_1.bin");
    EXPECT_EQ(f.wait_end(a), "completed");
    EXPECT_EQ(f.wait_end(b), "completed");
    EXPECT_EQ(read_file(f.downloads / "same.bin"), read_file(f.downloads / "same_1.bin"));
}

TEST(HttpAddDownload, ConcurrentAddsOfOneUrlGetDistinctIdsAndPaths) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(4000);
    s.add("/c.bin", data);
    constexpr int kAdds = 12;
    std::vector<std::string> ids(kAdds);
    std::vector<std::thread> adders;
    for (int i = 0; i < kAdds; ++i) {
        adders.emplace_back([&, i] { ids[static_cast<std::size_t>(i)] = f.engine->add_download(s.url("/c.bin")); });
    }
    for (auto& t : adders) t.join();
    std::set<std::string> unique_ids(ids.begin(), ids.end());
    EXPECT_EQ(unique_ids.size(), static_cast<std::size_t>(kAdds));
    std::set<std::string> paths;
    for (const auto& id : ids) {
        ASSERT_EQ(f.wait_end(id), "completed");
        const Json st = f.engine->get_download_status(id);
        paths.insert(js_text(st, "file_path"));
        paths.insert(js_text(st, "temp_path"));
        EXPECT_EQ(read_file(js_text(st, "file_path")), data);
    }
    EXPECT_EQ(paths.size(), 2u * kAdds);
}

TEST(HttpAddDownload, UrlsRefusedBeforeAnyRequest) {
    EngineFixture f;
    FileServer s;
    s.add("/a", make_data(10));
    for (const std::string& url : {s.url("/a") + "\n" + s.url("/a"), s.url("/a b"), s.url("/a\x01"),
                                  std::string("ftp://127.0.0.1/a"), std::string("file:///etc/passwd"),
                                  std::string("")}) {
        try {
            f.engine->add_download(url);
            ADD_FAILURE() << url;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("添加下载失败: ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(s.server.request_count(), 0u);
    EXPECT_TRUE(f.engine->get_all_downloads().empty());
}

TEST(HttpAddDownload, DeadUrlStillBecomesATaskThatFails) {
    EngineFixture f;
    int port;
    {
        HttpTestServer gone([](const SeenRequest&) { return ScriptedResponse::text(200); });
        port = gone.port();
    }
    testing::internal::CaptureStdout();
    const std::string id = f.engine->add_download("http://127.0.0.1:" + std::to_string(port) + "/dl/thing.zip");
    const Json st = f.engine->get_download_status(id);
    EXPECT_EQ(st["filename"], "thing.zip");
    EXPECT_EQ(st["total_size"], 0);
    EXPECT_EQ(st["progress"], 0);
    EXPECT_EQ(f.wait_end(id), "error");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(js_text(f.engine->get_download_status(id), "error").empty());
}

// Files that no task of the engine holds (a server's planted temporary file,
// the leftovers of a task removed without its files, a user's file named
// like a range file) make a name taken: the new task gets the next name,
// and the files stay as they were.
TEST(HttpAddDownload, FilesNoTaskHoldsMakeTheNameTaken) {
    const std::string data = make_data(3 * 1024 * 1024, 5);  // above 2 MiB: five range files
    const struct {
        const char* planted;
        const char* url_path;
        const char* want_name;
    } cases[] = {
        {".small.bin.part", "/small.bin", "small_1.bin"},
        {".small.bin.part.3", "/small.bin", "small_1.bin"},
        {".f20m.bin.part.0", "/f20m.bin", "f20m_1.bin"},
        {".f20m.bin.part.4", "/f20m.bin", "f20m_1.bin"},
        {"setup.exe", "/setup.exe", "setup_1.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        EngineFixture f;
        FileServer s;
        s.add(c.url_path, data);
        const std::string planted = "planted by someone else";
        write_file(f.downloads / c.planted, planted);
        const std::string id = f.engine->add_download(s.url(c.url_path));
        EXPECT_EQ(js_text(f.engine->get_download_status(id), "filename"), c.want_name);
        ASSERT_EQ(f.wait_end(id, 20s), "completed");
        EXPECT_TRUE(read_file(f.downloads / c.want_name) == data);
        EXPECT_EQ(read_file(f.downloads / c.planted), planted);
        // Removing the task with its files leaves the planted file alone.
        EXPECT_TRUE(f.engine->remove_download(id, true));
        EXPECT_EQ(read_file(f.downloads / c.planted), planted);
        EXPECT_FALSE(std::filesystem::exists(f.downloads / c.want_name));
    }
}

// Two servers' setup.exe: the first task is paused and removed without its
// files; the second add never continues the first one's partial data.
TEST(HttpAddDownload, LeftoversOfARemovedTaskAreNeverContinued) {
    EngineFixture f;
    FileServer first, second;
    const std::string data1 = make_data(400000, 1), data2 = make_data(400000, 2);
    first.add("/setup.exe", data1);
    first.file("/setup.exe").bytes_per_second = 200000;
    second.add("/setup.exe", data2);
    const std::string a = f.engine->add_download(first.url("/setup.exe"));
    ASSERT_TRUE(poll_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(f.downloads / ".setup.exe.part", ec) > 50000 && !ec;
    }));
    EXPECT_TRUE(f.engine->pause_download(a));
    EXPECT_TRUE(f.engine->remove_download(a, false));
    const std::string leftover = read_file(f.downloads / ".setup.exe.part");
    ASSERT_FALSE(leftover.empty());

    const std::string b = f.engine->add_download(second.url("/setup.exe"));
    EXPECT_EQ(js_text(f.engine->get_download_status(b), "filename"), "setup_1.exe");
    EXPECT_EQ(f.engine->get_download_status(b)["downloaded_size"], 0);
    ASSERT_EQ(f.wait_end(b), "completed");
    EXPECT_TRUE(read_file(f.downloads / "setup_1.exe") == data2);
    EXPECT_EQ(read_file(f.downloads / ".setup.exe.part"), leftover);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "setup.exe"));
}

// A server name the file system cannot hold with its derived names: 82 Han
// characters and ".bin" make 250 bytes, a final name that fits but a
// temporary name (256 bytes) and range names that do not. The name is cut
// to fit, keeping its extension, and so is the taken-name rule's next name.
TEST(HttpAddDownload, LongNamesAreCutToWhatTheFileSystemHolds) {
    std::string han;
    for (int i = 0; i < 82; ++i) han += "\xE6\x96\x87";
    const auto shorter = [&](std::size_t chars) { return han.substr(0, chars * 3); };
    const struct {
        const char* what;
        std::size_t size;
    } cases[] = {{"one connection", 100000}, {"five ranges", 12 * 1024 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineFixture f;
        FileServer s;
        const std::string data = make_data(c.size, 8);
        s.add("/long", data);
        s.file("/long").content_disposition = "attachment; filename=\"" + han + ".bin\"";
        const std::vector<std::string> names = {shorter(81) + ".bin", shorter(80) + "_1.bin"};
        for (const auto& name : names) {
            const std::string id = f.engine->add_download(s.url("/long"));
            EXPECT_EQ(js_text(f.engine->get_download_status(id), "filename"), name);
            ASSERT_EQ(f.wait_end(id, 30s), "completed") << js_text(f.engine->get_download_status(id), "error");
            EXPECT_TRUE(read_file(f.downloads / path_from_utf8(name)) == data);
        }
    }
}

// The URL is kept as the caller passed it, white space at its ends included
// (here an ideographic space, which no check refuses).
TEST(HttpAddDownload, UrlIsStoredAsPassedIn) {
    EngineFixture f;
    FileServer s;
    s.add("/a", make_data(10));
    const std::string url = s.url("/a") + "\xE3\x80\x80";
    const std::string id = f.engine->add_download(url);
    EXPECT_EQ(js_text(f.engine->get_download_status(id), "url"), url);
    f.wait_end(id);
    EXPECT_TRUE(f.engine->remove_download(id, false));
}

TEST(HttpAddDownload, SpeedLimitValues) {
    EngineFixture f;
    EXPECT_TRUE(f.engine->set_speed_limit(100, 20));
    EXPECT_EQ(f.engine->download_rate_limit(), 102400);
    EXPECT_EQ(f.engine->upload_rate_limit(), 20480);
    EXPECT_TRUE(f.engine->set_speed_limit(0, -5));
    EXPECT_EQ(f.engine->download_rate_limit(), 0);
    EXPECT_EQ(f.engine->upload_rate_limit(), 0);
    // KB/s values whose product with 1024 leaves 64 bits saturate instead of wrapping.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(f.engine->set_speed_limit(18014398509481983, kMax));
    EXPECT_EQ(f.engine->download_rate_limit(), kMax);
    EXPECT_EQ(f.engine->upload_rate_limit(), kMax);
    EXPECT_TRUE(f.engine->set_speed_limit(std::numeric_limits<std::int64_t>::min(), -18014398509481983));
    EXPECT_EQ(f.engine->download_rate_limit(), 0);
    EXPECT_EQ(f.engine->upload_rate_limit(), 0);
}

TEST(HttpAddDownload, ConstructorFailsWhenTheFolderCannotBeMade) {
    ScratchDir d("ctor");
    write_file(d / "file", "x");
    EXPECT_THROW(HTTPDownloader((d / "file" / "sub").string(), fast_options(d.path())), std::exception);
}

}  // namespace
}  // namespace sorvane::test
