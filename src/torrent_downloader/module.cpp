// The module's one export: the factory table the program looks up after it
// loaded this library by its full path.

#include "core/format.h"
#include "core/torrent_module.h"
#include "torrent_downloader/torrent_downloader.h"

namespace {

std::unique_ptr<sorvane::BitTorrentEngine> create_engine(const std::string& download_dir,
                                                         const sorvane::TorrentEngineOptions& options) {
    return std::make_unique<sorvane::TorrentDownloader>(download_dir, options);
}

const sorvane::TorrentModuleApi kApi{
    sorvane::kTorrentModuleAbi,
    &create_engine,
    &sorvane::format_size,
    &sorvane::format_speed,
};

}  // namespace

#if defined(_WIN32)
#define SORVANE_MODULE_EXPORT __declspec(dllexport)
#else
#define SORVANE_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SORVANE_MODULE_EXPORT const sorvane::TorrentModuleApi* sorvane_torrent_module() { return &kApi; }
