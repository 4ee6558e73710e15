#pragma once

// Shared pieces of the HTTP engine tests: a file server on 127.0.0.1 whose
// faults the test scripts, an engine with short time-outs in a scratch
// program folder, and waits on task states.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http_downloader/http_downloader.h"
#include "make_data.h"
#include "support/http_test_server.h"
#include "support/scratch_dir.h"
#include "support/wait.h"

namespace sorvane::test {

using namespace std::chrono_literals;

// Serves named files like a static server; each behaviour can be changed
// while the server runs.
struct FileServer {
    struct File {
        std::string data;
        bool ranges = true;
        // Changed by tests while transfers of the file run.
        std::atomic<std::size_t> bytes_per_second{0};
        std::optional<std::string> content_disposition;
        Validators validators;
        // Called under the lock after each request for the file has been
        // answered: a test changes the file there, between two requests.
        std::function<void(const SeenRequest&, File&)> after_answer;
    };

    std::mutex mutex;
    std::map<std::string, File> files;
    bool refuse_head = false;
    // Requests whose Range starts at the key fail (500) this many more times.
    std::map<std::int64_t, int> fail_range_start;
    // Requests whose Range starts at the key stall after a few bytes.
    std::map<std::int64_t, bool> stall_range_start;
    // Range requests get a 200 with the whole file.
    bool ignore_ranges = false;
    // Range answers carry a Content-Range that starts one byte later.
    bool wrong_content_range = false;
    // Body bytes of every answer cut to this many (connection then closed).
    std::size_t truncate_to = ScriptedResponse::kAll;
    std::atomic<int> max_concurrent{0};
    std::atomic<int> concurrent{0};
    // Called with every request before it is answered, outside the lock:
    // a test holds an answer there until it has done what it must first.
    std::function<void(const SeenRequest&)> before_answer;
    HttpTestServer server;

    FileServer()
        : server([this](const SeenRequest& req) {
              std::function<void(const SeenRequest&)> hold;
              {
                  std::lock_guard<std::mutex> lock(mutex);
                  hold = before_answer;
              }
              if (hold) hold(req);
              return answer(req);
          }) {}

    void set_before_answer(std::function<void(const SeenRequest&)> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        before_answer = std::move(fn);
    }

    void add(const std::string& path, std::string data, bool ranges = true) {
        std::lock_guard<std::mutex> lock(mutex);
        files[path].data = std::move(data);
        files[path].ranges = ranges;
    }
    File& file(const std::string& path) { return files[path]; }
    std::string url(const std::string& path) const { return server.url(path); }

    static std::int64_t range_start(const SeenRequest& req) {
        const auto r = req.header("Range");
        if (!r || r->rfind("bytes=", 0) != 0) return -1;
        return std::stoll(r->substr(6));
    }

    ScriptedResponse answer(const SeenRequest& req) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string path = req.target.substr(0, req.target.find('?'));
        auto it = files.find(path);
        if (it == files.end()) return ScriptedResponse::text(404, "missing");
        if (req.method == "HEAD" && refuse_head) return ScriptedResponse::text(405);
        const std::int64_t start = range_start(req);
        if (start >= 0 && req.method == "GET") {
            auto f = fail_range_start.find(start);
            if (f != fail_range_start.end() && f->second > 0) {
                --f->second;
                return ScriptedResponse::text(500, "injected");
            }
        }
        SeenRequest effective = req;
        if (ignore_ranges) {
            effective.headers.clear();
        }
        ScriptedResponse r = serve_bytes(effective, it->second.data, it->second.ranges, it->second.validators);
        if (wrong_content_range && r.status == 206) {
            for (auto& h : r.headers) {
                if (h.first == "Content-Range") {
                    const auto dash = h.second.find('-');
                    const std::int64_t first = std::stoll(h.second.substr(6, dash - 6));
                    h.second = "bytes " + std::to_string(first + 1) + h.second.substr(dash);
                }
            }
        }
        if (it->second.content_disposition) r.headers.push_back({"Content-Disposition", *it->second.content_disposition});
        r.bytes_per_second = it->second.bytes_per_second;
        if (start >= 0 && stall_range_start.count(start)) r.stall_after = std::min<std::size_t>(r.body.size(), 1000);
        if (truncate_to != ScriptedResponse::kAll && r.body.size() > truncate_to) r.send_bytes = truncate_to;
        if (it->second.after_answer) it->second.after_answer(req, it->second);
        return r;
    }

    // Replaces a file's content and validators while the server runs.
    void change(const std::string& path, std::string data, Validators validators) {
        std::lock_guard<std::mutex> lock(mutex);
        files[path].data = std::move(data);
        files[path].validators = std::move(validators);
    }
    void set_after_answer(const std::string& path, std::function<void(const SeenRequest&, File&)> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        files[path].after_answer = std::move(fn);
    }
};

inline HttpEngineOptions fast_options(const std::filesystem::path& program_dir) {
    HttpEngineOptions o;
    o.connect_timeout = 1s;
    o.read_timeout = 1500ms;
    o.retry_delay = 100ms;
    o.program_dir = program_dir.string();
    return o;
}

// A scratch download folder and program folder with an engine over them.
struct EngineFixture {
    ScratchDir root{"http"};
    std::filesystem::path downloads = root / "downloads";
    std::filesystem::path program = root / "program";
    std::unique_ptr<HTTPDownloader> engine;

    explicit EngineFixture(std::function<void(HttpEngineOptions&)> tweak = {}) {
        std::filesystem::create_directories(program);
        HttpEngineOptions o = fast_options(program);
        if (tweak) tweak(o);
        engine = std::make_unique<HTTPDownloader>(downloads.string(), o);
    }

    std::string status_of(const std::string& id) { return js_text(engine->get_download_status(id), "status"); }

    // Waits until the task's status is `want`; false after `timeout`.
    bool wait_status(const std::string& id, const std::string& want, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (status_of(id) == want) return true;
            std::this_thread::sleep_for(10ms);
        }
        return status_of(id) == want;
    }

    // Waits until the task's status is not "downloading".
    std::string wait_end(const std::string& id, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            const std::string s = status_of(id);
            if (s != "downloading") return s;
            std::this_thread::sleep_for(10ms);
        }
        return status_of(id);
    }
};


}  // namespace sorvane::test
