#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::test {

// Deterministic bytes that differ at every offset of interest.
inline std::string make_data(std::size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

}  // namespace sorvane::test
