// A loadable library that is not a usable engine module.
#include "core/torrent_module.h"

#ifdef SORVANE_FAKE_MODULE_WRONG_ABI
namespace {
const sorvane::TorrentModuleApi kApi{999, nullptr, nullptr, nullptr};
}
extern "C" __attribute__((visibility("default"))) const sorvane::TorrentModuleApi* sorvane_torrent_module() {
    return &kApi;
}
#else
extern "C" __attribute__((visibility("default"))) int some_other_function() { return 1; }
#endif
