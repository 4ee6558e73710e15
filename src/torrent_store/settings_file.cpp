/*
 * Saves and loads .settings.json, converting between the KB/s of the file and the bytes per second
 * of SettingsFields. A load reads the file into a Json value and then applies it member by member
 * to the caller's fields. The helpers report an unusable value by throwing, and the single try
 * block in each apply function turns that into a quiet end of the load. The two engines share the
 * helpers but differ in what an absent, null or empty member means.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/json_file.h"
#include "core/paths.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {

namespace {

// Bytes to KB rounded down (towards minus infinity), so a negative stored value stays negative.
std::int64_t bytes_to_kb(std::int64_t bytes) {
    // Integer division truncates towards zero, so a negative value with a remainder needs one step
    // down: -1536 / 1024 gives -1 and becomes -2, while -2048 divides evenly and stays -2.
    std::int64_t q = bytes / 1024;
    if (bytes % 1024 != 0 && bytes < 0) --q;
    return q;
}

// A limit member in KB/s as bytes per second; throws for a value that is not a number.
std::int64_t limit_value(const Json& value) {
    if (value.is_number_integer()) return kb_to_bytes(value.get<std::int64_t>());
    if (value.is_number_float()) {
        // Fractions of a KB count: 0.5 becomes 512 bytes per second. A finite but huge value such
        // as 1e308 overflows to infinity in the product, which the next line rejects.
        const double bytes = value.get<double>() * 1024.0;
        if (!std::isfinite(bytes)) throw std::runtime_error("限速值无效");
        // Converting a double outside the int64 range is undefined, so values are clamped first.
        // 9.2e18 lies just below the largest int64, about 9.22e18.
        if (bytes >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (bytes <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(bytes);
    }
    throw std::runtime_error("限速值不是数字");
}

// Accepts whole numbers that fit an int, also when written as a float: 60.0 gives 60, 60.5 throws.
// The 2e9 bound keeps the float cast inside the int range, and an integer that does not fit
// reaches the same throw at the end.
int seeding_value(const Json& value) {
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 2e9) return static_cast<int>(v);
    }
    throw std::runtime_error("auto_seeding_duration 不是整数");
}

// A null member is returned as a value, not as nullptr, because the engine's rules treat null and
// absent limits differently. The pointer refers into the object and is valid only while that
// object lives unchanged.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A non-empty text replaces the folder; absent, null or empty leaves it.
void apply_download_dir(const Json& parsed, SettingsFields& fields) {
    const Json* dir = member(parsed, "download_dir");
    if (!dir || dir->is_null()) return;
    if (!dir->is_string()) throw std::runtime_error("download_dir 不是文本");
    if (!dir->get<std::string>().empty()) fields.download_dir = dir->get<std::string>();
}

}  // namespace

std::filesystem::path settings_file(const std::string& program_dir) {
    return path_from_utf8(program_dir) / ".settings.json";
}

Json settings_record(const SettingsFields& fields) {
    Json record = Json::object();
    // Rounding down loses the part below one KB: 1536 bytes per second is stored as 1 and loads as
    // 1024.
    record["download_rate_limit"] = bytes_to_kb(fields.download_rate_limit);
    record["upload_rate_limit"] = bytes_to_kb(fields.upload_rate_limit);
    record["auto_seeding_duration"] = fields.auto_seeding_duration;
    record["download_dir"] = fields.download_dir;
    // Both apply functions reject a private_trackers that is neither null nor an array, so a list
    // is written in any case.
    record["private_trackers"] = fields.private_trackers.is_array() ? fields.private_trackers : Json::array();
    return record;
}

bool write_settings_file(const std::string& program_dir, const SettingsFields& fields, std::string* error) {
    // The writer creates the program directory when it is missing.
    return write_json_atomic(settings_file(program_dir), settings_record(fields), error, FileAccess::owner_only);
}

std::optional<Json> read_settings_file(const std::string& program_dir) {
    const auto file = settings_file(program_dir);
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a check that fails counts as
    // a missing file.
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    Json parsed;
    if (!read_json_file(file, parsed)) return std::nullopt;
    return parsed;
}

void apply_settings_engine(const Json& parsed, SettingsFields& fields, const std::function<void(int)>& seeding) {
    try {
        if (!parsed.is_object()) throw std::runtime_error("设置文件的内容不是对象");
        apply_download_dir(parsed, fields);
        const Json* down = member(parsed, "download_rate_limit");
        // limit_value throws before the assignment takes place. A text such as "50" therefore
        // leaves this limit and everything after it unchanged, while a download_dir from the same
        // file is already applied.
        fields.download_rate_limit = !down ? 0 : down->is_null() ? kDefaultDownloadLimit : limit_value(*down);
        const Json* up = member(parsed, "upload_rate_limit");
        fields.upload_rate_limit = !up ? 0 : up->is_null() ? kDefaultUploadLimit : limit_value(*up);
        if (const Json* seed = member(parsed, "auto_seeding_duration"); seed && !seed->is_null()) {
            const int value = seeding_value(*seed);
            fields.auto_seeding_duration = value;
            // Runs after the field is set and only for a usable value. It is inside the try block,
            // so a std::exception from the callback also ends the load, before the trackers are
            // read.
            if (seeding) seeding(value);
        }
        if (const Json* trackers = member(parsed, "private_trackers"); trackers && !trackers->is_null()) {
            if (!trackers->is_array()) throw std::runtime_error("private_trackers 不是列表");
            // An empty list in the file does not clear the trackers already held.
            if (!trackers->empty()) fields.private_trackers = *trackers;
        }
    } catch (const std::exception&) {
        // A member that cannot be applied ends the load; earlier members stay applied.
    }
}

void apply_settings_simulation(const Json& parsed, SettingsFields& fields) {
    try {
        if (!parsed.is_object()) throw std::runtime_error("设置文件的内容不是对象");
        apply_download_dir(parsed, fields);
        const Json* down = member(parsed, "download_rate_limit");
        // Null is not a default here, unlike in the real engine: limit_value throws for it and the
        // load ends with this limit unchanged.
        fields.download_rate_limit = down ? limit_value(*down) : 0;
        const Json* up = member(parsed, "upload_rate_limit");
        fields.upload_rate_limit = up ? limit_value(*up) : 0;
        const Json* seed = member(parsed, "auto_seeding_duration");
        // An absent or null duration resets the field to -1; the real engine would keep the
        // earlier value.
        fields.auto_seeding_duration = (seed && !seed->is_null()) ? seeding_value(*seed) : -1;
        const Json* trackers = member(parsed, "private_trackers");
        if (trackers && !trackers->is_null() && !trackers->is_array()) {
            throw std::runtime_error("private_trackers 不是列表");
        }
        // Absent, null and empty all clear the list. The type check above comes first so that a
        // value of the wrong type leaves the old list in place.
        fields.private_trackers = (trackers && trackers->is_array()) ? *trackers : Json::array();
    } catch (const std::exception&) {
        // Silently ends the load; fields set before the failure keep their values.
    }
}

Json load_settings_engine(const std::string& program_dir, SettingsFields& fields,
                          const std::function<void(int)>& seeding) {
    // The error code is not looked at: if the directory cannot be created, the read below finds no
    // file and the fields keep their values.
    std::error_code ec;
    std::filesystem::create_directories(path_from_utf8(program_dir), ec);
    auto parsed = read_settings_file(program_dir);
    if (!parsed) return Json::object();
    apply_settings_engine(*parsed, fields, seeding);
    // This is the file's content as parsed, even when applying it stopped halfway, so it can
    // differ from what the fields now hold.
    return *parsed;
}

Json load_settings_simulation(const std::string& program_dir, SettingsFields& fields) {
    auto parsed = read_settings_file(program_dir);
    if (!parsed) return Json::object();
    apply_settings_simulation(*parsed, fields);
    return *parsed;
}

}  // namespace sorvane::store
