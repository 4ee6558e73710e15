#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ordered_table.h"

namespace sorvane {

using Json = nlohmann::ordered_json;

// What an engine hands out for one task: a JSON object whose key set and key
// order are part of its meaning (a record holding only "error", keys that
// appear once set). Engines hand out copies, never their live records.
using DownloadStatus = Json;

// download_id -> DownloadStatus, in the order in which the tasks were added.
using DownloadTable = OrderedTable<DownloadStatus>;

// Typed readers with the callers' defaults: an absent key, null, or a value of
// another JSON type counts as 0, false or the empty text.
std::string js_text(const Json& record, const char* key, const std::string& fallback = "");
double js_number(const Json& record, const char* key, double fallback = 0.0);
std::int64_t js_int(const Json& record, const char* key, std::int64_t fallback = 0);
bool js_bool(const Json& record, const char* key, bool fallback = false);

}  // namespace sorvane
