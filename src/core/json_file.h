#pragma once

#include <filesystem>
#include <string>

#include "core/download_status.h"

namespace sorvane {

// JSON text as every file of the program holds it: UTF-8 with non-ASCII
// characters kept, indent 2, members in record order, no trailing line break.
// Invalid UTF-8 in texts is replaced by U+FFFD; this never throws.
std::string dump_json(const Json& value);

// What kind of JSON value this is, in words for an error text ("文本",
// "数组", ...). Error texts name an unexpected value by its kind only: the
// value itself may be a URL with a password or a tracker passkey.
const char* json_kind_text(const Json& value);

// The temporary sibling used by write_json_atomic: the last suffix replaced by
// ".tmp" (".tasks.json" -> ".tasks.tmp").
std::filesystem::path json_tmp_path(const std::filesystem::path& target);

enum class FileAccess {
    normal,      // the platform's default permissions
    owner_only,  // POSIX mode 0600: files that hold secrets (tracker passkeys)
};

// The one way every JSON file is written: the folder is created with its
// parents, the temporary sibling is written and forced to disk, then renamed
// over the target. On failure the target keeps its previous content, the
// temporary file may remain, `error` receives the reason and false is returned.
// Concurrent writes of one target within the process are serialised, so every
// one of them succeeds and the last to finish holds the file.
bool write_json_atomic(const std::filesystem::path& target, const Json& value,
                       std::string* error = nullptr, FileAccess access = FileAccess::normal);

// The same write for a text already in that form (dump_json's output, or one
// assembled from pieces of it): for a writer that builds the text outside
// the lock its readers need.
bool write_text_atomic(const std::filesystem::path& target, const std::string& text,
                       std::string* error = nullptr, FileAccess access = FileAccess::normal);

// The deepest nesting of arrays and objects a file of the program may hold.
// Nothing the program writes comes near it; a deeper file counts as corrupt.
constexpr int kMaxJsonDepth = 64;

// Parses JSON text, refusing it as soon as the parser enters a container
// deeper than kMaxJsonDepth, so a hostile file never reaches the recursive
// copy and destruction of a deep value. False with `error` set on any failure.
bool parse_json_text(const std::string& text, Json& out, std::string* error = nullptr);

// Reads a file as UTF-8 and parses it with parse_json_text. False with
// `error` set when the file cannot be read, is not JSON or nests too deep.
bool read_json_file(const std::filesystem::path& file, Json& out, std::string* error = nullptr);

}  // namespace sorvane
