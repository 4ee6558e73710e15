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

void HTTPDownloader::multi_thread_download(const RunContext& ctx) {
    const std::int64_t total_size = ctx.total_size;
    const auto split = split_ranges(total_size);
    const int num_threads = static_cast<int>(split.size());
    const std::string temp_text = path_to_utf8(ctx.temp_path);

    std::vector<std::unique_ptr<RangeJob>> ranges;
    for (int i = 0; i < num_threads; ++i) {
        auto r = std::make_unique<RangeJob>();
        r->thread_id = i;
        r->start = split[static_cast<std::size_t>(i)].first;
        r->end = split[static_cast<std::size_t>(i)].second;
        ranges.push_back(std::move(r));
    }

    // Woken when a range job ends, so that the merge starts at once.
    std::mutex ended_lock;
    std::condition_variable ended;
    // Set when the transfer ends early without a stop request (the task left
    // the table or a newer run took it over), so that the range jobs end too.
    std::atomic<bool> abandoned{false};
    const StopEventPtr stop = ctx.stop_event;
    const auto stopped = [&] { return stop->is_set() || abandoned.load(); };

    const auto download_chunk = [&](RangeJob& job) {
        const std::int64_t want = job.end - job.start + 1;
        const std::filesystem::path range_file = http_naming::range_file_path(temp_text, job.thread_id);
        net::HeaderList extra = {{"Range", "bytes=" + std::to_string(job.start) + "-" + std::to_string(job.end)}};
        // A range of the version the other ranges come from, or else the
        // whole file, which fails the attempt.
        if (!ctx.if_range.empty()) extra.push_back({"If-Range", ctx.if_range});
        for (int attempt = 0; attempt < RETRY_TIMES; ++attempt) {
            if (stopped() || !run_is_current(ctx.download_id, ctx.run)) return;
            http_io::OutFile file;
            std::int64_t count = 0;
            try {
                net::Request req = make_request(ctx.url, extra, options_.read_timeout);
                req.expected_body_bytes = want;
                req.should_stop = stopped;
                const auto on_headers = [&](const net::Response& res) {
                    if (res.status != 206) {
                        net::raise_for_status(res);
                        throw std::runtime_error("服务器没有按请求返回分段 (HTTP " + std::to_string(res.status) + ")");
                    }
                    const auto cr = res.header("Content-Range");
                    if (!cr || !content_range_matches(*cr, job.start, job.end, total_size)) {
                        throw std::runtime_error("服务器返回的 Content-Range 与请求不符: " + cr.value_or("(无)"));
                    }
                    file.expect_bytes(want);
                    file.open(range_file, false);
                    job.received.store(0, std::memory_order_relaxed);
                    return true;
                };
                const auto on_data = [&](const char* data, std::size_t size) {
                    for (std::size_t off = 0; off < size;) {
                        const std::int64_t rate = download_rate_limit_.load();
                        const std::size_t piece = std::min(RateLimiter::piece_size(rate, BUFFER_SIZE), size - off);
                        // A run that is no longer current has had its stop event set.
                        if (stopped()) return false;
                        if (count + static_cast<std::int64_t>(piece) > want) {
                            throw std::runtime_error("分段数据超出请求的范围");
                        }
                        // The engine's download limit holds for all connections together.
                        if (!pass_rate_limit(piece, rate, *stop, &abandoned)) return false;
                        file.write(data + off, piece);
                        off += piece;
                        count += static_cast<std::int64_t>(piece);
                        job.received.store(count, std::memory_order_relaxed);
                    }
                    return true;
                };
                net::Response res;
                if (net::perform(req, res, on_headers, on_data) != net::Outcome::complete) return;
                if (count != want) {
                    throw std::runtime_error("分段数据不完整: 收到 " + std::to_string(count) + " 字节，应为 " +
                                             std::to_string(want) + " 字节");
                }
                file.sync_and_close();
                return;
            } catch (const std::exception& e) {
                file.close();
                if (stopped() || !run_is_current(ctx.download_id, ctx.run)) return;
                if (attempt == RETRY_TIMES - 1) {
                    job.error = e.what();
                    job.failed = true;
                    return;
                }
                const auto until = std::chrono::steady_clock::now() + options_.retry_delay;
                while (!stopped() && std::chrono::steady_clock::now() < until) {
                    stop->wait_for(std::chrono::milliseconds(50));
                }
            }
        }
    };

    std::vector<std::thread> pool;
    // Every way out of this function ends the range jobs and waits for them;
    // each of their waits ends within about 0.1 s once they are told to stop.
    struct PoolGuard {
        std::vector<std::thread>& pool;
        std::atomic<bool>& abandoned;
        ~PoolGuard() {
            abandoned = true;
            for (auto& t : pool) {
                if (t.joinable()) t.join();
            }
        }
    } guard{pool, abandoned};
    for (auto& r : ranges) {
        RangeJob* job = r.get();
        pool.emplace_back([&download_chunk, &ended_lock, &ended, job] {
            try {
                download_chunk(*job);
            } catch (const std::exception& e) {
                job->error = e.what();
                job->failed = true;
            }
            {
                std::lock_guard<std::mutex> g(ended_lock);
                job->done = true;
            }
            ended.notify_all();
        });
    }

    double last_update_time = platform::wall_now();
    std::int64_t last_downloaded = 0;
    const auto all_done = [&] {
        return std::all_of(ranges.begin(), ranges.end(), [](const auto& r) { return r->done.load(); });
    };
    while (!all_done()) {
        if (stop->is_set()) return;
        if (!run_is_current(ctx.download_id, ctx.run)) return;
        const double now = platform::wall_now();
        if (now - last_update_time >= 0.5) {
            std::int64_t total_downloaded = 0;
            for (const auto& r : ranges) total_downloaded += r->received.load(std::memory_order_relaxed);
            const double speed = static_cast<double>(total_downloaded - last_downloaded) / (now - last_update_time);
            const double progress = static_cast<double>(total_downloaded) / static_cast<double>(total_size) * 100.0;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (HTTPTask* task = find_locked(ctx.download_id); task && task->run == ctx.run) {
                    task->downloaded_size = total_downloaded;
                    task->progress = progress;
                    task->speed = speed;
                    task_changed_locked(*task);
                }
            }
            last_update_time = now;
            last_downloaded = total_downloaded;
        }
        // A stop is seen at the next pass, within 0.1 s.
        std::unique_lock<std::mutex> g(ended_lock);
        ended.wait_for(g, std::chrono::milliseconds(100), all_done);
    }

    std::vector<std::string> merge_errors;
    for (const auto& r : ranges) {
        if (r->failed) merge_errors.push_back("分段" + std::to_string(r->thread_id) + "失败: " + r->error);
    }
    for (auto& t : pool) t.join();

    {
        std::lock_guard<std::mutex> g(lock_);
        const HTTPTask* task = find_locked(ctx.download_id);
        if (!task || task->run != ctx.run) return;
        if (task->status == "paused" || task->status == "error") return;
    }

    // Merge in range order. Range 0 becomes the temporary file by a rename,
    // which leaves the same bytes as copying it and saves a fifth of the copy;
    // the other ranges are then copied in order, each to its place in it.
    // Before each step the merge ends once the run is stopped: after a
    // removal its files are no longer its own to touch.
    const auto proceed = [&](int range) {
        if (options_.before_merge_step) options_.before_merge_step(range);
        return !stopped() && run_is_current(ctx.download_id, ctx.run);
    };
    if (!proceed(0)) return;
    const std::filesystem::path first = http_naming::range_file_path(temp_text, 0);
    // Only a regular file is moved; a link at range 0's name is left to fail the join.
    const bool first_moved =
        http_io::file_size_or_missing(first) >= 0 && http_io::move_file(first, ctx.temp_path, nullptr);
    const int first_part = first_moved ? 1 : 0;
    std::vector<std::filesystem::path> parts;
    for (int i = first_part; i < num_threads; ++i) parts.push_back(http_naming::range_file_path(temp_text, i));
    const bool joined = http_io::join_files(ctx.temp_path, parts, !first_moved, [&](std::size_t k) {
        const int range = first_part + static_cast<int>(k);
        return range == 0 || proceed(range);  // range 0's step was asked for above
    });
    if (!joined) return;

    if (!merge_errors.empty()) {
        std::string text;
        for (std::size_t k = 0; k < merge_errors.size(); ++k) text += (k ? "; " : "") + merge_errors[k];
        throw std::runtime_error(text);
    }
}

}  // namespace sorvane
