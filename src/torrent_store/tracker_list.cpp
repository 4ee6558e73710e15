/*
 * Keeps the user's private tracker list: loading and saving it, editing it in memory, and merging
 * it with the public trackers for a new torrent. An entry may be a record or a plain text, and
 * tracker_entry_url and tracker_entry_enabled hide that difference from the merging and duplicate
 * checks. The edit functions change only the Json list passed in, so an edit reaches the disk once
 * save_private_trackers_file is called with it.
 */
#include <system_error>

#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {

namespace {

bool in_range(const Json& list, long long index) {
    // The sign test must precede the cast, which would turn -1 into a huge unsigned number.
    return list.is_array() && index >= 0 && static_cast<unsigned long long>(index) < list.size();
}

}  // namespace

std::filesystem::path trackers_file(const std::string& program_dir) {
    return path_from_utf8(program_dir) / "private_trackers.json";
}

std::string tracker_entry_url(const Json& entry) {
    if (entry.is_string()) return trim(entry.get_ref<const std::string&>());
    if (entry.is_object()) {
        auto it = entry.find("url");
        if (it != entry.end() && it->is_string()) return trim(it->get_ref<const std::string&>());
    }
    return "";
}

// Absent counts as enabled but null as disabled. Numbers count by being non-zero, so 0 is off and
// 1 is on, and other types are on, even the text "false".
bool tracker_entry_enabled(const Json& entry) {
    if (entry.is_string()) return true;
    if (!entry.is_object()) return false;
    auto it = entry.find("enabled");
    if (it == entry.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_null()) return false;
    if (it->is_number()) return it->get<double>() != 0.0;
    return true;
}

std::vector<std::string> enabled_tracker_urls(const Json& list) {
    std::vector<std::string> urls;
    if (!list.is_array()) return urls;
    for (const Json& entry : list) {
        if (!tracker_entry_enabled(entry)) continue;
        std::string url = tracker_entry_url(entry);
        if (!url.empty()) urls.push_back(std::move(url));
    }
    return urls;
}

std::vector<std::string> build_tracker_list(const Json& private_list, const std::vector<std::string>& public_trackers) {
    std::vector<std::string> trackers;
    // Compares URLs exactly and keeps the first occurrence. Private A, B with public B, C gives A,
    // B, C, with B in its private position.
    auto append_new = [&trackers](const std::string& url) {
        for (const std::string& have : trackers) {
            if (have == url) return;
        }
        trackers.push_back(url);
    };
    for (const std::string& url : enabled_tracker_urls(private_list)) append_new(url);
    for (const std::string& url : public_trackers) append_new(url);
    return trackers;
}

bool tracker_url_scheme_ok(const std::string& url) {
    const std::string t = trim(url);
    return starts_with(t, "http://") || starts_with(t, "https://") || starts_with(t, "udp://");
}

Json load_private_trackers_file(const std::string& program_dir) {
    const auto file = trackers_file(program_dir);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Json::array();
    Json parsed;
    if (!read_json_file(file, parsed)) return Json::array();
    if (!parsed.is_object()) return Json::array();
    auto it = parsed.find("trackers");
    // A missing or non-array member reads as an empty list, so callers can iterate or append
    // without testing the type.
    if (it == parsed.end() || !it->is_array()) return Json::array();
    return *it;
}

bool save_private_trackers_file(const std::string& program_dir, const Json& list) {
    Json record = Json::object();
    record["version"] = 1;
    record["trackers"] = list.is_array() ? list : Json::array();
    // No error text is requested here, so the caller learns only whether the write succeeded.
    return write_json_atomic(trackers_file(program_dir), record, nullptr, FileAccess::owner_only);
}

bool add_tracker_entry(Json& list, const std::string& name, const std::string& url, bool enabled) {
    if (!list.is_array()) return false;
    const std::string clean_url = trim(url);
    if (!tracker_url_scheme_ok(clean_url)) return false;
    for (const Json& entry : list) {
        // Disabled and plain-text entries count as duplicates too. Both sides are trimmed, so
        // extra spaces around a URL do not make it new.
        if (tracker_entry_url(entry) == clean_url) return false;
    }
    const std::string clean_name = trim(name);
    Json record = Json::object();
    // A blank name falls back to the URL, so a new record has a non-empty name.
    record["name"] = clean_name.empty() ? clean_url : clean_name;
    record["url"] = clean_url;
    record["enabled"] = enabled;
    list.push_back(std::move(record));
    return true;
}

bool remove_tracker_entry(Json& list, long long index) {
    if (!in_range(list, index)) return false;
    // The cast selects erasing by position. Later entries move down by one, so indexes past this
    // one that a caller still holds are stale.
    list.erase(static_cast<std::size_t>(index));
    return true;
}

bool update_tracker_entry(Json& list, long long index, const std::optional<std::string>& name,
                          const std::optional<std::string>& url, const std::optional<bool>& enabled) {
    if (!in_range(list, index)) return false;
    // A reference into the list, so the assignments below edit it in place; members whose argument
    // is absent keep their value.
    Json& entry = list[static_cast<std::size_t>(index)];
    if (!entry.is_object()) return false;  // a plain-text entry cannot take field changes
    if (name) entry["name"] = trim(*name);
    if (url) {
        if (!tracker_url_scheme_ok(*url)) return false;
        entry["url"] = trim(*url);
    }
    if (enabled) entry["enabled"] = *enabled;
    return true;
}

}  // namespace sorvane::store
