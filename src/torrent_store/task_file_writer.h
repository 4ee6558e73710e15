#pragma once

// The BitTorrent task file written from entries kept per task, outside the
// lock of the engine's table, with the writes of several callers coalesced.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/download_status.h"

namespace sorvane::store {

// One SavedTask as it stands in the task file's array: its JSON text in the
// file's form, indented one level. An engine keeps it with its task and makes
// it again only when the task's saved values change.
using EntryText = std::shared_ptr<const std::string>;
EntryText entry_text(const Json& saved_entry);

// The task file's text for these entries, in order: byte for byte what the
// atomic JSON write makes of the array of the same SavedTasks.
std::string tasks_text(const std::vector<EntryText>& entries);

// The writes of one engine's task file. The engine stages each state of its
// table that the file must show, under its own lock, as the list of the
// entries (stage), and writes it after releasing that lock (write). Staged
// states are numbered in the order they were staged; a write always puts the
// newest staged state on disk, so an older state never replaces a newer one,
// and a caller whose state a write in progress or done already covers returns
// as soon as that write has ended.
class TaskFileWriter {
public:
    struct Outcome {
        bool wrote = false;  // this call wrote the file; false: another call wrote this state or a newer one
        bool ok = false;     // the write succeeded
        std::size_t count = 0;  // entries written
        std::string error;      // why the write failed
    };

    explicit TaskFileWriter(std::string program_dir);

    // Called under the engine's lock, right after the change; returns the
    // state's number for write().
    std::uint64_t stage(std::vector<EntryText> entries);

    // Called without the engine's lock. Returns once state `generation`, or a
    // newer one, is on disk or its write has failed. 0 writes nothing.
    Outcome write(std::uint64_t generation);

    const std::string& program_dir() const { return program_dir_; }

private:
    const std::string program_dir_;

    // Order: save_lock_, then staged_lock_.
    std::mutex save_lock_;
    std::uint64_t written_ = 0;  // the newest state a write has taken; guarded by save_lock_
    std::mutex staged_lock_;
    std::vector<EntryText> staged_;  // the newest state not yet taken by a write; guarded by staged_lock_
    std::uint64_t staged_generation_ = 0;
};

}  // namespace sorvane::store
