// Start of the two engines after the window is shown, and the shutdown.
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QTimer>

#include "core/console.h"
#include "core/paths.h"
#include "core/text.h"
#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

namespace {

// Gives "['a', 'b']" for two ids and "[]" for none.
std::string join_ids(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += "'" + ids[i] + "'";
    }
    return out + "]";
}

constexpr const char* kSimulationWarning =
    "libtorrent 下载引擎加载失败，已降级到模拟模式。\n\n"
    "磁力下载将显示为「下载中」，但实际速度始终为 0 KB/s，\n"
    "进度始终为 0%，无法完成下载。\n\n"
    "故障原因：打包时缺少 libtorrent 所需的动态链接库（DLL）。\n"
    "建议：请重新安装本软件，或联系技术支持。";

// The "初始化错误" box: the failure's text and the installation hint.
std::string init_error_text(const std::string& what) {
    return "下载器初始化失败:\n\n" + what + "\n\n请确认 libtorrent 及其依赖库已正确安装，\n或重新安装本软件后再试。";
}

// True when `folder` names an existing entry that is not a folder (a
// regular file, say): every download into it would fail, so a saved folder
// like that is not applied. A folder missing now is still applied: the
// engines create it for their first download.
bool names_a_non_folder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path_from_utf8(folder), ec);
    return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// The task file's value counted like a length: an object or a text that was
// saved in place of the list still goes to restore, which reports each of its
// entries as a failure.
std::size_t pending_count(const Json& pending) {
    if (pending.is_array() || pending.is_object()) return pending.size();
    return pending.is_string() ? utf8_length(pending.get_ref<const std::string&>()) : 0;
}

// Restores the BitTorrent tasks the engine loaded at its start, then lists
// what it holds on the console.
void restore_torrent_tasks(BitTorrentEngine& engine, const Json& pending, std::size_t count) {
    if (count > 0) {
        console_line("[恢复] 开始恢复 " + std::to_string(count) + " 个BT任务...");
        const int restored = engine.restore_tasks(pending);
        engine.set_pending_tasks(Json::array());
        console_line("[恢复] BT任务恢复完成，共 " + std::to_string(restored) + " 个");
    } else {
        console_line("[恢复] 无待恢复的BT任务");
    }
    const DownloadTable current = engine.get_all_downloads();
    console_line("[恢复] 当前BT下载列表: " + std::to_string(current.size()) + " 个任务: " + join_ids(current.keys()));
}

// Saves an engine's tasks when it holds any; the console line, under `tag`,
// says which.
void save_engine_file(DownloadEngine& engine, const std::string& tag, const std::string& kind,
                      const std::string& empty_note) {
    try {
        const DownloadTable all = engine.get_all_downloads();
        if (!all.empty()) {
            engine.save_tasks();
            console_line(tag + " " + kind + "任务已保存 (" + std::to_string(all.size()) + "个)");
        } else {
            console_line(tag + " " + kind + "任务列表为空，跳过保存" + empty_note);
        }
    } catch (const std::exception& e) {
        console_line(tag + " 保存" + kind + "任务失败: " + e.what());
    } catch (...) {
        console_line(tag + " 保存" + kind + "任务失败: 未知错误");
    }
}

}  // namespace

void SimpleTorrentDownloaderGUI::_deferred_init() {
    if (state_.closed) return;
    guarded("状态栏", [this] { update_status("正在初始化下载引擎…", colors.at("primary")); });
    guarded("开始按钮", [this] { set_add_btn_enabled(false); });
    try {
        init_downloader();
    } catch (const std::exception& e) {
        console_line(std::string("[错误] 下载引擎初始化失败: ") + e.what());
        guarded("状态栏", [&] { update_status(std::string("初始化失败: ") + e.what(), colors.at("error")); });
    } catch (...) {
        console_line("[错误] 下载引擎初始化失败");
        guarded("状态栏", [&] { update_status("初始化失败: 未知错误", colors.at("error")); });
    }
    guarded("启动日志", [this] { boot_log("下载引擎初始化完成"); });
    state_._core_ready = true;
    guarded("开始按钮", [this] { set_add_btn_enabled(true); });
}

void SimpleTorrentDownloaderGUI::init_downloader() {
    try {
        const bool real = services_.engines.torrent_available;
        console_line(std::string("[启动] 运行模式: 开发, libtorrent: ") + (real ? "可用" : "不可用"));

        if (!services_.engines.make_torrent_engine) throw std::runtime_error("没有可用的BT下载引擎");
        std::shared_ptr<BitTorrentEngine> engine = services_.engines.make_torrent_engine(shared_->download_dir());
        if (!engine) throw std::runtime_error("BT下载引擎创建失败");
        shared_->set_downloader(engine);
        const Json pending = engine->pending_tasks();
        const std::size_t count = pending_count(pending);
        announce_torrent_engine(real, count);
        restore_torrent_tasks(*engine, pending, count);

        shared_->collector_wake.clear();
        shared_->collector_running.store(true);
        auto shared = shared_;
        start_background_thread(shared_, [shared] { _collect_download_data(shared); });

        start_http_engine();
        apply_saved_settings(*engine);
        if (real) update_status("就绪", colors.at("success"));
    } catch (const std::exception& e) {
        report_init_failure(e.what());
    } catch (...) {
        report_init_failure("未知错误");
    }
}

// The console line of the engine chosen; the simulation engine also says so
// on the status line and, once the event loop runs, in a warning box.
void SimpleTorrentDownloaderGUI::announce_torrent_engine(bool real, std::size_t pending_count) {
    if (real) {
        console_line("[启动] 使用真实TorrentDownloader, pending_tasks=" + std::to_string(pending_count) + "个");
        return;
    }
    console_line("[启动] 使用Fallback下载器, pending_tasks=" + std::to_string(pending_count) + "个");
    update_status("模拟模式（无libtorrent）", colors.at("error"));
    QTimer::singleShot(100, ui_.root, [this] {
        guarded("警告框", [this] {
            if (!state_.closed) box(BoxKind::warning, "下载引擎未加载", kSimulationWarning);
        });
    });
}

// The HTTP engine, started with the window's limits and its saved tasks; a
// failure leaves the window without one.
void SimpleTorrentDownloaderGUI::start_http_engine() {
    try {
        if (!services_.make_http_engine) throw std::runtime_error("没有HTTP下载引擎");
        std::shared_ptr<HttpDownloadEngine> http = services_.make_http_engine(shared_->download_dir());
        if (!http) throw std::runtime_error("HTTP下载引擎创建失败");
        shared_->set_http_downloader(http);
        http->set_speed_limit(state_.current_download_limit, state_.current_upload_limit);
        _restore_http_tasks();
        console_line("[初始化] HTTP下载器启动成功，当前任务数: " + std::to_string(http->get_all_downloads().size()));
    } catch (const std::exception& e) {
        shared_->set_http_downloader(nullptr);
        console_line(std::string("[初始化] HTTP下载器启动失败: ") + e.what());
    } catch (...) {
        shared_->set_http_downloader(nullptr);
        console_line("[初始化] HTTP下载器启动失败: 未知错误");
    }
}

// The BitTorrent engine's saved settings: the folder, when it may be used,
// and both limits, for both engines.
void SimpleTorrentDownloaderGUI::apply_saved_settings(BitTorrentEngine& engine) {
    const Json settings = engine.load_settings();
    if (!settings.is_object() || settings.empty()) return;
    const std::string folder = js_text(settings, "download_dir");
    if (!folder.empty() && !names_a_non_folder(folder)) {
        shared_->set_download_dir(folder);
        engine.set_download_dir(folder);
        update_dir_label();
    }
    state_.current_download_limit = js_int(settings, "download_rate_limit");
    state_.current_upload_limit = js_int(settings, "upload_rate_limit");
    engine.set_speed_limit(state_.current_download_limit, state_.current_upload_limit);
    if (auto http = shared_->http_downloader()) http->set_speed_limit(state_.current_download_limit, state_.current_upload_limit);
}

void SimpleTorrentDownloaderGUI::report_init_failure(const std::string& what) {
    console_line("[错误] 初始化下载器失败: " + what);
    guarded("状态栏", [this] { update_status("初始化失败", colors.at("error")); });
    box(BoxKind::error, "初始化错误", init_error_text(what));
}

// Needs the HTTP engine to be in the shared state already. It catches its own errors because one
// that reached init_downloader would make it discard an engine that works and only failed to
// restore.
void SimpleTorrentDownloaderGUI::_restore_http_tasks() {
    auto http = shared_->http_downloader();
    if (!http) return;
    try {
        const Json tasks = http->load_tasks();
        if (!tasks.is_array() || tasks.empty()) return;
        const int restored = http->restore_tasks(tasks);
        if (restored > 0) console_line("[恢复] HTTP任务恢复完成，共 " + std::to_string(restored) + " 个");
    } catch (const std::exception& e) {
        console_line(std::string("[恢复] HTTP任务恢复失败: ") + e.what());
    } catch (...) {
        console_line("[恢复] HTTP任务恢复失败: 未知错误");
    }
}

void SimpleTorrentDownloaderGUI::save_engine_tasks(const std::string& tag, bool stop_monitor) {
    if (auto engine = shared_->downloader()) {
        save_engine_file(*engine, tag, "BT", "（保留原有数据）");
        if (stop_monitor) stop_torrent_monitoring();
    }
    if (auto http = shared_->http_downloader()) save_engine_file(*http, tag, "HTTP", "");
}

void SimpleTorrentDownloaderGUI::stop_torrent_monitoring() {
    if (auto engine = shared_->downloader()) guarded("停止监控", [&] { engine->stop_monitoring(); });
}

void SimpleTorrentDownloaderGUI::end_process(int status) {
    // The window is gone for the user: no timer, hand-off or drain acts any more.
    state_.closed = true;
    shared_->collector_running.store(false);
    shared_->collector_wake.set();
    shared_->set_hand_off_receiver(nullptr);
    ui_.root->hide();
    QCoreApplication::exit(status);
    services_.exit_process(status);
}

void SimpleTorrentDownloaderGUI::_on_close() {
    if (state_.closed) return;
    shared_->collector_running.store(false);
    shared_->collector_wake.set();
    save_engine_tasks("[退出]", true);
    end_process(0);
}

}  // namespace sorvane
