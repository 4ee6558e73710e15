#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/engine.h"
#include "core/format.h"
#include "core/torrent_module.h"

namespace sorvane {

// The BitTorrent engine chosen once at start-up, with the formatter pair that
// goes with it.
struct EngineSelection {
    bool torrent_available = false;  // the real engine's module loaded
    // Constructs the chosen engine for a download folder.
    std::function<std::unique_ptr<BitTorrentEngine>(const std::string& download_dir)> make_torrent_engine;
    Formatter format_size = nullptr;
    Formatter format_speed = nullptr;
    std::string load_error;  // why the module did not load, when the simulation engine was chosen
};

// Loads the engine module by its full path from `program_dir`. When it, or a
// library it needs, cannot be loaded, the simulation engine and the fallback
// formatters are chosen (and the failure is printed on the console). Any
// other failure (a module without the factory, of another ABI) throws.
EngineSelection select_torrent_engine(const std::string& program_dir, const TorrentEngineOptions& options = {});

}  // namespace sorvane
