// A loadable library that is not a usable engine module.
#include "core/torrent_module.h"

#if defined(_WIN32)
#define FAKE_MODULE_EXPORT __declspec(dllexport)
#else
#define FAKE_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef SORVANE_FAKE_MODULE_WRONG_ABI
namespace {
const sorvane::TorrentModuleApi kApi{999, nullptr, nullptr, nullptr};
}
extern "C" FAKE_MODULE_EXPORT const sorvane::TorrentModuleApi* sorvane_torrent_module() {
    return &kApi;
}
#else
extern "C" FAKE_MODULE_EXPORT int some_other_function() { return 1; }
#endif
