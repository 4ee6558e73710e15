#include "support/scratch_dir.h"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvane::test {

// Test programs take the process locale from the environment, as the program
// does through its toolkit: a run under a comma locale checks that every
// number the code writes stays the same.
[[maybe_unused]] const bool locale_from_environment = std::setlocale(LC_ALL, "") != nullptr;

ScratchDir::ScratchDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("sorvane-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace sorvane::test
