// The transfer over 2 to 5 byte-range connections, each into its own range
// file beside the temporary file, joined in range order at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "http_downloader/content_range.h"
#include "http_downloader/file_io.h"
#include "http_downloader/file_naming.h"
#include "http_downloader/http_downloader.h"
#include "platform/app.h"

namespace sorvane {

namespace {

struct RangeJob {
    int thread_id = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Bytes of the current attempt written to the range file; read by the
    // progress loop without a lock (one counter per range, one writer each).
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> done{false};
    std::string error;  // set before `done` when the range failed
    bool failed = false;
};

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> HTTPDownloader::split_ranges(std::int64_t total_size) {
    const std::int64_t num_threads =
        std::min<std::int64_t>(MAX_CONNECTIONS, std::max<std::int64_t>(2, total_size / (2 * CHUNK_SIZE)));
    const std::int64_t chunk_size = total_size / num_threads;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t i = 0; i < num_threads; ++i) {
        const std::int64_t start = i * chunk_size;
        out.emplace_back(start, i == num_threads - 1 ? total_size - 1 : start + chunk_size - 1);
    }
    return out;
}

// One run of the transfer over byte ranges: a range job per connection, each
// on a thread of its own, watched here until all have ended and then merged.
// Every way out ends the range jobs and waits for them; each of their waits
// ends within about 0.1 s once they are told to stop.
class HTTPDownloader::MultiTransfer {
public:
    MultiTransfer(HTTPDownloader& engine, const RunContext& ctx);
    ~MultiTransfer();
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    void run();

private:
    bool stopped() const { return ctx_.stop_event->is_set() || abandoned_.load(); }
    // False once the run is stopped or no longer owns the task.
    bool still_current() const { return !stopped() && engine_.run_is_current(ctx_.download_id, ctx_.run); }
    bool all_done() const {
        return std::all_of(ranges_.begin(), ranges_.end(), [](const auto& r) { return r->done.load(); });
    }

    void start_range_jobs();
    // The thread of one range job: its download, then the word that it ended.
    void range_job(RangeJob& job);
    // Up to RETRY_TIMES attempts, a pause between two; the last one's error
    // is the range's.
    void download_range(RangeJob& job);
    // One attempt: the range's answer into its range file. Throws when it
    // fails; returns when it succeeded or was stopped.
    void range_attempt(RangeJob& job, const net::HeaderList& extra);
    // Writes a piece of the answer's body under the engine's download limit;
    // false when the run was stopped meanwhile.
    bool write_range_data(RangeJob& job, http_io::OutFile& file, std::int64_t& count, const char* data,
                          std::size_t size);
    void pause_before_retry();
    // Shows the ranges' progress in the task every 0.5 s until every range
    // job has ended; false when the run was stopped or lost the task first.
    bool watch_ranges();
    // The task's size so far, percentage and speed since `last_time`.
    std::int64_t report_progress(double now, double last_time, std::int64_t last_downloaded);
    std::vector<std::string> range_errors() const;
    // True while the run owns the task and the task is neither paused nor failed.
    bool task_awaits_merge();
    // Asks the merge step hook, then whether the run may still touch its files.
    bool proceed_to_merge_step(int range);
    // False when the merge ended early.
    bool merge_ranges();

    HTTPDownloader& engine_;
    const RunContext& ctx_;
    const std::string temp_text_;
    std::vector<std::unique_ptr<RangeJob>> ranges_;
    // Woken when a range job ends, so that the merge starts at once.
    std::mutex ended_lock_;
    std::condition_variable ended_;
    // Set when the transfer ends early without a stop request (the task left
    // the table or a newer run took it over), so that the range jobs end too.
    std::atomic<bool> abandoned_{false};
    std::vector<std::thread> pool_;
};

HTTPDownloader::MultiTransfer::MultiTransfer(HTTPDownloader& engine, const RunContext& ctx)
    : engine_(engine), ctx_(ctx), temp_text_(path_to_utf8(ctx.temp_path)) {
    const auto split = split_ranges(ctx.total_size);
    for (std::size_t i = 0; i < split.size(); ++i) {
        auto r = std::make_unique<RangeJob>();
        r->thread_id = static_cast<int>(i);
        r->start = split[i].first;
        r->end = split[i].second;
        ranges_.push_back(std::move(r));
    }
}

HTTPDownloader::MultiTransfer::~MultiTransfer() {
    abandoned_ = true;
    for (auto& t : pool_) {
        if (t.joinable()) t.join();
    }
}

void HTTPDownloader::MultiTransfer::run() {
    start_range_jobs();
    if (!watch_ranges()) return;
    const std::vector<std::string> merge_errors = range_errors();
    for (auto& t : pool_) t.join();
    if (!task_awaits_merge()) return;
    if (!merge_ranges()) return;
    if (!merge_errors.empty()) {
        std::string text;
        for (std::size_t k = 0; k < merge_errors.size(); ++k) text += (k ? "; " : "") + merge_errors[k];
        throw std::runtime_error(text);
    }
}

void HTTPDownloader::MultiTransfer::start_range_jobs() {
    for (auto& r : ranges_) {
        RangeJob* job = r.get();
        pool_.emplace_back([this, job] { range_job(*job); });
    }
}

void HTTPDownloader::MultiTransfer::range_job(RangeJob& job) {
    try {
        download_range(job);
    } catch (const std::exception& e) {
        job.error = e.what();
        job.failed = true;
    }
    {
        std::lock_guard<std::mutex> g(ended_lock_);
        job.done = true;
    }
    ended_.notify_all();
}

void HTTPDownloader::MultiTransfer::download_range(RangeJob& job) {
    net::HeaderList extra = {{"Range", "bytes=" + std::to_string(job.start) + "-" + std::to_string(job.end)}};
    // A range of the version the other ranges come from, or else the
    // whole file, which fails the attempt.
    if (!ctx_.if_range.empty()) extra.push_back({"If-Range", ctx_.if_range});
    for (int attempt = 0; attempt < RETRY_TIMES; ++attempt) {
        if (!still_current()) return;
        try {
            range_attempt(job, extra);
            return;
        } catch (const std::exception& e) {
            if (!still_current()) return;
            if (attempt == RETRY_TIMES - 1) {
                job.error = e.what();
                job.failed = true;
                return;
            }
            pause_before_retry();
        }
    }
}

void HTTPDownloader::MultiTransfer::range_attempt(RangeJob& job, const net::HeaderList& extra) {
    const std::int64_t want = job.end - job.start + 1;
    const std::filesystem::path range_file = http_naming::range_file_path(temp_text_, job.thread_id);
    // Closed with what it holds when the attempt fails.
    http_io::OutFile file;
    std::int64_t count = 0;
    net::Request req = engine_.make_request(ctx_.url, extra, engine_.options_.read_timeout);
    req.expected_body_bytes = want;
    req.should_stop = [this] { return stopped(); };
    const auto on_headers = [&](const net::Response& res) {
        if (res.status != 206) {
            net::raise_for_status(res);
            throw std::runtime_error("服务器没有按请求返回分段 (HTTP " + std::to_string(res.status) + ")");
        }
        const auto cr = res.header("Content-Range");
        if (!cr || !content_range_matches(*cr, job.start, job.end, ctx_.total_size)) {
            throw std::runtime_error("服务器返回的 Content-Range 与请求不符: " + cr.value_or("(无)"));
        }
        file.expect_bytes(want);
        file.open(range_file, false);
        job.received.store(0, std::memory_order_relaxed);
        return true;
    };
    const auto on_data = [&](const char* data, std::size_t size) {
        return write_range_data(job, file, count, data, size);
    };
    net::Response res;
    if (net::perform(req, res, on_headers, on_data) != net::Outcome::complete) return;
    if (count != want) {
        throw std::runtime_error("分段数据不完整: 收到 " + std::to_string(count) + " 字节，应为 " +
                                 std::to_string(want) + " 字节");
    }
    file.sync_and_close();
}

bool HTTPDownloader::MultiTransfer::write_range_data(RangeJob& job, http_io::OutFile& file, std::int64_t& count,
                                                     const char* data, std::size_t size) {
    const std::int64_t want = job.end - job.start + 1;
    for (std::size_t off = 0; off < size;) {
        const std::int64_t rate = engine_.download_rate_limit_.load();
        const std::size_t piece = std::min(RateLimiter::piece_size(rate, BUFFER_SIZE), size - off);
        // A run that is no longer current has had its stop event set.
        if (stopped()) return false;
        if (count + static_cast<std::int64_t>(piece) > want) {
            throw std::runtime_error("分段数据超出请求的范围");
        }
        // The engine's download limit holds for all connections together.
        if (!engine_.pass_rate_limit(piece, rate, *ctx_.stop_event, &abandoned_)) return false;
        file.write(data + off, piece);
        off += piece;
        count += static_cast<std::int64_t>(piece);
        job.received.store(count, std::memory_order_relaxed);
    }
    return true;
}

void HTTPDownloader::MultiTransfer::pause_before_retry() {
    const auto until = std::chrono::steady_clock::now() + engine_.options_.retry_delay;
    while (!stopped() && std::chrono::steady_clock::now() < until) {
        ctx_.stop_event->wait_for(std::chrono::milliseconds(50));
    }
}

bool HTTPDownloader::MultiTransfer::watch_ranges() {
    double last_update_time = platform::wall_now();
    std::int64_t last_downloaded = 0;
    while (!all_done()) {
        if (ctx_.stop_event->is_set()) return false;
        if (!engine_.run_is_current(ctx_.download_id, ctx_.run)) return false;
        const double now = platform::wall_now();
        if (now - last_update_time >= 0.5) {
            last_downloaded = report_progress(now, last_update_time, last_downloaded);
            last_update_time = now;
        }
        // A stop is seen at the next pass, within 0.1 s.
        std::unique_lock<std::mutex> g(ended_lock_);
        ended_.wait_for(g, std::chrono::milliseconds(100), [this] { return all_done(); });
    }
    return true;
}

std::int64_t HTTPDownloader::MultiTransfer::report_progress(double now, double last_time,
                                                            std::int64_t last_downloaded) {
    std::int64_t total_downloaded = 0;
    for (const auto& r : ranges_) total_downloaded += r->received.load(std::memory_order_relaxed);
    const double speed = static_cast<double>(total_downloaded - last_downloaded) / (now - last_time);
    const double progress = static_cast<double>(total_downloaded) / static_cast<double>(ctx_.total_size) * 100.0;
    std::lock_guard<std::mutex> g(engine_.lock_);
    if (HTTPTask* task = engine_.find_locked(ctx_.download_id); task && task->run == ctx_.run) {
        task->downloaded_size = total_downloaded;
        task->progress = progress;
        task->speed = speed;
        engine_.task_changed_locked(*task);
    }
    return total_downloaded;
}

std::vector<std::string> HTTPDownloader::MultiTransfer::range_errors() const {
    std::vector<std::string> errors;
    for (const auto& r : ranges_) {
        if (r->failed) errors.push_back("分段" + std::to_string(r->thread_id) + "失败: " + r->error);
    }
    return errors;
}

bool HTTPDownloader::MultiTransfer::task_awaits_merge() {
    std::lock_guard<std::mutex> g(engine_.lock_);
    const HTTPTask* task = engine_.find_locked(ctx_.download_id);
    if (!task || task->run != ctx_.run) return false;
    return task->status != "paused" && task->status != "error";
}

// Before each step the merge ends once the run is stopped: after a removal
// its files are no longer its own to touch.
bool HTTPDownloader::MultiTransfer::proceed_to_merge_step(int range) {
    if (engine_.options_.before_merge_step) engine_.options_.before_merge_step(range);
    return still_current();
}

// Merge in range order. Range 0 becomes the temporary file by a rename,
// which leaves the same bytes as copying it and saves a fifth of the copy;
// the other ranges are then copied in order, each to its place in it.
bool HTTPDownloader::MultiTransfer::merge_ranges() {
    if (!proceed_to_merge_step(0)) return false;
    const std::filesystem::path first = http_naming::range_file_path(temp_text_, 0);
    // Only a regular file is moved; a link at range 0's name is left to fail the join.
    const bool first_moved =
        http_io::file_size_or_missing(first) >= 0 && http_io::move_file(first, ctx_.temp_path, nullptr);
    const int first_part = first_moved ? 1 : 0;
    std::vector<std::filesystem::path> parts;
    for (int i = first_part; i < static_cast<int>(ranges_.size()); ++i) {
        parts.push_back(http_naming::range_file_path(temp_text_, i));
    }
    return http_io::join_files(ctx_.temp_path, parts, !first_moved, [&](std::size_t k) {
        const int range = first_part + static_cast<int>(k);
        return range == 0 || proceed_to_merge_step(range);  // range 0's step was asked for above
    });
}

void HTTPDownloader::multi_thread_download(const RunContext& ctx) {
    MultiTransfer transfer(*this, ctx);
    transfer.run();
}

}  // namespace sorvane
