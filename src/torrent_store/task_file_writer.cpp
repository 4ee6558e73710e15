#include "torrent_store/task_file_writer.h"

#include <stdexcept>
#include <utility>

#include "core/json_file.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {

EntryText entry_text(const Json& saved_entry) {
    // The file's text of the entry alone, each of its lines moved in by the
    // array's one level. Texts are written escaped, so every line break of
    // the dump is one between members.
    const std::string alone = dump_json(saved_entry);
    std::string text;
    text.reserve(alone.size() + alone.size() / 16 + 2);
    text += "  ";
    for (const char c : alone) {
        text += c;
        if (c == '\n') text += "  ";
    }
    return std::make_shared<const std::string>(std::move(text));
}

std::string tasks_text(const std::vector<EntryText>& entries) {
    if (entries.empty()) return "[]";
    std::size_t size = 3;
    for (const auto& entry : entries) size += entry->size() + 2;
    std::string text;
    text.reserve(size);
    text += "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ",\n";
        text += *entries[i];
    }
    text += "\n]";
    return text;
}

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
