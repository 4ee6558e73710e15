#include "torrent_store/task_file_writer.h"

#include <stdexcept>
#include <utility>

#include "core/json_file.h"
#include "core/task_file_writer.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {

EntryText entry_text(const Json& saved_entry) {
    return std::make_shared<const std::string>(sorvane::TaskFileWriter::record_text(saved_entry));
}

std::string tasks_text(const std::vector<EntryText>& entries) { return sorvane::TaskFileWriter::file_text(entries); }

TaskFileWriter::TaskFileWriter(std::string program_dir) : program_dir_(std::move(program_dir)) {}

std::uint64_t TaskFileWriter::stage(std::vector<EntryText> entries) {
    std::vector<EntryText> replaced;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> staged(staged_lock_);
        generation = ++staged_generation_;
        replaced = std::exchange(staged_, std::move(entries));
    }
    // An older state that no write took is released after the lock.
    return generation;
}

TaskFileWriter::Outcome TaskFileWriter::write(std::uint64_t generation) {
    Outcome outcome;
    if (generation == 0) return outcome;
    std::lock_guard<std::mutex> serialised(save_lock_);
    // A write that came first has already put this state or a newer one on disk.
    if (written_ >= generation) return outcome;
    std::vector<EntryText> entries;
    {
        std::lock_guard<std::mutex> staged(staged_lock_);
        entries = std::move(staged_);
        staged_.clear();
        written_ = staged_generation_;
    }
    // Counted as written also when the write fails: the failure is reported,
    // the file keeps its previous content, and the next change writes again.
    outcome.wrote = true;
    outcome.count = entries.size();
    try {
        outcome.ok = write_tasks_text(program_dir_, tasks_text(entries), &outcome.error);
    } catch (const std::exception& e) {
        outcome.ok = false;
        outcome.error = e.what();
    }
    return outcome;
}

}  // namespace sorvane::store
