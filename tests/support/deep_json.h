#pragma once

#include <string>

namespace sorvane::test {

// JSON text of `levels` arrays nested in each other ("[[[...]]]"), or with
// `object` of objects ({"a":{"a":...}}), as a hostile data file holds it.
inline std::string deep_json(int levels, bool object = false) {
    std::string text;
    text.reserve(static_cast<std::size_t>(levels) * (object ? 7 : 2) + 2);
    for (int i = 0; i < levels; ++i) text += object ? "{\"a\":" : "[";
    text += object ? "1" : "";
    for (int i = 0; i < levels; ++i) text += object ? "}" : "]";
    return text;
}

}  // namespace sorvane::test
