#pragma once

// Small engines for the window tests where a state must be steered: what an
// add answers, an add that blocks, a status table or query that fails.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine.h"

namespace sorvane::test {

// A gate a fake engine call waits at until the test opens it.
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot miss the wake-up between its test of
    // the flag and its sleep. The gate never closes again: later waits pass at once.
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    // The predicate covers wake-ups without cause and a gate opened before the call.
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What a fake engine's pause, resume and remove answer, and the calls made.
struct ControlScript {
    // Guards the members below, separately from the engine state's mutex. Tests go through set,
    // made and left, which take it.
    std::mutex mutex;
    bool answer = true;
    std::string throw_text;                 // the calls throw this when not empty
    std::vector<std::string> left_on_disk;  // remove reports these as left
    std::vector<std::string> calls;         // "pause id", "resume id", "remove id 0|1"

    // Notes the call before it throws or answers, so refused and failed calls appear in the list
    // too.
    bool call(const std::string& what) {
        std::lock_guard<std::mutex> l(mutex);
        calls.push_back(what);
        if (!throw_text.empty()) throw std::runtime_error(throw_text);
        return answer;
    }
    // Returns a copy, which later calls from other threads cannot change.
    std::vector<std::string> made() {
        std::lock_guard<std::mutex> l(mutex);
        return calls;
    }
    // Replaces all three values at once: set(true) also clears an earlier exception text and the
    // list of files left.
    void set(bool a, std::string thrown = "", std::vector<std::string> left = {}) {
        std::lock_guard<std::mutex> l(mutex);
        answer = a;
        throw_text = std::move(thrown);
        left_on_disk = std::move(left);
    }
    std::vector<std::string> left() {
        std::lock_guard<std::mutex> l(mutex);
        return left_on_disk;
    }
};

// The fakes' status queries, pause, resume, remove and limits, over a
// FakeEngineState.
#define SORVANE_FAKE_COMMON(state)                                                                 \
    DownloadStatus get_download_status(const std::string& id) override {                           \
        std::lock_guard<std::mutex> l(state->mutex);                                               \
        if (id == state->status_fails_for) throw std::runtime_error("status failed");              \
        if (auto* r = state->table.find(id)) return *r;                                            \
        return Json{{"error", "下载不存在"}};                                                      \
    }                                                                                              \
    DownloadTable get_all_downloads() override {                                                   \
        if (state->fail_status) throw std::runtime_error("status failed");                         \
        std::lock_guard<std::mutex> l(state->mutex);                                               \
        return state->table;                                                                       \
    }                                                                                              \
    bool set_speed_limit(std::int64_t d, std::int64_t u) override {                                \
        state->limit_down = d;                                                                     \
        state->limit_up = u;                                                                       \
        return true;                                                                               \
    }                                                                                              \
    bool pause_download(const std::string& id) override { return state->control.call("pause " + id); }   \
    bool resume_download(const std::string& id) override { return state->control.call("resume " + id); } \
    bool remove_download(const std::string& id, bool files) override {                             \
        if (!state->control.call("remove " + id + (files ? " 1" : " 0"))) return false;            \
        std::lock_guard<std::mutex> l(state->mutex);                                               \
        return state->table.erase(id);                                                             \
    }                                                                                              \
    RemoveReport remove_download_and_report(const std::string& id, bool files) override {          \
        const bool removed = remove_download(id, files);                                           \
        return RemoveReport{removed, removed && files ? state->control.left() : std::vector<std::string>{}}; \
    }

// What both fake engines share with their test: the scripted control calls,
// the task table, the last add's link and folder, the saves and the limits.
struct FakeEngineState {
    ControlScript control;
    std::mutex mutex;
    DownloadTable table;
    std::atomic<int> save_calls{0};
    std::string last_link;  // the magnet link or the URL
    std::optional<std::string> last_dir;
    std::int64_t limit_down = -1, limit_up = -1;
    std::atomic<bool> fail_status{false};  // get_all_downloads throws
    std::string status_fails_for;          // get_download_status of this id throws (under mutex)

    // What the last add was given; the add runs on a worker thread.
    std::string link() {
        std::lock_guard<std::mutex> l(mutex);
        return last_link;
    }
    std::optional<std::string> dir() {
        std::lock_guard<std::mutex> l(mutex);
        return last_dir;
    }
    // Lets a test tell a new add of the same link from the one before. The folder of the last add
    // is kept.
    void forget_link() {
        std::lock_guard<std::mutex> l(mutex);
        last_link.clear();
    }
};

// Shared between a test and the BitTorrent engine the window built.
struct FakeTorrentState : FakeEngineState {
    MagnetAddResult next_add{std::string("0123456789abcdef0123456789abcdef01234567"), MagnetAddOutcome::added, ""};
    bool throw_on_add = false;
    Gate* add_gate = nullptr;  // add_magnet waits here when set
    std::atomic<int> stop_calls{0};
    std::atomic<int> save_failure{0};  // save_tasks: 1 throws a std exception, 2 anything else
    Json settings = Json::object();
    Json pending = Json::array();
    std::string download_dir;
};

class FakeTorrentEngine : public BitTorrentEngine {
public:
    // Shares the state, so a test can still read it after the window has destroyed the engine.
    explicit FakeTorrentEngine(std::shared_ptr<FakeTorrentState> s) : s_(std::move(s)) {}

    MagnetAddResult add_magnet(const std::string& link, const std::optional<std::string>& dir) override {
        if (s_->add_gate) s_->add_gate->wait();
        std::lock_guard<std::mutex> l(s_->mutex);
        s_->last_link = link;
        s_->last_dir = dir;
        if (s_->throw_on_add) throw std::runtime_error("boom");
        if (s_->next_add.id) s_->table.set(*s_->next_add.id, Json{{"status", "downloading_metadata"}, {"name", "未知"}});
        return s_->next_add;
    }
    SORVANE_FAKE_COMMON(s_)
    void save_tasks() override {
        ++s_->save_calls;
        if (s_->save_failure == 1) throw std::runtime_error("disk full");
        if (s_->save_failure == 2) throw 42;
    }
    Json load_tasks() override { return Json::array(); }
    int restore_tasks(const Json& tasks) override { return static_cast<int>(tasks.size()); }
    Json load_settings() override { return s_->settings; }
    void save_settings() override {}
    bool set_seeding_config(int) override { return true; }
    bool save_private_trackers(const std::optional<Json>&) override { return true; }
    bool has_port_check() const override { return false; }
    Json check_port_status() override { return Json::object(); }
    void stop_monitoring() override { ++s_->stop_calls; }
    Json pending_tasks() const override { return s_->pending; }
    void set_pending_tasks(const Json& t) override { s_->pending = t; }
    std::string download_dir() const override { return s_->download_dir; }
    void set_download_dir(const std::string& f) override { s_->download_dir = f; }
    std::vector<std::string> download_ids() const override {
        std::lock_guard<std::mutex> l(s_->mutex);
        return s_->table.keys();
    }
    Json private_trackers() const override { return Json::array(); }
    void set_private_trackers(const Json&) override {}
    int auto_seeding_duration() const override { return -1; }
    void set_auto_seeding_duration(int) override {}
    std::int64_t download_rate_limit() const override { return s_->limit_down * 1024; }
    std::int64_t upload_rate_limit() const override { return s_->limit_up * 1024; }

private:
    std::shared_ptr<FakeTorrentState> s_;
};

// Shared between a test and the HTTP engine the window built.
struct FakeHttpState : FakeEngineState {
    std::string throw_text;  // add_download throws this when not empty
};

class FakeHttpEngine : public HttpDownloadEngine {
public:
    explicit FakeHttpEngine(std::shared_ptr<FakeHttpState> s) : s_(std::move(s)) {}

    std::string add_download(const std::string& url, const std::optional<std::string>&,
                             const std::optional<std::string>& save_dir, ProgressCallback) override {
        std::lock_guard<std::mutex> l(s_->mutex);
        s_->last_link = url;
        s_->last_dir = save_dir;
        if (!s_->throw_text.empty()) throw std::runtime_error(s_->throw_text);
        const std::string id = "http_1_" + std::to_string(s_->table.size());
        s_->table.set(id, Json{{"id", id}, {"url", url}, {"filename", "file.bin"}, {"status", "downloading"}});
        return id;
    }
    SORVANE_FAKE_COMMON(s_)
    void save_tasks() override { ++s_->save_calls; }
    Json load_tasks() override { return Json::array(); }
    int restore_tasks(const Json&) override { return 0; }

private:
    std::shared_ptr<FakeHttpState> s_;
};

}  // namespace sorvane::test
