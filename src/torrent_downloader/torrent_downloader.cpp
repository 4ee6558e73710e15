// Construction and teardown of the engine, its limits and seeding policy,
// its fields, and the monitor thread.

#include "torrent_downloader/torrent_downloader.h"

#include <filesystem>

#include <libtorrent/session_params.hpp>

#include "core/best_effort.h"
#include "core/paths.h"
#include "core/rate_limit.h"
#include "platform/platform.h"
#include "torrent_downloader/builtin_endpoints.h"
#include "torrent_downloader/port_check.h"
#include "torrent_downloader/session_settings.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

std::string program_dir_of(const TorrentEngineOptions& options) {
    return options.program_dir.empty() ? platform::exe_dir() : options.program_dir;
}

}  // namespace

TorrentDownloader::TorrentDownloader(const std::string& download_dir, TorrentEngineOptions options,
                                     std::optional<int> auto_seeding_duration)
    : options_(std::move(options)),
      config_dir_(program_dir_of(options_)),
      public_trackers_(options_.public_trackers.value_or(builtin_public_trackers())),
      task_file_(config_dir_) {
    std::filesystem::create_directories(path_from_utf8(download_dir));
    download_dir_ = download_dir;
    auto_seeding_duration_ = auto_seeding_duration.value_or(AUTO_SEEDING_DURATION);
    private_trackers_ = load_private_trackers();

    // The session starts with the network settings of the options already in
    // place, so a loopback profile never opens a public port or a discovery
    // service, not even before the fixed settings are applied.
    session_ = std::make_unique<lt::session>(lt::session_params(network_settings(options_)));
    session_handle_ = *session_;
    alerts_ = std::make_unique<AlertPump>(session_handle_);
    limit_local_peers(*session_);
    apply_fixed_settings();

    const Json settings = load_settings();
    if (!settings.empty()) {
        best_effort("the session keeps its start limits until the next speed-limit call", [&] {
            Lock lock(status_lock_);
            lt::settings_pack pack;
            pack.set_int(lt::settings_pack::download_rate_limit, session_rate(download_rate_limit_));
            pack.set_int(lt::settings_pack::upload_rate_limit, session_rate(upload_rate_limit_));
            pack.set_int(lt::settings_pack::active_downloads, -1);
            apply_to_session(pack);
        });
    }
    pending_tasks_ = load_tasks();
}

TorrentDownloader::~TorrentDownloader() {
    stop_monitoring();
    // The monitor thread reads the session: it has ended before the session goes.
    {
        std::lock_guard<std::mutex> guard(monitor_mutex_);
        // stop_monitoring gives up after five seconds, and a pass can last longer: with seeding
        // off, each newly completed task sleeps 500 ms, so eleven of them take at least 5.5 s.
        // This join therefore has no time limit.
        if (monitor_thread_) monitor_thread_->join();
    }
    release_session();
}

void TorrentDownloader::release_session() {
    std::unique_ptr<lt::session> session;
    {
        Lock lock(status_lock_);
        session = std::move(session_);
    }
    // The pump's thread reads the session: it ends first.
    if (alerts_) alerts_->stop();
    session.reset();
}

void TorrentDownloader::apply_fixed_settings() {
    Lock lock(status_lock_);
    download_rate_limit_ = store::kDefaultDownloadLimit;
    upload_rate_limit_ = store::kDefaultUploadLimit;
    try {
        // Needs a live session_. Starting from the current settings keeps the network values the
        // session was opened with wherever fill_fixed_settings does not set them.
        lt::settings_pack pack = session_->get_settings();
        fill_fixed_settings(pack, options_, download_rate_limit_, upload_rate_limit_);
        session_->apply_settings(std::move(pack));
    } catch (...) {
        // The session keeps what the library made.
    }
}

bool TorrentDownloader::apply_to_session(const lt::settings_pack& pack) {
    // Callers such as set_speed_limit already hold this lock; that works because the mutex is
    // recursive.
    Lock lock(status_lock_);
    if (!session_) return false;
    try {
        // Settings absent from the pack keep their current values, so callers pass only what they
        // change.
        session_->apply_settings(pack);
        return true;
    } catch (...) {
        return false;
    }
}

lt::settings_pack TorrentDownloader::session_settings() const {
    Lock lock(status_lock_);
    return session_ ? session_->get_settings() : lt::settings_pack{};
}

int TorrentDownloader::listen_port() const {
    Lock lock(status_lock_);
    return session_ ? session_->listen_port() : 0;
}

lt::torrent_handle TorrentDownloader::task_handle(const std::string& download_id) const {
    Lock lock(status_lock_);
    const TorrentTask* task = downloads_.find(download_id);
    // The handle is a copy and may go dead as soon as the lock is released, for example when the
    // seeding policy removes the torrent.
    return task ? task->handle : lt::torrent_handle{};
}

std::size_t TorrentDownloader::session_torrent_count() const {
    Lock lock(status_lock_);
    return session_ ? session_->get_torrents().size() : 0;
}

// ---- Limits and seeding ------------------------------------------------------

bool TorrentDownloader::set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) {
    Lock lock(status_lock_);
    download_rate_limit_ = kb_to_bytes(download_kb);
    upload_rate_limit_ = kb_to_bytes(upload_kb);
    if (!session_) return false;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, session_rate(download_rate_limit_));
    pack.set_int(lt::settings_pack::upload_rate_limit, session_rate(upload_rate_limit_));
    pack.set_int(lt::settings_pack::active_downloads, -1);
    pack.set_int(lt::settings_pack::active_seeds, -1);
    return apply_to_session(pack);
}

bool TorrentDownloader::set_seeding_config(int auto_seeding_duration) {
    Lock lock(status_lock_);
    auto_seeding_duration_ = auto_seeding_duration;
    if (!session_) return false;
    // Only 0 turns seeding off. The default -1 and a value such as 30 both give active_seeds -1,
    // which is no limit, while 0 gives active_seeds 0 and no outgoing connections for seeds.
    const bool seeding = auto_seeding_duration != 0;
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::seeding_outgoing_connections, seeding);
    pack.set_int(lt::settings_pack::active_seeds, seeding ? -1 : 0);
    // With seeding off the session keeps the user's upload limit: seeding
    // already ends through active_seeds and the stop-seeding rule, and a
    // limit of 0 would mean no limit for the downloads still running.
    pack.set_int(lt::settings_pack::upload_rate_limit, session_rate(upload_rate_limit_));
    return apply_to_session(pack);
}

// ---- Fields --------------------------------------------------------------------

Json TorrentDownloader::pending_tasks() const {
    Lock lock(status_lock_);
    return pending_tasks_;
}

void TorrentDownloader::set_pending_tasks(const Json& tasks) {
    Lock lock(status_lock_);
    pending_tasks_ = tasks;
}

std::string TorrentDownloader::download_dir() const {
    Lock lock(status_lock_);
    return download_dir_;
}

void TorrentDownloader::set_download_dir(const std::string& folder) {
    Lock lock(status_lock_);
    download_dir_ = folder;
}

std::vector<std::string> TorrentDownloader::download_ids() const {
    Lock lock(status_lock_);
    return downloads_.keys();
}

Json TorrentDownloader::private_trackers() const {
    Lock lock(status_lock_);
    return private_trackers_;
}

void TorrentDownloader::set_private_trackers(const Json& trackers) {
    Lock lock(status_lock_);
    private_trackers_ = trackers;
}

int TorrentDownloader::auto_seeding_duration() const {
    Lock lock(status_lock_);
    return auto_seeding_duration_;
}

void TorrentDownloader::set_auto_seeding_duration(int value) {
    Lock lock(status_lock_);
    // Changes only the field that refresh_task tests. set_seeding_config also passes the policy on
    // to the session.
    auto_seeding_duration_ = value;
}

std::int64_t TorrentDownloader::download_rate_limit() const {
    Lock lock(status_lock_);
    return download_rate_limit_;
}

std::int64_t TorrentDownloader::upload_rate_limit() const {
    Lock lock(status_lock_);
    return upload_rate_limit_;
}

// ---- Monitor thread and port self-test ----------------------------------------

void TorrentDownloader::start_monitoring() {
    std::lock_guard<std::mutex> guard(monitor_mutex_);
    if (running_.load()) return;
    running_.store(true);

    Json pending;
    {
        Lock lock(status_lock_);
        pending = pending_tasks_;
    }
    if (!pending.empty()) {
        restore_tasks(pending);
        Lock lock(status_lock_);
        pending_tasks_ = Json::array();
    }

    // A thread left from an earlier stop ends at its next test of its event.
    if (monitor_thread_) monitor_thread_->join();
    monitor_stop_ = make_stop_event();
    StopEventPtr stop = monitor_stop_;
    monitor_thread_ = std::make_unique<WorkerHandle>([this, stop] {
        while (running_.load() && !stop->is_set()) {
            try {
                {
                    StatusPass pass(*this);
                    refresh_all_tasks();
                }
                stop->wait_for(std::chrono::seconds(1));
            } catch (...) {
                stop->wait_for(std::chrono::seconds(5));
            }
        }
    });
}

void TorrentDownloader::stop_monitoring() {
    std::lock_guard<std::mutex> guard(monitor_mutex_);
    running_.store(false);
    if (monitor_stop_) monitor_stop_->set();
    // The thread may still be running when this times out. The pointer is kept so that the next
    // start or the destructor can join it.
    if (monitor_thread_) monitor_thread_->join_for(std::chrono::seconds(5));
}

Json TorrentDownloader::check_port_status() {
    // The self-test takes no lock of the engine: it reads the session through
    // its handle only, and a released session reads as port 0, no mapping.
    // The port asked for may be held by another program, and the session
    // then listens on a later one: the test connects to the port the
    // session's own socket listens on, as the library reported it. Without
    // that report, the session's listening port is asked for.
    PortCheckConfig config;
    try {
        if (session_handle_.is_valid()) {
            config.port = alerts_->local_tcp_port();
            if (config.port <= 0) config.port = session_handle_.listen_port();
        }
    } catch (...) {
        config.port = 0;
    }
    config.connect_timeout_ms = options_.self_test_connect_timeout_ms;
    config.echo_urls = options_.echo_urls.value_or(builtin_echo_urls());
    config.ca_file = options_.ca_file;
    config.echo_timeout_ms = options_.echo_timeout_ms;
    try {
        const lt::settings_pack settings = session_handle_.get_settings();
        config.port_mapping = settings.get_bool(lt::settings_pack::enable_upnp) ||
                              settings.get_bool(lt::settings_pack::enable_natpmp);
    } catch (...) {
        config.port_mapping = false;
    }
    return run_port_check(config);
}

}  // namespace sorvane
