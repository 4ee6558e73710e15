#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "core/json_file.h"
#include "http_fixture.h"
#include "support/deep_json.h"

namespace sorvane::test {
namespace {

// A failed read is recorded without stopping the test, as a fatal assertion is not possible in a
// function that returns a value. The caller's own comparison then runs on whatever j holds.
Json read_tasks_file(const EngineFixture& f) {
    Json j;
    EXPECT_TRUE(read_json_file(f.program / ".http_tasks.json", j));
    return j;
}

// Builds an entry whose paths agree with each other: "a.bin" gives the final file a.bin and the
// temporary file .a.bin.part in the same folder. The sizes agree too, 400 of 1000 being 40
// percent. Tests spoil single fields from here, and those that really resume the task replace the
// url.
Json entry(const std::filesystem::path& folder, const std::string& name, const std::string& status,
           const std::string& id = "http_1_1") {
    return Json{{"download_id", id},
                {"url", "http://127.0.0.1:9/" + name},
                {"filename", name},
                {"save_path", folder.string()},
                {"file_path", (folder / name).string()},
                {"temp_path", (folder / ("." + name + ".part")).string()},
                {"total_size", 1000},
                {"downloaded_size", 400},
                {"status", status},
                {"progress", 40.0},
                {"supports_resume", true}};
}

TEST(HttpTaskFile, SavedEntriesHaveElevenKeysAndRoundTrip) {
    EngineFixture f;
    FileServer s;
    s.add("/one.bin", make_data(1000));
    s.add("/two.bin", make_data(100000));
    s.file("/two.bin").bytes_per_second = 1;
    const std::string done = f.engine->add_download(s.url("/one.bin"));
    ASSERT_EQ(f.wait_end(done), "completed");
    const std::string live = f.engine->add_download(s.url("/two.bin"));
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(f.downloads / ".two.bin.part"); }));
    ASSERT_TRUE(f.engine->pause_download(live));
    ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 3s));

    const Json saved = read_tasks_file(f);
    ASSERT_TRUE(saved.is_array());
    ASSERT_EQ(saved.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = saved[0].begin(); it != saved[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"download_id", "url", "filename", "save_path", "file_path", "temp_path",
                                              "total_size", "downloaded_size", "status", "progress",
                                              "supports_resume"}));
    EXPECT_EQ(saved[0]["status"], "completed");
    EXPECT_EQ(saved[1]["status"], "paused");
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".http_tasks.json"));

    // A restart: the first engine ends (its paused run may still be saving),
    // then a second engine over the same folders restores the paused task only.
    f.engine.reset();
    HTTPDownloader again(f.downloads.string(), fast_options(f.program));
    testing::internal::CaptureStdout();
    const Json loaded = again.load_tasks();
    EXPECT_EQ(again.restore_tasks(loaded), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[恢复] 已恢复HTTP任务: two.bin (" + live + ")"), std::string::npos) << out;
    EXPECT_NE(out.find("[恢复] 共恢复 1 个HTTP任务"), std::string::npos);
    const Json st = again.get_download_status(live);
    EXPECT_EQ(st["status"], "paused");
    EXPECT_EQ(st["speed"], 0);
    EXPECT_EQ(st["filename"], "two.bin");
    // Restoring writes nothing: the file still holds the completed entry.
    EXPECT_EQ(read_tasks_file(f).size(), 2u);
    again.save_tasks();
    EXPECT_EQ(read_tasks_file(f).size(), 1u);
}

// Of the ten entries four come back: the failed one, the one caught downloading, the one without
// an id and the one with range files only. The completed task, the missing temporary file, the
// repeated id, the empty url, the empty temp_path and the plain number are left out. One bad entry
// must not stop those after it.
TEST(HttpTaskFile, RestoreRules) {
    EngineFixture f;
    const auto& d = f.downloads;
    for (const char* name : {"err.bin", "dl.bin", "done.bin", "dup.bin", "noid.bin"}) {
        write_file(d / ("." + std::string(name) + ".part"), "data");
    }
    // A multi-connection task paused before its merge: only range files.
    write_file(d / ".ranges.bin.part.2", "data");
    // Without a saved id the engine has to make one up, so the test can check no more than its
    // "http_" prefix.
    Json noid = entry(d, "noid.bin", "paused");
    noid.erase("download_id");
    Json tasks = Json::array({
        entry(d, "err.bin", "error", "http_1_1"),
        entry(d, "dl.bin", "downloading", "http_1_2"),
        entry(d, "done.bin", "completed", "http_1_3"),
        entry(d, "gone.bin", "paused", "http_1_4"),
        entry(d, "dup.bin", "paused", "http_1_1"),
        Json{{"download_id", "http_1_5"}, {"url", ""}, {"temp_path", "x"}},
        Json{{"download_id", "http_1_6"}, {"url", "http://127.0.0.1:9/a"}, {"temp_path", ""}},
        42,
        noid,
        entry(d, "ranges.bin", "paused", "http_1_7"),
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(tasks), 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[恢复] 跳过HTTP任务（临时文件不存在）: gone.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("[恢复] 恢复HTTP任务失败: "), std::string::npos) << out;
    EXPECT_NE(out.find("[恢复] 共恢复 4 个HTTP任务"), std::string::npos) << out;

    const DownloadTable all = f.engine->get_all_downloads();
    // The table keeps the order of the array, which puts the entry with the generated id third.
    const std::vector<std::string> ids = all.keys();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "http_1_1");
    EXPECT_EQ(ids[1], "http_1_2");
    EXPECT_EQ(ids[3], "http_1_7");
    EXPECT_EQ(ids[2].rfind("http_", 0), 0u);
    // Whatever status was saved, a restored task is paused. The 400 bytes come from the entry, not
    // from the temporary file, which holds just the four bytes of "data".
    for (const auto& [id, st] : all) {
        EXPECT_EQ(st["status"], "paused");
        EXPECT_EQ(st["downloaded_size"], 400);
        EXPECT_EQ(st["progress"], 40.0);
    }
    // Two entries claimed this id. The first one keeps it, and the later dup.bin does not
    // overwrite it.
    EXPECT_EQ((*all.find("http_1_1"))["filename"], "err.bin");
}

// The taken-name rule may lengthen a name that the 200-character cut made:
// such a name is the engine's own and its task comes back after a restart.
TEST(HttpTaskFile, NameLengthenedByTheTakenNameRuleIsRestored) {
    EngineFixture f;
    // 196 letters plus "_1.zip" make 202 characters, two more than the cut allows. Without the
    // "_1" the name would be exactly 200.
    const std::string name = std::string(196, 'a') + "_1.zip";
    write_file(f.downloads / ("." + name + ".part"), "data");
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(Json::array({entry(f.downloads, name, "paused")})), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[恢复] 恢复HTTP任务失败: "), std::string::npos) << out;
    EXPECT_EQ(f.engine->get_download_status("http_1_1")["filename"], name);
}

TEST(HttpTaskFile, LoadReadsOnlyTheProgramDirectory) {
    EngineFixture f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->load_tasks(), Json::array());
    // A download named like the task file in the download folder is data, not tasks.
    write_file(f.downloads / ".http_tasks.json", Json::array({entry(f.downloads, "x.bin", "paused")}).dump());
    EXPECT_EQ(f.engine->load_tasks(), Json::array());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    write_file(f.program / ".http_tasks.json", "{not json");
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->load_tasks(), Json::array());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[错误] HTTP load_tasks 失败: ", 0), 0u);

    // Nested 100,000 levels deep: corrupt like any other broken file.
    write_file(f.program / ".http_tasks.json", "[" + test::deep_json(100000) + "]");
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->load_tasks(), Json::array());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[错误] HTTP load_tasks 失败: JSON 嵌套超过 64 层\n");

    // Entries that are not objects are named by their kind only: a bare URL
    // may carry a password.
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(Json::parse(R"(["http://user:hunter2@127.0.0.1/a.bin", [1], 7])")), 0);
    const std::string kinds = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kinds.find("hunter2"), std::string::npos) << kinds;
    for (const std::string line : {"[恢复] 恢复HTTP任务失败: 任务条目不是对象: 文本\n",
                                   "[恢复] 恢复HTTP任务失败: 任务条目不是对象: 数组\n",
                                   "[恢复] 恢复HTTP任务失败: 任务条目不是对象: 数字\n"}) {
        EXPECT_NE(kinds.find(line), std::string::npos) << kinds;
    }

    write_file(f.program / ".http_tasks.json", R"({"a": 1})");
    const Json obj = f.engine->load_tasks();
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(obj), 0);
    testing::internal::GetCapturedStdout();

    // Saving an empty table writes an empty array over the broken file.
    f.engine->save_tasks();
    EXPECT_EQ(read_tasks_file(f), Json::array());
}

TEST(HttpTaskFile, HostileEntriesCannotReachFilesOutsideTheirFolder) {
    EngineFixture f;
    const std::filesystem::path outside = f.root / "outside";
    std::filesystem::create_directories(outside);
    // Both temporary files exist, so the entries redirected and temp_elsewhere cannot be turned
    // down merely because their partial data is missing; the paths themselves must be the reason.
    write_file(outside / "victim.txt", "precious");
    write_file(outside / ".victim.txt.part", "x");
    write_file(f.downloads / ".ok.bin.part", "x");

    // Each entry breaks one rule: a name that climbs out of the folder, a final path elsewhere, a
    // temporary path elsewhere, and a name that Windows reserves for a device.
    Json traversal = entry(f.downloads, "../outside/victim.txt", "paused", "http_2_1");
    Json redirected = entry(f.downloads, "ok.bin", "paused", "http_2_2");
    redirected["file_path"] = (outside / "victim.txt").string();
    Json temp_elsewhere = entry(f.downloads, "ok.bin", "paused", "http_2_3");
    temp_elsewhere["temp_path"] = (outside / ".victim.txt.part").string();
    Json device = entry(f.downloads, "CON", "paused", "http_2_4");
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(Json::array({traversal, redirected, temp_elsewhere, device})), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Four line breaks for four entries: every refusal is reported, none silently.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;

    // Nothing a remove or resume could touch: the table is empty and the files stay.
    EXPECT_TRUE(f.engine->get_all_downloads().empty());
    // Had the redirected entry been accepted, this call would have been told to delete victim.txt,
    // since its file_path points there.
    EXPECT_FALSE(f.engine->remove_download("http_2_2", true));
    EXPECT_FALSE(f.engine->resume_download("http_2_2"));
    EXPECT_EQ(read_file(outside / "victim.txt"), "precious");
    EXPECT_TRUE(std::filesystem::exists(outside / ".victim.txt.part"));
}

// An edited task file cannot make two tasks share one file: the second entry
// naming the same file is refused, so no two runs ever write it at once.
TEST(HttpTaskFile, EntriesThatShareAFileRestoreOnce) {
    EngineFixture f;
    write_file(f.downloads / ".shared.bin.part", "x");
    // The ids differ, so the rule against repeated ids does not apply here; the second entry can
    // be refused only for its files.
    const Json tasks = Json::array({entry(f.downloads, "shared.bin", "paused", "http_3_1"),
                                    entry(f.downloads, "shared.bin", "paused", "http_3_2")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.engine->restore_tasks(tasks), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[恢复] 恢复HTTP任务失败: "), std::string::npos) << out;
    const auto all = f.engine->get_all_downloads();
    ASSERT_EQ(all.size(), 1u);
    // The entry that comes first in the array wins.
    EXPECT_EQ(all.begin()->first, "http_3_1");
}

TEST(HttpTaskFile, RemoveDeletesOnlyTheTasksOwnFiles) {
    EngineFixture f;
    const auto& d = f.downloads;
    write_file(d / ".keep.bin.part", "x");
    write_file(d / "keep.bin", "final");
    // The range files are numbered 0 and 3 with a gap between them. A cleanup that counted upwards
    // and stopped at the first missing number would leave the last one behind.
    write_file(d / ".keep.bin.part.0", "r0");
    write_file(d / ".keep.bin.part.3", "r3");
    write_file(d / "neighbour.bin", "other");
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.engine->restore_tasks(Json::array({entry(d, "keep.bin", "paused", "http_3_1")})), 1);
    testing::internal::GetCapturedStdout();
    // With false only the task goes. Its files stay, which also allows the same entry to be
    // restored again below.
    EXPECT_TRUE(f.engine->remove_download("http_3_1", false));
    EXPECT_TRUE(std::filesystem::exists(d / ".keep.bin.part"));

    // Works a second time because the removal has released both the id and the file names.
    ASSERT_EQ(f.engine->restore_tasks(Json::array({entry(d, "keep.bin", "paused", "http_3_1")})), 1);
    EXPECT_TRUE(f.engine->remove_download("http_3_1", true));
    for (const char* gone : {".keep.bin.part", "keep.bin", ".keep.bin.part.0", ".keep.bin.part.3"}) {
        EXPECT_FALSE(std::filesystem::exists(d / gone)) << gone;
    }
    EXPECT_TRUE(std::filesystem::exists(d / "neighbour.bin"));
    // The removal has also been saved: the task would otherwise return at the next start.
    EXPECT_EQ(read_tasks_file(f), Json::array());
}

// After a removal with files, every path the engine was asked to delete and
// could not is reported; here folders stand where the final file and a range
// file are expected (a delete that fails the way a locked file does).
TEST(HttpTaskFile, RemoveReportsTheFilesLeftOnDisk) {
    EngineFixture f;
    const auto& d = f.downloads;
    write_file(d / ".stuck.bin.part", "x");
    write_file(d / ".stuck.bin.part.0", "r0");
    std::filesystem::create_directories(d / "stuck.bin");
    std::filesystem::create_directories(d / ".stuck.bin.part.2");
    // A folder with something in it cannot be removed by a plain delete, so these two paths are
    // certain to fail.
    write_file(d / "stuck.bin" / "inside", "not a file of the task");
    write_file(d / ".stuck.bin.part.2" / "inside", "not a file of the task");
    write_file(d / ".fine.bin.part", "x");
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.engine->restore_tasks(Json::array({entry(d, "stuck.bin", "paused", "http_3_1"),
                                                   entry(d, "fine.bin", "paused", "http_3_2")})),
              2);
    testing::internal::GetCapturedStdout();

    const RemoveReport stuck = f.engine->remove_download_and_report("http_3_1", true);
    EXPECT_TRUE(stuck.removed);
    // The report lists the final file before the range file and uses full paths. The temporary
    // file and range file 0 must still be gone, so one failed delete does not end the cleanup.
    EXPECT_EQ(stuck.left_on_disk,
              (std::vector<std::string>{(d / "stuck.bin").string(), (d / ".stuck.bin.part.2").string()}));
    EXPECT_FALSE(std::filesystem::exists(d / ".stuck.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(d / ".stuck.bin.part.0"));

    const RemoveReport fine = f.engine->remove_download_and_report("http_3_2", true);
    EXPECT_TRUE(fine.removed);
    EXPECT_TRUE(fine.left_on_disk.empty());
    // For an unknown id the report is empty and says nothing was removed, which a caller can tell
    // apart from a removal that left no files.
    const RemoveReport again = f.engine->remove_download_and_report("http_3_2", true);
    EXPECT_FALSE(again.removed);
    EXPECT_TRUE(again.left_on_disk.empty());
}

TEST(HttpTaskFile, PauseResumeRules) {
    EngineFixture f;
    FileServer s;
    s.add("/c.bin", make_data(1000));
    const std::string id = f.engine->add_download(s.url("/c.bin"));
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_FALSE(f.engine->pause_download(id));   // a finished task stays finished
    EXPECT_FALSE(f.engine->resume_download(id));  // only paused tasks resume
    EXPECT_FALSE(f.engine->pause_download("http_nope"));
    EXPECT_FALSE(f.engine->resume_download("http_nope"));
    EXPECT_FALSE(f.engine->remove_download("http_nope", true));

    // An error task may be paused and resumed: the way to retry.
    s.add("/e.bin", make_data(1000));
    // Ten of 1000 bytes arrive, which puts the task into the error state.
    s.truncate_to = 10;
    const std::string err = f.engine->add_download(s.url("/e.bin"));
    ASSERT_EQ(f.wait_end(err), "error");
    // A failed task cannot be resumed directly; the pause below first moves it to the one state
    // that resume accepts.
    EXPECT_FALSE(f.engine->resume_download(err));
    s.truncate_to = ScriptedResponse::kAll;
    EXPECT_TRUE(f.engine->pause_download(err));
    EXPECT_TRUE(f.engine->resume_download(err));
    ASSERT_EQ(f.wait_end(err), "completed");
    EXPECT_EQ(read_file(f.downloads / "e.bin"), make_data(1000));
}

}  // namespace
}  // namespace sorvane::test

namespace sorvane::test {
namespace {

// A single range file is enough for the task to be restored, but its content is not trusted: the
// download starts over, and the stale file must neither leak into the result nor remain on disk.
TEST(HttpTaskFile, RestoredRangeOnlyTaskResumesFromTheStart) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(3 * 1024 * 1024, 21);
    s.add("/m.bin", data);
    write_file(f.downloads / ".m.bin.part.1", "stale range data");
    Json e = entry(f.downloads, "m.bin", "paused", "http_4_1");
    e["url"] = s.url("/m.bin");
    // The helper's size of 1000 would not fit the 3145728 bytes the server really has.
    e["total_size"] = data.size();
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.engine->restore_tasks(Json::array({e})), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(f.engine->resume_download("http_4_1"));
    ASSERT_EQ(f.wait_end("http_4_1", 20s), "completed");
    EXPECT_TRUE(read_file(f.downloads / "m.bin") == data);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".m.bin.part.1"));
}

TEST(HttpTaskFile, ResumeOfACompleteTemporaryFileFinishesWithoutARequest) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(100000, 22);
    s.add("/whole.bin", data);
    write_file(f.downloads / ".whole.bin.part", data);
    Json e = entry(f.downloads, "whole.bin", "paused", "http_4_2");
    e["url"] = s.url("/whole.bin");
    e["total_size"] = data.size();
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.engine->restore_tasks(Json::array({e})), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(f.engine->resume_download("http_4_2"));
    ASSERT_EQ(f.wait_end("http_4_2"), "completed");
    EXPECT_EQ(read_file(f.downloads / "whole.bin"), data);
    EXPECT_EQ(s.server.request_count(), 0u);
}

#if !defined(_WIN32)  // on Windows the folder's access list applies
// URLs may carry a user's password: the task file is written for its owner
// only, also over a file that an older version left readable by all.
TEST(HttpTaskFile, WrittenForTheOwnerOnly) {
    EngineFixture f;
    for (const bool old_file : {false, true}) {
        SCOPED_TRACE(old_file ? "over a file readable by all" : "a new file");
        if (old_file) {
            write_file(f.program / ".http_tasks.json", "[]");
            ASSERT_EQ(::chmod((f.program / ".http_tasks.json").c_str(), 0644), 0);
        }
        f.engine->save_tasks();
        struct stat st {};
        ASSERT_EQ(::stat((f.program / ".http_tasks.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
#endif

// Adds, pauses, resumes and completions from many threads at once: each
// change waits for its own state on disk, and writes that meet are served by
// one. After the burst the file holds every task's latest state, in table
// order, byte for byte as the whole table written at once would be, with no
// save of the whole table asked for.
TEST(HttpTaskFile, BurstOfChangesLeavesEveryTasksLatestStateInTheFile) {
    EngineFixture f;
    FileServer s;
    constexpr int kAdders = 8, kPerAdder = 4;
    std::vector<std::string> slow_paths;
    for (int i = 0; i < kAdders * kPerAdder; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".bin";
        s.add(path, make_data(i % 4 == 0 ? 60000 : 1000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        if (i % 4 == 0) {
            s.file(path).bytes_per_second = 20000;
            slow_paths.push_back(path);
        }
    }
    std::mutex ids_lock;
    std::vector<std::string> ids, slow_ids;
    std::vector<std::thread> threads;
    for (int a = 0; a < kAdders; ++a) {
        threads.emplace_back([&, a] {
            for (int k = 0; k < kPerAdder; ++k) {
                const int i = a * kPerAdder + k;
                const std::string id = f.engine->add_download(s.url("/f" + std::to_string(i) + ".bin"));
                std::lock_guard<std::mutex> g(ids_lock);
                ids.push_back(id);
                if (i % 4 == 0) slow_ids.push_back(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    threads.clear();
    // The slow tasks are paused and resumed at once while the others complete.
    for (const auto& id : slow_ids) threads.emplace_back([&, id] { f.engine->pause_download(id); });
    for (auto& t : threads) t.join();
    threads.clear();
    for (const auto& p : slow_paths) s.file(p).bytes_per_second = 0;
    for (const auto& id : slow_ids) threads.emplace_back([&, id] { f.engine->resume_download(id); });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) ASSERT_EQ(f.wait_end(id, 20s), "completed") << id;

    Json expected = Json::array();
    for (const auto& [id, st] : f.engine->get_all_downloads()) {
        Json e = Json::object();
        e["download_id"] = id;
        for (const char* key : {"url", "filename", "save_path", "file_path", "temp_path", "total_size",
                                "downloaded_size", "status", "progress", "supports_resume"}) {
            e[key] = st[key];
        }
        expected.push_back(std::move(e));
    }
    ASSERT_EQ(expected.size(), ids.size());
    // A worker writes its task's end after the table shows it: the last
    // writes may still be on their way, but nothing may be lost.
    const std::string want = dump_json(expected);
    poll_until([&] { return read_file(f.program / ".http_tasks.json") == want; }, 5s);
    EXPECT_EQ(read_file(f.program / ".http_tasks.json"), want);
}

TEST(HttpEngineOptionsDefaults, AreTheShippedValues) {
    const HttpEngineOptions o;
    EXPECT_EQ(o.connect_timeout, std::chrono::seconds(HTTPDownloader::CONNECT_TIMEOUT));
    EXPECT_EQ(o.read_timeout, std::chrono::seconds(HTTPDownloader::READ_TIMEOUT));
    EXPECT_EQ(o.retry_delay, std::chrono::seconds(1));
    EXPECT_TRUE(o.program_dir.empty());
    EXPECT_TRUE(o.ca_file.empty());
    EXPECT_FALSE(o.before_merge_step);
    EXPECT_EQ(HTTPDownloader::CONNECT_TIMEOUT, 10);
    EXPECT_EQ(HTTPDownloader::READ_TIMEOUT, 30);
}

}  // namespace
}  // namespace sorvane::test
