#include "core/task_file_writer.h"

#include <vector>

namespace sorvane {

std::string TaskFileWriter::record_text(const Json& record) {
    // An element of the file's array stands one level deeper than the value
    // dumped alone: each of its lines after the first gets two more spaces.
    // A line break inside the dump is always one between members, since
    // texts hold theirs escaped.
    const std::string alone = dump_json(record);
    std::string out;
    out.reserve(alone.size() + alone.size() / 8);
    for (const char c : alone) {
        out.push_back(c);
        if (c == '\n') out.append("  ");
    }
    return out;
}

std::uint64_t TaskFileWriter::keep(const std::string& key, const Json& record) {
    // Serialised before the lock is taken: keep costs the writer nothing.
    auto text = std::make_shared<const std::string>(record_text(record));
    std::lock_guard<std::mutex> guard(records_lock_);
    records_.set(key, std::move(text));
    return ++generation_;
}

std::uint64_t TaskFileWriter::drop(const std::string& key) {
    Text gone;  // freed after the lock is released
    std::lock_guard<std::mutex> guard(records_lock_);
    if (Text* held = records_.find(key)) {
        gone = std::move(*held);
        records_.erase(key);
    }
    return ++generation_;
}

std::uint64_t TaskFileWriter::touch() {
    std::lock_guard<std::mutex> guard(records_lock_);
    return ++generation_;
}

std::uint64_t TaskFileWriter::generation() const {
    std::lock_guard<std::mutex> guard(records_lock_);
    return generation_;
}

std::vector<TaskFileWriter::Text> TaskFileWriter::copy_records(std::uint64_t* generation) const {
    std::vector<Text> out;
    std::lock_guard<std::mutex> guard(records_lock_);
    out.reserve(records_.size());
    for (const auto& [key, text] : records_) out.push_back(text);
    if (generation) *generation = generation_;
    return out;
}

std::string TaskFileWriter::file_text(const std::vector<Text>& records) {
    // dump_json's layout of an array: "[]" when empty, else each element on
    // a line of its own, indented by two, with commas between.
    if (records.empty()) return "[]";
    std::size_t size = 4;
    for (const auto& r : records) size += r->size() + 4;
    std::string out;
    out.reserve(size);
    out.append("[\n");
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out.append(",\n");
        out.append("  ");
        out.append(*records[i]);
    }
    out.append("\n]");
    return out;
}

std::string TaskFileWriter::text() const { return file_text(copy_records(nullptr)); }

bool TaskFileWriter::write(const std::filesystem::path& target, std::uint64_t generation, std::string* error,
                           FileAccess access) {
    std::lock_guard<std::mutex> serialised(write_lock_);
    // A write that came first has put this generation or a newer one on disk.
    if (written_ >= generation) return true;
    std::uint64_t newest = 0;
    const std::vector<Text> records = copy_records(&newest);
    written_ = newest;
    return write_json_text_atomic(target, file_text(records), error, access);
}

}  // namespace sorvane
