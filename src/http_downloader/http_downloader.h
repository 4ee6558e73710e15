#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine.h"
#include "core/ordered_table.h"
#include "core/task_file_writer.h"
#include "http_downloader/http_task.h"
#include "http_downloader/rate_limiter.h"
#include "net/http_client.h"

namespace sorvane {

// A folder path from its text, without trailing separators.
std::filesystem::path folder_path(const std::string& text);

// The HTTP engine: probes a URL, names the file, downloads it on a worker
// thread over one connection or over 2 to 5 byte-range connections, pauses,
// resumes and removes tasks cooperatively and keeps them in its task file.
//
// `lock_` is one plain mutex: it guards the task table and every change of a
// task, and is never held across a request, a body read, a wait for a thread,
// a file deletion or a write of the task file. Each task's record in the task
// file and its status copy are rebuilt under `lock_` when that task changes
// (task_changed_locked): a change costs the same whatever the number of
// tasks, and a status call only takes the kept copies under `lock_`. A change
// that the task file must show notes the records' generation under `lock_`
// (stage_tasks_locked) and, after releasing it, waits until the file holds
// that generation or a newer one (write_staged_tasks). The file's text is
// assembled from the kept records outside `lock_`; the writes are serialised
// and never put an older state over a newer one.
class HTTPDownloader : public HttpDownloadEngine {
public:
    static constexpr int MAX_CONNECTIONS = 5;
    static constexpr std::int64_t CHUNK_SIZE = 1048576;
    static constexpr std::size_t BUFFER_SIZE = 8192;
    static constexpr int CONNECT_TIMEOUT = 10;  // seconds; the default of HttpEngineOptions
    static constexpr int READ_TIMEOUT = 30;     // seconds; the default of HttpEngineOptions
    static constexpr int RETRY_TIMES = 3;
    static constexpr const char* USER_AGENT =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Safari/537.36";

    // Creates `download_dir` with its parents; throws the platform's error
    // when that fails.
    explicit HTTPDownloader(const std::string& download_dir = "./downloads", HttpEngineOptions options = {});
    // Stops every transfer and waits for the engine's threads.
    ~HTTPDownloader() override;
    HTTPDownloader(const HTTPDownloader&) = delete;
    HTTPDownloader& operator=(const HTTPDownloader&) = delete;

    // HttpDownloadEngine
    std::string add_download(const std::string& url, const std::optional<std::string>& filename = std::nullopt,
                             const std::optional<std::string>& save_dir = std::nullopt,
                             ProgressCallback progress_callback = {}) override;
    DownloadStatus get_download_status(const std::string& download_id) override;
    DownloadTable get_all_downloads() override;
    bool pause_download(const std::string& download_id) override;
    bool resume_download(const std::string& download_id) override;
    bool remove_download(const std::string& download_id, bool delete_files = false) override;
    // With `delete_files`: the final, temporary and range paths of the task
    // that are still on disk after the deletion.
    RemoveReport remove_download_and_report(const std::string& download_id, bool delete_files) override;
    bool set_speed_limit(std::int64_t download_kb = 0, std::int64_t upload_kb = 0) override;
    void save_tasks() override;
    Json load_tasks() override;
    int restore_tasks(const Json& tasks) override;

    // The probe: never throws; falls back to a name from the URL and size 0.
    HTTPFileInfo get_file_info(const std::string& url, const net::HeaderList& headers = {});
    // Throws only when Content-Length is not a whole number.
    static HTTPFileInfo parse_file_info_response(const std::string& url, const net::Response& response);
    // The answer's validator for If-Range: its ETag unless that is weak, else
    // its Last-Modified; empty when neither is usable (see usable_validator).
    static std::string range_validator(const net::Response& response);
    // A validator from outside (a server's header, the task file) is used
    // only when it is short plain text that a header can carry.
    static bool usable_validator(const std::string& value);
    static std::string sanitize_filename(const std::string& filename);

    std::filesystem::path get_tasks_file() const;
    const std::filesystem::path& download_dir() const { return download_dir_; }
    std::int64_t download_rate_limit() const { return download_rate_limit_.load(); }
    std::int64_t upload_rate_limit() const { return upload_rate_limit_.load(); }

    // The byte ranges (first, last, inclusive) of a multi-connection transfer.
    static std::vector<std::pair<std::int64_t, std::int64_t>> split_ranges(std::int64_t total_size);

    // "http_" + milliseconds since 1970 + "_" + 0..9999 from a hash of the URL.
    static std::string make_download_id(const std::string& url, std::uint64_t salt = 0);

private:
    // What one run of a task's worker works with; read once at its start.
    struct RunContext {
        std::string download_id;
        std::uint64_t run = 0;
        std::string url;
        std::filesystem::path temp_path;
        std::int64_t total_size = 0;
        StopEventPtr stop_event;
        std::string if_range;  // the task's validator at the run's start
        bool supports_resume = false;
        std::shared_ptr<std::mutex> files_gate;  // the task's, held for the whole run
    };

    net::Request make_request(const std::string& url, const net::HeaderList& extra,
                              std::chrono::milliseconds read_timeout) const;

    HTTPTask* find_locked(const std::string& download_id);
    // True while `run` is the current run of the task.
    bool run_is_current_locked(const std::string& download_id, std::uint64_t run);
    // True when a task of the table, an add in progress or a removed task
    // whose worker is still ending holds `path` as its final or temporary path.
    bool path_held_locked(const std::string& path);
    // Every change of the table's membership goes through these two, which
    // keep `task_paths_` in step.
    void store_task_locked(HTTPTask task);
    void erase_task_locked(const std::string& download_id);
    bool run_is_current(const std::string& download_id, std::uint64_t run);
    std::shared_ptr<WorkerHandle> start_worker(const std::string& download_id, std::uint64_t run);
    void retire_threads_locked(std::vector<std::shared_ptr<WorkerHandle>> threads);
    static Json snapshot(const HTTPTask& task);
    // The task's entry in the task file.
    Json saved_record(const HTTPTask& task) const;
    // After any change of what the task's status or its entry in the task
    // file shows: rebuilds both.
    void task_changed_locked(HTTPTask& task);
    // The generation the task file must reach to show the table as it is now.
    std::uint64_t stage_tasks_locked();
    // Called without `lock_`: returns once the task file holds `generation`
    // or a newer one (a failed write is reported on the console).
    void write_staged_tasks(std::uint64_t generation);

    bool resume_probe(const std::string& url, std::int64_t offset, const std::string& if_range);

    // The steps of add_download, each on what the add has chosen so far.
    struct NewTask;
    // A new task id, held in `pending_ids_` until the task is stored.
    std::string reserve_download_id(const std::string& url);
    // The first free name of the add's folder (the name, then numbered
    // names), its final and temporary paths held in `pending_paths_`.
    void reserve_paths(NewTask& add);
    // The bytes of an earlier temporary file of the name that the task
    // continues, when the server still agrees to go on after them; else 0
    // (such a file is then deleted).
    std::int64_t resumable_size(const NewTask& add);
    // Stores the task and frees what the add held; returns the task's run.
    std::uint64_t store_new_task(NewTask& add, ProgressCallback progress_callback);
    // Joins the run's worker to the task, or keeps it with the paths of a
    // task removed meanwhile.
    void register_worker(const NewTask& add, std::uint64_t run, const std::shared_ptr<WorkerHandle>& worker);

    // Waits until `bytes` fit under the engine's download limit, shared by
    // all its transfers; false when the run was stopped (or `abandoned` set)
    // meanwhile, and then the bytes must not be written.
    bool pass_rate_limit(std::size_t bytes, std::int64_t limit, StopEvent& stop,
                         const std::atomic<bool>* abandoned = nullptr);

    void download_worker(const std::string& download_id, std::uint64_t run);
    // The steps of download_worker. The run's context, read under `lock_`;
    // none when the run no longer owns the task.
    std::optional<RunContext> begin_run(const std::string& download_id, std::uint64_t run);
    // The transfer, its checks and the final name; throws what fails the run.
    void run_to_end(const RunContext& ctx);
    // The transfer the task's size calls for; returns the size the temporary
    // file must have at the end (0: unknown).
    std::int64_t run_transfer(const RunContext& ctx);
    // The task's final path, while the run owns the task.
    std::optional<std::filesystem::path> final_path_of_run(const RunContext& ctx);
    // Ends the run: `change` is made to the task while the run owns it, then
    // the task file is written.
    void end_run(const RunContext& ctx, const std::function<void(HTTPTask&)>& change);
    // Returns the size the temporary file must have at the end (0: unknown).
    std::int64_t single_thread_download(const RunContext& ctx);
    void multi_thread_download(const RunContext& ctx);
    // The steps of one run of single_thread_download (http_worker.cpp) and
    // of multi_thread_download (http_multi_transfer.cpp).
    class SingleTransfer;
    class MultiTransfer;

    std::filesystem::path download_dir_;
    HttpEngineOptions options_;
    std::filesystem::path program_dir_;

    std::mutex lock_;
    OrderedTable<HTTPTask> downloads_;
    std::set<std::string> pending_ids_;    // ids drawn by adds that have not stored their task yet
    // Paths held in memory are kept as platform::path_compare_key gives them,
    // so that on Windows two names that differ only in letter case are one.
    std::set<std::string> pending_paths_;  // final and temporary paths those adds hold
    std::unordered_set<std::string> task_paths_;  // final and temporary paths of the table's tasks
    std::vector<std::shared_ptr<WorkerHandle>> retired_;  // workers of removed or resumed runs
    // A removed task's final and temporary paths stay taken until every
    // worker of it has ended: a worker that outlived the removal's wait
    // (a slow merge, a read that has not returned) may still touch its files.
    struct EndingTask {
        std::vector<std::string> paths;
        std::vector<std::shared_ptr<WorkerHandle>> threads;
    };
    std::vector<EndingTask> ending_;
    std::uint64_t next_run_ = 1;

    // The task file's records, one per task of the table in its order; changed
    // under `lock_`, written without it (its own locks come after `lock_`).
    TaskFileWriter tasks_file_;

    net::HeaderList default_headers_;
    std::atomic<std::int64_t> download_rate_limit_{0};
    std::atomic<std::int64_t> upload_rate_limit_{0};
    RateLimiter download_limiter_;
};

}  // namespace sorvane
