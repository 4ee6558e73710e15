// Engine selection for builds that do not contain the engines yet: the
// fallback formatter pair, and a factory that reports the missing engine.
#include <stdexcept>

#include "tarvel/engines/engine_selection.h"

namespace sorvane {

EngineSelection select_torrent_engine(const std::string& /*program_dir*/, const TorrentEngineOptions& /*options*/) {
    EngineSelection selection;
    selection.torrent_available = false;
    selection.make_torrent_engine = [](const std::string&) -> std::unique_ptr<BitTorrentEngine> {
        throw std::runtime_error("BitTorrent 下载引擎未包含在此版本中");
    };
    selection.format_size = format_size_fallback_fn;
    selection.format_speed = format_speed_fallback_fn;
    selection.load_error = "BitTorrent 下载引擎未包含在此版本中";
    return selection;
}

}  // namespace sorvane
