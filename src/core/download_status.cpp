/*
 * Reads single fields from JSON task records without throwing on a missing or mistyped one. Each
 * typed reader asks member for the value, which folds a non-object record, an absent key and null
 * into one null pointer, then checks the type itself.
 */
#include "core/download_status.h"

#include <cmath>

namespace sorvane {

namespace {
const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}
}  // namespace

std::string js_text(const Json& record, const char* key, const std::string& fallback) {
    const Json* v = member(record, key);
    if (v && v->is_string()) return v->get<std::string>();
    return fallback;
}

double js_number(const Json& record, const char* key, double fallback) {
    const Json* v = member(record, key);
    if (v && v->is_number()) return v->get<double>();
    return fallback;
}

std::int64_t js_int(const Json& record, const char* key, std::int64_t fallback) {
    const Json* v = member(record, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Casting NaN or a value outside the 64-bit range is undefined, so those get the fallback;
        // others lose their fraction, 3.9 becoming 3.
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return fallback;
}

bool js_bool(const Json& record, const char* key, bool fallback) {
    const Json* v = member(record, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return fallback;
}

}  // namespace sorvane
