#include "torrent_downloader/alert_pump.h"

#include <algorithm>

#include <libtorrent/alert.hpp>

#include "torrent_downloader/torrent_task.h"

namespace sorvane {

namespace {

// How long one wait for the next alert lasts: the longest a stop waits.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

}  // namespace

int pumped_alert_mask() {
    const lt::alert_category_t categories =
        lt::alert_category::error | lt::alert_category::storage | lt::alert_category::status;
    return static_cast<int>(static_cast<std::uint32_t>(categories));
}

bool AlertPump::Deletion::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [this] { return ended; });
}

void AlertPump::Deletion::end() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    cv.notify_all();
}

AlertPump::AlertPump(lt::session_handle session) : session_(std::move(session)) {
    thread_.start([this] { run(); });
}

AlertPump::~AlertPump() { stop(); }

void AlertPump::stop() {
    stop_->set();
    if (thread_.started()) thread_.join();
    // No alert will come for the removals still waiting: they end now.
    std::list<DeletionPtr> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting.swap(deletions_);
    }
    for (const auto& deletion : waiting) deletion->end();
}

AlertPump::DeletionPtr AlertPump::expect_deletion(const std::string& download_id) {
    auto deletion = std::make_shared<Deletion>();
    deletion->id = download_id;
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopped pump reports nothing more: the deletion is not waited for.
    // (stop() sets its event before it takes the waiting ones under this
    // lock, so none is left waiting.)
    if (stop_->is_set()) {
        deletion->ended = true;
    } else {
        deletions_.push_back(deletion);
    }
    return deletion;
}

void AlertPump::forget(const DeletionPtr& deletion) {
    std::lock_guard<std::mutex> lock(mutex_);
    deletions_.remove(deletion);
}

int AlertPump::local_tcp_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const lt::address loopback = lt::address_v4::loopback();
    int any = 0;
    for (const auto& listener : listeners_) {
        if (listener.address == loopback) return listener.port;
        if (listener.address.is_unspecified() && any == 0) any = listener.port;
    }
    return any;
}

void AlertPump::run() {
    std::vector<lt::alert*> alerts;
    while (!stop_->is_set()) {
        try {
            if (!session_.wait_for_alert(kWaitSlice)) continue;
            session_.pop_alerts(&alerts);
        } catch (...) {
            // The session is gone: nothing more will come.
            return;
        }
        for (const lt::alert* alert : alerts) take(alert);
    }
}

void AlertPump::take(const lt::alert* alert) {
    std::string id;
    if (const auto* done = lt::alert_cast<lt::torrent_deleted_alert>(alert)) {
        id = info_hash_text(done->info_hashes);
    } else if (const auto* failed = lt::alert_cast<lt::torrent_delete_failed_alert>(alert)) {
        id = info_hash_text(failed->info_hashes);
    } else if (const auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
        const lt::address address = listening->address;
        if (listening->socket_type != lt::socket_type_t::tcp || !address.is_v4()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        auto same = std::find_if(listeners_.begin(), listeners_.end(),
                                 [&](const Listener& l) { return l.address == address; });
        if (same != listeners_.end()) {
            same->port = listening->port;
        } else {
            listeners_.push_back({address, listening->port});
        }
        return;
    } else {
        return;
    }
    // The oldest removal of that torrent waiting for its deletion.
    DeletionPtr deletion;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(deletions_.begin(), deletions_.end(), [&](const DeletionPtr& d) { return d->id == id; });
        if (it == deletions_.end()) return;
        deletion = *it;
        deletions_.erase(it);
    }
    deletion->end();
}

}  // namespace sorvane
