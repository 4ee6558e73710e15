#include "http_downloader/http_downloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "core/paths.h"
#include "core/rate_limit.h"
#include "core/text.h"
#include "http_downloader/file_io.h"
#include "http_downloader/file_naming.h"
#include "platform/app.h"
#include "platform/platform.h"

namespace sorvane {

namespace {

using Clock = std::chrono::steady_clock;

// The salt changes the starting value, so the same text gives another hash for another salt; salt
// 0 leaves the constant as it is.
std::uint64_t fnv1a(const std::string& text, std::uint64_t salt) {
    std::uint64_t h = 1469598103934665603ull ^ (salt * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Folds the high bits into the low ones, because the caller keeps only the remainder modulo
    // 10000.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// True when the final file, the temporary file or any range file of a name
// exists; an entry of any kind counts, a dangling link too.
bool task_files_exist(const std::filesystem::path& final_path, const std::filesystem::path& temp_path) {
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // taken. The error_code overload keeps a failed lookup from throwing.
    const auto present = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
    };
    if (present(final_path) || present(temp_path)) return true;
    const std::string temp_text = path_to_utf8(temp_path);
    for (int i = 0; i < HTTPDownloader::MAX_CONNECTIONS; ++i) {
        if (present(http_naming::range_file_path(temp_text, i))) return true;
    }
    return false;
}

// Text that two lines pasted as one would carry, or that no URL may hold.
bool has_space_or_control(const std::string& text) {
    // The bytes are read as unsigned: where char is signed, the bytes of UTF-8 text above 0x7F
    // would be negative and pass for control characters.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Only http(s), and no white space or control characters (two pasted lines).
void check_url_to_add(const std::string& url) {
    if (url.empty() || has_space_or_control(url)) {
        throw std::runtime_error("添加下载失败: 链接中含有空白或控制字符");
    }
    if (!net::is_http_url(url)) throw std::runtime_error("添加下载失败: 只支持 http 和 https 链接");
}

}  // namespace

// Strips one empty last component at a time: "a/b/" becomes "a/b", while a bare root such as "/"
// stays, having no relative part. Adding and removing both compare a file's parent_path() with
// this result, and a trailing separator would make equal folders differ.
std::filesystem::path folder_path(const std::string& text) {
    std::filesystem::path p = path_from_utf8(text);
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

HTTPDownloader::HTTPDownloader(const std::string& download_dir, HttpEngineOptions options)
    : download_dir_(folder_path(download_dir)), options_(std::move(options)) {
    std::filesystem::create_directories(download_dir_);
    program_dir_ = path_from_utf8(options_.program_dir.empty() ? platform::exe_dir() : options_.program_dir);
    default_headers_ = {{"User-Agent", USER_AGENT}};
}

// Signals every worker first and joins afterwards, so that they wind down side by side. The
// handles are copied out and joined without lock_, since a worker that needs the lock to finish
// would otherwise never end. Workers hold a raw pointer to this object, so they must be gone
// before its members are.
HTTPDownloader::~HTTPDownloader() {
    std::vector<std::shared_ptr<WorkerHandle>> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [id, task] : downloads_) {
            task.stop_event->set();
            // next_run_ starts at 1, so 0 matches no run number drawn from it and the worker no
            // longer counts as current.
            task.run = 0;
            for (auto& t : task.threads) threads.push_back(t);
        }
        for (auto& t : retired_) threads.push_back(t);
        retired_.clear();
    }
    // Every wait of a run ends within a fraction of a second once its run is stopped.
    for (auto& t : threads) t->join_for(std::chrono::hours(1));
    threads.clear();
}

std::string HTTPDownloader::make_download_id(const std::string& url, std::uint64_t salt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The hash part is not padded, so an id may end in "_7" as well as "_4821". Within one
    // millisecond the same URL and salt give the same id, which is why add_download checks the
    // result and tries further salts.
    return "http_" + std::to_string(ms) + "_" + std::to_string(fnv1a(url, salt) % 10000);
}

net::Request HTTPDownloader::make_request(const std::string& url, const net::HeaderList& extra,
                                          std::chrono::milliseconds read_timeout) const {
    net::Request r;
    r.url = url;
    r.headers = default_headers_;
    for (const auto& h : extra) {
        bool replaced = false;
        for (auto& d : r.headers) {
            if (iequals_ascii(d.first, h.first)) {
                d.second = h.second;
                replaced = true;
            }
        }
        if (!replaced) r.headers.push_back(h);
    }
    r.connect_timeout = options_.connect_timeout;
    r.read_timeout = read_timeout;
    r.ca_file = options_.ca_file;
    return r;
}

HTTPTask* HTTPDownloader::find_locked(const std::string& download_id) { return downloads_.find(download_id); }

// A removed task has no current run, so its worker gets false just as a replaced one does.
bool HTTPDownloader::run_is_current_locked(const std::string& download_id, std::uint64_t run) {
    const HTTPTask* task = downloads_.find(download_id);
    return task && task->run == run;
}

// The answer may be out of date once the lock is released; to act on it together with a change of
// the task, use the _locked form within one locked section.
bool HTTPDownloader::run_is_current(const std::string& download_id, std::uint64_t run) {
    std::lock_guard<std::mutex> guard(lock_);
    return run_is_current_locked(download_id, run);
}

bool HTTPDownloader::path_held_locked(const std::string& path) {
    const std::string key = platform::path_compare_key(path);
    if (pending_paths_.count(key) || task_paths_.count(key)) return true;
    // Removed tasks whose workers have all ended free their paths here.
    std::erase_if(ending_, [](const EndingTask& e) {
        return std::none_of(e.threads.begin(), e.threads.end(), [](const auto& t) { return t && t->is_alive(); });
    });
    for (const auto& e : ending_) {
        if (std::find(e.paths.begin(), e.paths.end(), key) != e.paths.end()) return true;
    }
    return false;
}

void HTTPDownloader::store_task_locked(HTTPTask task) {
    if (const HTTPTask* old = downloads_.find(task.id)) {
        task_paths_.erase(platform::path_compare_key(old->file_path));
        task_paths_.erase(platform::path_compare_key(old->temp_path));
    }
    task_paths_.insert(platform::path_compare_key(task.file_path));
    task_paths_.insert(platform::path_compare_key(task.temp_path));
    std::string id = task.id;
    task_changed_locked(downloads_.set(id, std::move(task)));
}

void HTTPDownloader::erase_task_locked(const std::string& download_id) {
    if (const HTTPTask* task = downloads_.find(download_id)) {
        task_paths_.erase(platform::path_compare_key(task->file_path));
        task_paths_.erase(platform::path_compare_key(task->temp_path));
        downloads_.erase(download_id);
        tasks_file_.drop(download_id);
    }
}

std::shared_ptr<WorkerHandle> HTTPDownloader::start_worker(const std::string& download_id, std::uint64_t run) {
    // The id is captured by value, as the thread may outlive the caller's string. resume_download
    // calls this with lock_ held, so nothing here may take the lock on the calling thread.
    return std::make_shared<WorkerHandle>([this, download_id, run] {
        try {
            download_worker(download_id, run);
        } catch (...) {
            // The worker records its own failures; nothing may leave the thread.
        }
    });
}

void HTTPDownloader::retire_threads_locked(std::vector<std::shared_ptr<WorkerHandle>> threads) {
    // Finished handles are dropped (their join is immediate); running ones are
    // kept until they end or the engine goes away.
    std::vector<std::shared_ptr<WorkerHandle>> keep;
    // Handles in retired_ need no null test, because the loop below lets only non-null ones in.
    for (auto& t : retired_) {
        if (t->is_alive()) keep.push_back(std::move(t));
    }
    for (auto& t : threads) {
        if (t && t->is_alive()) keep.push_back(std::move(t));
    }
    retired_ = std::move(keep);
}

// Builds an independent copy, so callers can read it after the lock is released while the worker
// goes on changing the task.
Json HTTPDownloader::snapshot(const HTTPTask& task) {
    Json j = Json::object();
    j["id"] = task.id;
    j["url"] = task.url;
    j["filename"] = task.filename;
    j["save_path"] = task.save_path;
    j["file_path"] = task.file_path;
    j["temp_path"] = task.temp_path;
    j["total_size"] = task.total_size;
    j["downloaded_size"] = task.downloaded_size;
    j["status"] = task.status;
    j["progress"] = task.progress;
    j["speed"] = task.speed;
    j["start_time"] = task.start_time;
    j["supports_resume"] = task.supports_resume;
    // The key is left out when there is no error, so its presence alone tells that one was
    // recorded.
    if (task.error) j["error"] = *task.error;
    return j;
}

bool HTTPDownloader::set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) {
    // A negative limit, like 0, means no limit; a huge one saturates instead of wrapping.
    download_rate_limit_ = applied_limit(kb_to_bytes(download_kb));
    upload_rate_limit_ = applied_limit(kb_to_bytes(upload_kb));
    return true;
}

DownloadStatus HTTPDownloader::get_download_status(const std::string& download_id) {
    std::shared_ptr<const Json> copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const HTTPTask* task = downloads_.find(download_id)) copy = task->status_copy;
    }
    if (copy) return *copy;
    return Json{{"error", "下载不存在"}};
}

DownloadTable HTTPDownloader::get_all_downloads() {
    // Under the lock only the kept snapshots are taken; they are copied after.
    std::vector<std::pair<std::string, std::shared_ptr<const Json>>> kept;
    {
        std::lock_guard<std::mutex> guard(lock_);
        kept.reserve(downloads_.size());
        for (const auto& [id, task] : downloads_) kept.emplace_back(id, task.status_copy);
    }
    DownloadTable::container items;
    for (auto& [id, copy] : kept) items.emplace_back(std::move(id), *copy);
    kept.clear();
    // The records first, the table's index after them (see assign).
    DownloadTable out;
    out.assign(std::move(items));
    return out;
}

bool HTTPDownloader::resume_probe(const std::string& url, std::int64_t offset, const std::string& if_range) {
    net::HeaderList extra = {{"Range", "bytes=" + std::to_string(offset) + "-"}};
    if (!if_range.empty()) extra.push_back({"If-Range", if_range});
    net::Request req = make_request(url, extra, options_.connect_timeout);
    req.expected_body_bytes = 0;  // only the status is read
    long status = 0;
    try {
        net::Response res;
        net::perform(req, res,
                     [&](const net::Response& r) {
                         status = r.status;
                         return false;  // the body is never read
                     },
                     nullptr);
    } catch (const std::exception&) {
        return false;
    }
    return status == 206;
}

// What an add has chosen for its task before the task is stored.
struct HTTPDownloader::NewTask {
    std::string id;
    std::string url;
    std::filesystem::path folder;
    HTTPFileInfo info;
    std::string name;
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
    // The compare keys of the final and temporary paths while the add holds
    // them in `pending_paths_`.
    std::vector<std::string> held_paths;
    std::int64_t downloaded_size = 0;
};

std::string HTTPDownloader::add_download(const std::string& url_in, const std::optional<std::string>& filename,
                                         const std::optional<std::string>& save_dir,
                                         ProgressCallback progress_callback) {
    // The URL is checked before anything is asked of a server. It is stored
    // as passed in; the window trims what the user typed.
    const std::string& url = url_in;
    check_url_to_add(url);

    NewTask add;
    add.url = url;
    // 1. Id, held until the task is stored so that two adds never share one.
    add.id = reserve_download_id(url);
    struct Release {
        HTTPDownloader* self;
        std::string* id;
        std::vector<std::string>* paths;
        ~Release() {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->pending_ids_.erase(*id);
            for (const auto& p : *paths) self->pending_paths_.erase(p);
        }
    } release{this, &add.id, &add.held_paths};

    // 2. Folder; its failure reaches the caller unchanged.
    add.folder = download_dir_;
    if (save_dir) {
        add.folder = folder_path(*save_dir);
        std::filesystem::create_directories(add.folder);
    }

    try {
        // 3. Probe (never fails).
        add.info = get_file_info(url);
        // 4. Name.
        add.name = sanitize_filename(filename && !filename->empty() ? *filename : add.info.filename);
        // 5, 6. Paths.
        reserve_paths(add);
        // 7. Resume from an existing temporary file when the server still agrees.
        add.downloaded_size = resumable_size(add);
        // 8. Record.
        const std::uint64_t run = store_new_task(add, std::move(progress_callback));
        // 9. Save: the table copied under the lock, the file written without it.
        save_tasks();
        // 10. Worker, started outside the lock.
        auto worker = start_worker(add.id, run);
        // 11. Register.
        register_worker(add, run, worker);
        return add.id;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("添加下载失败: ") + e.what());
    }
}

std::string HTTPDownloader::reserve_download_id(const std::string& url) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string download_id;
    for (std::uint64_t salt = 0;; ++salt) {
        download_id = make_download_id(url, salt);
        if (!downloads_.contains(download_id) && !pending_ids_.count(download_id)) break;
    }
    pending_ids_.insert(download_id);
    return download_id;
}

// A name is taken when a task of this engine (stored or being added) holds
// its final or temporary path, or when its final, temporary or range files
// exist on disk: an add never continues or overwrites a file that no task of
// this engine wrote. The tests of the disk run outside the lock; the chosen
// paths are then reserved under it, after checking that no other add
// reserved them meanwhile.
void HTTPDownloader::reserve_paths(NewTask& add) {
    std::string stem, suffix;
    http_naming::split_stem_suffix(add.name, stem, suffix);
    const std::string first_name = add.name;
    for (int n = 0;; ++n) {
        add.name = n == 0 ? first_name : http_naming::numbered_name(stem, n, suffix);
        add.final_path = add.folder / path_from_utf8(add.name);
        add.temp_path = http_naming::temp_path_for(add.folder, add.name);
        if (task_files_exist(add.final_path, add.temp_path)) continue;
        std::lock_guard<std::mutex> guard(lock_);
        if (path_held_locked(path_to_utf8(add.final_path)) || path_held_locked(path_to_utf8(add.temp_path))) {
            continue;
        }
        add.held_paths = {platform::path_compare_key(path_to_utf8(add.final_path)),
                          platform::path_compare_key(path_to_utf8(add.temp_path))};
        for (const auto& p : add.held_paths) pending_paths_.insert(p);
        break;
    }
    if (add.final_path.parent_path() != add.folder || path_to_utf8(add.final_path.filename()) != add.name) {
        throw std::runtime_error("文件名无效: " + add.name);
    }
}

std::int64_t HTTPDownloader::resumable_size(const NewTask& add) {
    const std::int64_t existing = http_io::file_size_or_missing(add.temp_path);
    if (existing < 0) return 0;
    if (existing > 0 && add.info.supports_resume && !resume_probe(add.url, existing, add.info.validator)) {
        std::error_code ec;
        std::filesystem::remove(add.temp_path, ec);
        if (ec) throw std::system_error(ec, "无法删除临时文件 " + path_to_utf8(add.temp_path));
        return 0;
    }
    return existing;
}

std::uint64_t HTTPDownloader::store_new_task(NewTask& add, ProgressCallback progress_callback) {
    std::lock_guard<std::mutex> guard(lock_);
    HTTPTask task;
    task.id = add.id;
    task.url = add.url;
    task.filename = add.name;
    task.save_path = path_to_utf8(add.folder);
    task.file_path = path_to_utf8(add.final_path);
    task.temp_path = path_to_utf8(add.temp_path);
    task.total_size = add.info.total_size;
    task.downloaded_size = add.downloaded_size;
    task.status = "downloading";
    if (add.info.total_size > 0) {
        task.progress =
            static_cast<double>(add.downloaded_size) / static_cast<double>(add.info.total_size) * 100.0;
    } else {
        task.progress = 0;
    }
    task.speed = 0;
    task.start_time = platform::wall_now();
    task.supports_resume = add.info.supports_resume;
    task.if_range = add.info.validator;
    task.progress_callback = std::move(progress_callback);
    const std::uint64_t run = task.run = next_run_++;
    store_task_locked(std::move(task));
    pending_ids_.erase(add.id);
    for (const auto& p : add.held_paths) pending_paths_.erase(p);
    add.held_paths.clear();
    return run;
}

void HTTPDownloader::register_worker(const NewTask& add, std::uint64_t run,
                                     const std::shared_ptr<WorkerHandle>& worker) {
    std::lock_guard<std::mutex> guard(lock_);
    HTTPTask* task = find_locked(add.id);
    if (task && task->run == run) {
        task->threads.push_back(worker);
        return;
    }
    // Removed before its worker was registered: the worker, too, keeps the
    // removed task's paths taken until it has ended.
    if (!task) {
        ending_.push_back({{platform::path_compare_key(path_to_utf8(add.final_path)),
                            platform::path_compare_key(path_to_utf8(add.temp_path))},
                           {worker}});
    }
    retire_threads_locked({worker});
}

bool HTTPDownloader::pause_download(const std::string& download_id) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        HTTPTask* task = find_locked(download_id);
        if (!task) return false;
        // A finished task stays finished: a later resume would fetch it again.
        if (task->status == "completed") return false;
        task->stop_event->set();
        task->status = "paused";
        task_changed_locked(*task);
        generation = stage_tasks_locked();
    }
    write_staged_tasks(generation);
    return true;
}

bool HTTPDownloader::resume_download(const std::string& download_id) {
    std::vector<std::shared_ptr<WorkerHandle>> old_threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        HTTPTask* task = find_locked(download_id);
        if (!task || task->status != "paused") return false;
        old_threads = task->threads;
    }
    for (auto& t : old_threads) {
        if (t && t->is_alive()) t->join_for(std::chrono::seconds(3));
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        HTTPTask* task = find_locked(download_id);
        // A second resume that overlapped this one has already started the run.
        if (!task || task->status != "paused") return false;
        task->stop_event->set();
        task->stop_event = make_stop_event();
        task->status = "downloading";
        task->run = next_run_++;
        auto worker = start_worker(download_id, task->run);
        retire_threads_locked(std::move(task->threads));
        task->threads = {worker};
        task_changed_locked(*task);
        generation = stage_tasks_locked();
    }
    write_staged_tasks(generation);
    return true;
}

bool HTTPDownloader::remove_download(const std::string& download_id, bool delete_files) {
    return remove_download_and_report(download_id, delete_files).removed;
}

RemoveReport HTTPDownloader::remove_download_and_report(const std::string& download_id, bool delete_files) {
    RemoveReport report;
    std::vector<std::shared_ptr<WorkerHandle>> threads_to_wait;
    std::vector<std::filesystem::path> file_paths;
    {
        std::lock_guard<std::mutex> guard(lock_);
        HTTPTask* task = find_locked(download_id);
        if (!task) return report;
        task->stop_event->set();
        threads_to_wait = std::move(task->threads);
        if (!threads_to_wait.empty()) {
            ending_.push_back({{platform::path_compare_key(task->file_path), platform::path_compare_key(task->temp_path)},
                               threads_to_wait});
        }
        if (delete_files) {
            try {
                const auto temp = path_from_utf8(task->temp_path);
                file_paths = {temp, path_from_utf8(task->file_path)};
                for (int i = 0; i < MAX_CONNECTIONS; ++i) {
                    file_paths.push_back(http_naming::range_file_path(task->temp_path, i));
                }
                // Only files of the task's own folder are touched.
                const auto folder = folder_path(task->save_path);
                std::vector<std::filesystem::path> inside;
                for (const auto& p : file_paths) {
                    if (!p.empty() && p.parent_path() == folder) inside.push_back(p);
                }
                file_paths = std::move(inside);
            } catch (...) {
                file_paths.clear();
            }
        }
        erase_task_locked(download_id);
    }
    if (!threads_to_wait.empty()) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        for (auto& t : threads_to_wait) {
            const auto remaining = std::max<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now());
            if (t) t->join_for(std::chrono::duration_cast<std::chrono::milliseconds>(remaining));
        }
    }
    for (const auto& p : file_paths) {
        std::error_code ec;
        std::filesystem::remove(p, ec);
        // Whatever is still there (a failed delete, or an entry that is not
        // a file) is reported, also when it cannot be examined.
        const auto st = std::filesystem::symlink_status(p, ec);
        if (std::filesystem::exists(st) || (ec && ec != std::errc::no_such_file_or_directory)) {
            report.left_on_disk.push_back(path_to_utf8(p));
        }
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        retire_threads_locked(std::move(threads_to_wait));
        generation = stage_tasks_locked();
    }
    write_staged_tasks(generation);
    report.removed = true;
    return report;
}

std::string HTTPDownloader::sanitize_filename(const std::string& filename) {
    return http_naming::sanitize_filename(filename);
}

}  // namespace sorvane
