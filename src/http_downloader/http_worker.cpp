// The per-task worker and the one-connection transfer.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "http_downloader/content_range.h"
#include "http_downloader/file_io.h"
#include "http_downloader/http_downloader.h"

namespace sorvane {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// The body length a whole-file answer announces; 0 when it announces none
// or something that is not a byte count.
std::int64_t announced_length(const net::Response& res) {
    const auto cl = res.header("Content-Length");
    if (!cl) return 0;
    const std::string v = trim(*cl);
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(v);
}

constexpr int kRenameAttempts = 5;
constexpr auto kRenamePause = std::chrono::milliseconds(200);

void mark_paused(HTTPTask& task) { task.status = "paused"; }

// The temporary file is there, forced to disk, and as long as it must be: a
// download that ended short never counts as finished.
void check_temp_file(const std::filesystem::path& temp_path, std::int64_t expected_size) {
    const std::int64_t size = http_io::file_size_or_missing(temp_path);
    if (size < 0) throw std::runtime_error("临时文件不存在: " + path_to_utf8(temp_path));
    http_io::sync_existing(temp_path);
    if (expected_size > 0 && size != expected_size) {
        throw std::runtime_error("下载不完整: 文件有 " + std::to_string(size) + " 字节，应为 " +
                                 std::to_string(expected_size) + " 字节");
    }
}

// Gives the temporary file the final name, trying again for a while: the
// final name may be held open by another program for a moment. False when
// the run was stopped before it could; throws when every attempt failed.
bool move_to_final(const std::filesystem::path& temp_path, const std::filesystem::path& final_path, StopEvent& stop) {
    std::string rename_error;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (attempt > 0 && stop.wait_for(kRenamePause)) break;
        // Only the temporary file itself takes the final name, never a link placed at its name.
        if (http_io::move_file(temp_path, final_path, &rename_error)) return true;
    }
    if (stop.is_set()) return false;
    throw std::runtime_error("无法移动到最终文件: " + rename_error);
}

}  // namespace

bool HTTPDownloader::pass_rate_limit(std::size_t bytes, std::int64_t limit, StopEvent& stop,
                                     const std::atomic<bool>* abandoned) {
    const auto stopped = [&] { return stop.is_set() || (abandoned && abandoned->load()); };
    const auto until = Clock::now() + download_limiter_.reserve(bytes, limit);
    // Waited in short steps, so that a stop ends the wait within 50 ms.
    for (auto now = Clock::now(); now < until && !stopped(); now = Clock::now()) {
        stop.wait_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return !stopped();
}

void HTTPDownloader::download_worker(const std::string& download_id, std::uint64_t run) {
    const std::optional<RunContext> start = begin_run(download_id, run);
    if (!start) return;
    const RunContext& ctx = *start;

    // An older run of this task may still be ending; its files are its own
    // until it has.
    std::unique_lock<std::mutex> files(*ctx.files_gate);

    try {
        run_to_end(ctx);
    } catch (const std::exception& e) {
        end_run(ctx, [&](HTTPTask& task) {
            // A run stopped by pause ends paused, whatever its last read did.
            if (ctx.stop_event && ctx.stop_event->is_set()) {
                task.status = "paused";
            } else {
                task.status = "error";
                task.error = e.what();
            }
        });
    }
}

std::optional<HTTPDownloader::RunContext> HTTPDownloader::begin_run(const std::string& download_id,
                                                                    std::uint64_t run) {
    std::lock_guard<std::mutex> guard(lock_);
    const HTTPTask* task = find_locked(download_id);
    if (!task || task->run != run) return std::nullopt;
    RunContext ctx;
    ctx.download_id = download_id;
    ctx.run = run;
    ctx.url = task->url;
    ctx.temp_path = path_from_utf8(task->temp_path);
    ctx.total_size = task->total_size;
    ctx.stop_event = task->stop_event;
    ctx.if_range = task->if_range;
    ctx.supports_resume = task->supports_resume;
    ctx.files_gate = task->files_gate;
    return ctx;
}

void HTTPDownloader::run_to_end(const RunContext& ctx) {
    if (ctx.stop_event->is_set()) {
        end_run(ctx, mark_paused);
        return;
    }
    if (!run_is_current(ctx.download_id, ctx.run)) return;

    const std::int64_t expected_size = run_transfer(ctx);

    if (ctx.stop_event->is_set()) {
        end_run(ctx, mark_paused);
        return;
    }
    const std::optional<std::filesystem::path> final_path = final_path_of_run(ctx);
    if (!final_path) return;
    check_temp_file(ctx.temp_path, expected_size);
    if (!run_is_current(ctx.download_id, ctx.run)) return;
    if (!move_to_final(ctx.temp_path, *final_path, *ctx.stop_event)) {
        end_run(ctx, mark_paused);
        return;
    }
    end_run(ctx, [](HTTPTask& task) {
        task.status = "completed";
        task.progress = 100.0;
        task.speed = 0;
    });
}

// The size the temporary file must have at the end: the announced size, or
// what the one-connection GET itself announced.
std::int64_t HTTPDownloader::run_transfer(const RunContext& ctx) {
    if (ctx.total_size > 0 && ctx.supports_resume && ctx.total_size > 2 * CHUNK_SIZE) {
        multi_thread_download(ctx);
        return ctx.total_size;
    }
    return single_thread_download(ctx);
}

std::optional<std::filesystem::path> HTTPDownloader::final_path_of_run(const RunContext& ctx) {
    std::lock_guard<std::mutex> guard(lock_);
    const HTTPTask* task = find_locked(ctx.download_id);
    if (!task || task->run != ctx.run) return std::nullopt;
    return path_from_utf8(task->file_path);
}

void HTTPDownloader::end_run(const RunContext& ctx, const std::function<void(HTTPTask&)>& change) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (HTTPTask* task = find_locked(ctx.download_id); task && task->run == ctx.run) {
            change(*task);
            task_changed_locked(*task);
        }
        generation = stage_tasks_locked();
    }
    write_staged_tasks(generation);
}

// One run of the transfer over one connection: the whole body, or the rest
// of it after what the temporary file holds, into the temporary file.
class HTTPDownloader::SingleTransfer {
public:
    SingleTransfer(HTTPDownloader& engine, const RunContext& ctx)
        : engine_(engine), ctx_(ctx), total_(ctx.total_size) {}

    // Returns the size the temporary file must have at the end (0: unknown).
    std::int64_t run();

private:
    // Reads what the run needs of the task; false when the run no longer owns it.
    bool read_task();
    // Where the body starts: after the bytes of a temporary file the task may
    // continue (asked for with Range and If-Range), else at 0, a temporary
    // file that cannot be continued deleted. True when the file already holds
    // the whole body.
    bool choose_start();
    // The GET; false when it did not run to its end.
    bool fetch_body();
    bool on_headers(const net::Response& res);
    bool on_data(const char* data, std::size_t size);
    // Shows the bytes so far, the percentage and the speed in the task and
    // tells the task's progress callback; returns the speed.
    double report_progress(double now);
    // After the whole body: the file flushed and closed, its length checked.
    void finish_body();

    HTTPDownloader& engine_;
    const RunContext& ctx_;
    bool supports_resume_ = false;
    std::string if_range_;
    net::HeaderList extra_;
    std::int64_t start_pos_ = 0;
    bool sent_range_ = false;

    http_io::OutFile out_;
    std::int64_t downloaded_ = 0;
    double last_update_time_ = 0;
    std::int64_t last_downloaded_ = 0;
    // The body's size as this GET announced it (0: not announced). A probe
    // may have announced another size; the body's own answer is what counts.
    std::int64_t total_;
};

std::int64_t HTTPDownloader::SingleTransfer::run() {
    if (!read_task()) return ctx_.total_size;
    if (choose_start()) return ctx_.total_size;
    if (!fetch_body()) {
        out_.close();
        return total_;
    }
    finish_body();
    return total_;
}

bool HTTPDownloader::SingleTransfer::read_task() {
    std::lock_guard<std::mutex> guard(engine_.lock_);
    const HTTPTask* task = engine_.find_locked(ctx_.download_id);
    if (!task || task->run != ctx_.run) return false;
    supports_resume_ = task->supports_resume;
    if_range_ = task->if_range;
    return true;
}

bool HTTPDownloader::SingleTransfer::choose_start() {
    const std::int64_t existing = http_io::file_size_or_missing(ctx_.temp_path);
    if (existing >= 0 && supports_resume_) {
        start_pos_ = existing;
        if (start_pos_ > 0 && ctx_.total_size > 0) {
            extra_.push_back({"Range", "bytes=" + std::to_string(start_pos_) + "-"});
            // The rest of the version the file holds, or else the whole file.
            if (!if_range_.empty()) extra_.push_back({"If-Range", if_range_});
        } else {
            start_pos_ = 0;
        }
    } else if (existing >= 0) {
        std::error_code ec;
        std::filesystem::remove(ctx_.temp_path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw std::system_error(ec, "无法删除临时文件 " + path_to_utf8(ctx_.temp_path));
        }
    }
    if (ctx_.total_size > 0 && start_pos_ >= ctx_.total_size) {
        // The temporary file already holds the whole body (a run paused after
        // its last byte): nothing is left to ask for. A longer file cannot be
        // this body and is fetched anew.
        if (start_pos_ == ctx_.total_size) return true;
        start_pos_ = 0;
        extra_.clear();
    }
    sent_range_ = !extra_.empty();
    return false;
}

bool HTTPDownloader::SingleTransfer::fetch_body() {
    net::Request req = engine_.make_request(ctx_.url, extra_, engine_.options_.read_timeout);
    if (ctx_.total_size > 0) req.expected_body_bytes = ctx_.total_size - start_pos_;
    const StopEventPtr stop = ctx_.stop_event;
    req.should_stop = [stop] { return stop->is_set(); };
    net::Response res;
    const net::Outcome outcome = net::perform(
        req, res, [this](const net::Response& r) { return on_headers(r); },
        [this](const char* data, std::size_t size) { return on_data(data, size); });
    return outcome == net::Outcome::complete;
}

bool HTTPDownloader::SingleTransfer::on_headers(const net::Response& res) {
    net::raise_for_status(res);
    if (sent_range_) {
        if (res.status != 206) {
            start_pos_ = 0;
        } else {
            const auto cr = res.header("Content-Range");
            if (!cr || !content_range_matches(*cr, start_pos_, ctx_.total_size - 1, ctx_.total_size)) {
                throw std::runtime_error("服务器返回的 Content-Range 与请求不符: " + cr.value_or("(无)"));
            }
        }
    }
    if (start_pos_ == 0) {
        // A whole body: its size, and its validator for the next resume.
        total_ = announced_length(res);
        const std::string validator = range_validator(res);
        if (total_ != ctx_.total_size || validator != if_range_) {
            std::lock_guard<std::mutex> guard(engine_.lock_);
            if (HTTPTask* task = engine_.find_locked(ctx_.download_id); task && task->run == ctx_.run) {
                task->total_size = total_;
                task->if_range = validator;
                engine_.task_changed_locked(*task);
            }
        }
    }
    // A body of known length needs a buffer no larger than itself.
    out_.expect_bytes(total_ > 0 ? std::max<std::int64_t>(0, total_ - start_pos_) : -1);
    out_.open(ctx_.temp_path, start_pos_ > 0);
    downloaded_ = start_pos_;
    last_update_time_ = seconds_now();
    last_downloaded_ = downloaded_;
    return true;
}

bool HTTPDownloader::SingleTransfer::on_data(const char* data, std::size_t size) {
    StopEvent& stop = *ctx_.stop_event;
    for (std::size_t off = 0; off < size;) {
        const std::int64_t rate = engine_.download_rate_limit_.load();
        const std::size_t piece = std::min(RateLimiter::piece_size(rate, BUFFER_SIZE), size - off);
        // A run that is no longer current has had its stop event set.
        if (stop.is_set()) return false;
        if (!engine_.pass_rate_limit(piece, rate, stop)) return false;
        out_.write(data + off, piece);
        off += piece;
        downloaded_ += static_cast<std::int64_t>(piece);
        const double current_time = seconds_now();
        if (current_time - last_update_time_ < 0.5) continue;

        const double speed = report_progress(current_time);
        const std::int64_t limit = engine_.download_rate_limit_.load();
        if (limit > 0 && speed > static_cast<double>(limit)) stop.wait_for(std::chrono::milliseconds(100));
    }
    return true;
}

double HTTPDownloader::SingleTransfer::report_progress(double now) {
    const double speed = static_cast<double>(downloaded_ - last_downloaded_) / (now - last_update_time_);
    Json progress = 0;
    if (total_ > 0) progress = static_cast<double>(downloaded_) / static_cast<double>(total_) * 100.0;
    ProgressCallback callback;
    {
        std::lock_guard<std::mutex> guard(engine_.lock_);
        if (HTTPTask* task = engine_.find_locked(ctx_.download_id); task && task->run == ctx_.run) {
            task->downloaded_size = downloaded_;
            task->progress = progress;
            task->speed = speed;
            callback = task->progress_callback;
            engine_.task_changed_locked(*task);
        }
    }
    // Called without the engine's lock, so it may ask the engine for status.
    if (callback) callback(ctx_.download_id, progress.get<double>(), speed);
    last_update_time_ = now;
    last_downloaded_ = downloaded_;
    return speed;
}

void HTTPDownloader::SingleTransfer::finish_body() {
    if (!out_.is_open()) throw std::runtime_error("没有收到响应");
    // The worker forces the file to disk before it takes the final name.
    out_.flush_and_close();
    if (total_ > 0 && downloaded_ != total_) {
        throw std::runtime_error("下载不完整: 收到 " + std::to_string(downloaded_) + " 字节，应为 " +
                                 std::to_string(total_) + " 字节");
    }
    if (total_ <= 0 && ctx_.total_size > 0) {
        // A probe announced a size that the body, which announced none, did
        // not keep: the task's size is what arrived.
        std::lock_guard<std::mutex> guard(engine_.lock_);
        if (HTTPTask* task = engine_.find_locked(ctx_.download_id); task && task->run == ctx_.run) {
            task->total_size = downloaded_;
            engine_.task_changed_locked(*task);
        }
    }
}

std::int64_t HTTPDownloader::single_thread_download(const RunContext& ctx) {
    SingleTransfer transfer(*this, ctx);
    return transfer.run();
}

}  // namespace sorvane
