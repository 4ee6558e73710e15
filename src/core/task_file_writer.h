#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/download_status.h"
#include "core/json_file.h"
#include "core/ordered_table.h"

namespace sorvane {

// A task file (one JSON array, one record per task, in table order) kept as
// the text of each record. A record is serialised when its task changes
// (keep), so a change costs the same whatever the number of tasks; the
// file's text is assembled from the kept texts by write(), which the engines
// call after releasing the lock their readers need.
//
// Every change is numbered (its generation). write(g) returns once the file
// holds generation g or a newer one: writes are serialised, each takes the
// newest records, so callers that arrive while a write runs are served
// together by the next one, and an older state never replaces a newer one.
//
// keep, drop and touch are cheap and may be called under the caller's table
// lock (in the order of the table's changes); write must not be, and takes
// no lock of the caller's.
class TaskFileWriter {
public:
    // The record of `key`: replaced in place, or added at the end.
    std::uint64_t keep(const std::string& key, const Json& record);
    // Removes the record of `key` (nothing when it has none).
    std::uint64_t drop(const std::string& key);
    // A new generation without a change: the next write writes the file again.
    std::uint64_t touch();
    // The generation of the records as they are now.
    std::uint64_t generation() const;

    // Returns once `target` holds generation `generation` or a newer one.
    // False (with `error`) only when this call's own write failed; a failed
    // write counts as done (the file keeps its previous content, and the next
    // change writes again), so the callers it served return true.
    bool write(const std::filesystem::path& target, std::uint64_t generation, std::string* error = nullptr,
               FileAccess access = FileAccess::normal);

    // The file's text from the kept records: the same bytes as dump_json of
    // the array of the records.
    std::string text() const;

    // The text of one record at its place in the file: dumped as dump_json
    // does and indented one level (the indent of its first line left to
    // file_text).
    static std::string record_text(const Json& record);

    // The file's text of these record texts, in order: the same bytes as
    // dump_json of the array of their records.
    using Text = std::shared_ptr<const std::string>;
    static std::string file_text(const std::vector<Text>& records);

private:
    std::vector<Text> copy_records(std::uint64_t* generation) const;

    mutable std::mutex records_lock_;
    OrderedTable<Text> records_;       // guarded by records_lock_
    std::uint64_t generation_ = 0;     // guarded by records_lock_

    std::mutex write_lock_;            // one write at a time; taken before records_lock_
    std::uint64_t written_ = 0;        // guarded by write_lock_
};

}  // namespace sorvane
