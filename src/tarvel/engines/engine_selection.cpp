/*
 * Tries to load the torrent engine module and returns one selection whose factory and formatters
 * come either from the module's function table or from the simulation. Only a failed load leads to
 * the simulation. A module that loads but has no entry function or an unfit table throws, and
 * run_program then ends with status 1.
 */
#include "tarvel/engines/engine_selection.h"

#include <stdexcept>

#include "core/console.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "tarvel/engines/torrent_downloader_fallback.h"

namespace sorvane {

EngineSelection select_torrent_engine(const std::string& program_dir, const TorrentEngineOptions& options) {
    EngineSelection selection;
    const std::string module_path = path_to_utf8(path_from_utf8(program_dir) / kTorrentModuleFile);

    std::string load_error;
    void* module = platform::load_library(module_path, &load_error);
    if (!module) {
        // The module or a library it needs is missing or unloadable: run with
        // the simulation engine, which keeps the same files but transfers nothing.
        console_line("[启动] BT引擎模块加载失败，使用模拟引擎: " + load_error);
        selection.load_error = load_error;
        // The simulation's files follow options.program_dir, not the folder the module is looked
        // up in; when it is empty, the engine's constructor takes platform::exe_dir().
        const std::string files_dir = options.program_dir;
        selection.make_torrent_engine = [files_dir](const std::string& download_dir) {
            return std::unique_ptr<BitTorrentEngine>(new TorrentDownloaderFallback(download_dir, files_dir));
        };
        selection.format_size = &format_size_fallback_fn;
        selection.format_speed = &format_speed_fallback_fn;
        return selection;
    }

    auto factory = reinterpret_cast<SorvaneTorrentModuleFn>(platform::library_symbol(module, kTorrentModuleSymbol));
    if (!factory) throw std::runtime_error("BT引擎模块缺少入口函数 " + std::string(kTorrentModuleSymbol) + ": " + module_path);
    const TorrentModuleApi* api = factory();
    // The version is compared before the function pointers are read, because the table's layout is
    // only known once it matches.
    if (!api || api->abi_version != kTorrentModuleAbi || !api->create || !api->format_size || !api->format_speed) {
        throw std::runtime_error("BT引擎模块版本不符: " + module_path);
    }
    // `options` is captured by value because the factory outlives this call.
    selection.make_torrent_engine = [api, options](const std::string& download_dir) {
        return api->create(download_dir, options);
    };
    selection.format_size = api->format_size;
    selection.format_speed = api->format_speed;
    selection.torrent_available = true;
    return selection;
}

}  // namespace sorvane
