#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/engine.h"
#include "tarvel/engines/engine_selection.h"

namespace sorvane {

// Everything the main window takes from outside. main() fills it with the
// real services; tests fill it with loopback engines and recorders.
struct AppServices {
    EngineSelection engines;  // the BitTorrent engine factory and formatter pair
    // Constructs the HTTP engine for a download folder; throws when it cannot start.
    std::function<std::unique_ptr<HttpDownloadEngine>(const std::string& download_dir)> make_http_engine;
    // One start-up log line for a stage.
    std::function<void(const std::string& stage)> boot_log;
    std::string program_dir;  // where the data files, icon.ico and LICENSE.txt live
};

}  // namespace sorvane
