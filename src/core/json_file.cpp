#include "core/json_file.h"

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "platform/platform.h"

namespace sorvane {

std::string dump_json(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

const char* json_kind_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: return "对象";
        case Json::value_t::array: return "数组";
        case Json::value_t::string: return "文本";
        case Json::value_t::boolean: return "布尔值";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "数字";
        case Json::value_t::null: return "null";
        default: return "其他值";
    }
}

std::filesystem::path json_tmp_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension(".tmp");
    return tmp;
}

namespace {

// Writers of one target share its temporary sibling, so two threads writing
// the same file at once would rename each other's staging file away. Writes to
// one path are therefore serialised process-wide; a small set of striped locks
// keeps unrelated files from waiting on each other most of the time.
std::mutex& write_lock_for(const std::filesystem::path& tmp) {
    static std::array<std::mutex, 16> locks;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(tmp, ec);
    if (ec) key = tmp;
    return locks[std::filesystem::hash_value(key.lexically_normal()) % locks.size()];
}

}  // namespace

bool write_json_atomic(const std::filesystem::path& target, const Json& value, std::string* error,
                       FileAccess access) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string text;
    try {
        text = dump_json(value);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return write_text_atomic(target, text, error, access);
}

bool write_text_atomic(const std::filesystem::path& target, const std::string& text, std::string* error,
                       FileAccess access) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code ec;
    const auto folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(ec.message() + ": " + path_to_utf8(folder));
    }
    const auto tmp = json_tmp_path(target);
    std::lock_guard<std::mutex> serialised(write_lock_for(tmp));
    std::string why;
    if (!platform::write_file_durable(tmp, text, access == FileAccess::owner_only, &why)) return fail(why);
    if (!platform::replace_file(tmp, target, &why)) return fail(why);
    return true;
}

namespace {

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层") {}
};

}  // namespace

bool parse_json_text(const std::string& text, Json& out, std::string* error) {
    // The callback parser keeps its own stack (no recursion) and reports the
    // depth of each container as it opens: the number of containers around it.
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw TooDeep();
        }
        return true;
    };
    try {
        Json parsed = Json::parse(text, limit);
        out = std::move(parsed);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

bool read_json_file(const std::filesystem::path& file, Json& out, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "无法打开文件: " + path_to_utf8(file);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "读取文件失败: " + path_to_utf8(file);
        return false;
    }
    return parse_json_text(buffer.str(), out, error);
}

}  // namespace sorvane
