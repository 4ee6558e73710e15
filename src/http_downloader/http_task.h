#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/download_status.h"
#include "core/engine.h"
#include "core/stop_event.h"
#include "core/worker.h"

namespace sorvane {

// Time-outs and folders of the HTTP engine. The defaults are the shipped
// program's values; tests shorten the waits and use a scratch program folder.
struct HttpEngineOptions {
    std::chrono::milliseconds connect_timeout{10000};  // every connect; the whole time-out of HEAD and resume probes
    std::chrono::milliseconds read_timeout{30000};     // longest wait for data in the GET probe and the transfers
    std::chrono::milliseconds retry_delay{1000};       // pause between two attempts of a byte range
    std::string program_dir;                           // folder of the task file; empty: the program's folder
    std::string ca_file;                               // certificates to trust; empty: the system's store
    // Called on the worker thread before each step of a merge (moving range
    // 0, copying each later range) with the range's index. Empty in the
    // program; tests make the merge as slow as a slow disk would.
    std::function<void(int range)> before_merge_step;
};

// What the probe learns about a URL before the task exists.
struct HTTPFileInfo {
    std::string filename;  // not yet sanitised, never empty
    std::int64_t total_size = 0;
    bool supports_resume = false;
    std::string content_type = "application/octet-stream";
    // What identifies the version the answer describes, for If-Range: its
    // strong ETag, else its Last-Modified; empty when it gave neither.
    std::string validator;
};

// The engine's live record of one task; it never leaves the engine (snapshots
// are JSON copies without the callback, the threads and the stop event).
struct HTTPTask {
    std::string id;
    std::string url;
    std::string filename;
    std::string save_path;
    std::string file_path;
    std::string temp_path;
    std::int64_t total_size = 0;
    std::int64_t downloaded_size = 0;
    std::string status;
    Json progress = 0;  // percent; the integer 0 until a size-based value is known
    double speed = 0;
    double start_time = 0;
    bool supports_resume = false;
    // The validator (HTTPFileInfo) of the version whose bytes the task holds,
    // sent as If-Range with every range request: a server whose file changed
    // then answers with the whole new file instead of a range of it.
    std::string if_range;
    ProgressCallback progress_callback;
    std::vector<std::shared_ptr<WorkerHandle>> threads;
    StopEventPtr stop_event = make_stop_event();
    std::optional<std::string> error;

    // The run that owns the task now (0: none yet). A worker whose run is no
    // longer current changes nothing and stops at its next piece of data.
    std::uint64_t run = 0;
    // Held by a run for as long as it may write the task's files, so that an
    // old run that is still ending and a newer one never write at once.
    std::shared_ptr<std::mutex> files_gate = std::make_shared<std::mutex>();

    // The status snapshot as of the last change, handed out by copy.
    std::shared_ptr<const Json> status_copy;
};

}  // namespace sorvane
