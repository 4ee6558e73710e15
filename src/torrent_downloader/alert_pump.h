#pragma once

// The session's alerts, taken off its queue by a thread of their own so the
// queue never grows: the end of a removal's deletion of files, and the local
// listening ports, are kept for the engine; everything else is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session_handle.hpp>

#include "core/worker.h"

namespace sorvane {

// The session's alert_mask setting: errors, storage (the deletion alerts)
// and status (the listening sockets).
int pumped_alert_mask();

class AlertPump {
public:
    // Starts taking the session's alerts. The session must outlive stop().
    explicit AlertPump(lt::session_handle session);
    ~AlertPump();
    AlertPump(const AlertPump&) = delete;
    AlertPump& operator=(const AlertPump&) = delete;

    // Ends the thread; the alerts still queued stay with the session.
    void stop();

    // One removal's deletion of files, from before the library is asked to
    // delete until it reports that it is done.
    class Deletion {
    public:
        // True once the library reported the deletion done or failed;
        // false when `timeout` passed first.
        bool wait(std::chrono::milliseconds timeout);

    private:
        friend class AlertPump;
        void end();

        std::string id;
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
    };
    using DeletionPtr = std::shared_ptr<Deletion>;

    // Call before remove_torrent with delete_files, with the torrent's
    // download_id (its info-hash text); the deletion ends with the library's
    // torrent_deleted_alert or torrent_delete_failed_alert for it.
    DeletionPtr expect_deletion(const std::string& download_id);
    // Forgets a deletion whose removal was never made.
    void forget(const DeletionPtr& deletion);

    // The port of the session's IPv4 TCP listening socket that 127.0.0.1
    // reaches (bound to 127.0.0.1 or to every address), 0 while none is known.
    int local_tcp_port() const;

private:
    void run();
    void take(const lt::alert* alert);

    lt::session_handle session_;
    StopEventPtr stop_ = make_stop_event();
    mutable std::mutex mutex_;  // guards deletions_ and listeners_
    std::list<DeletionPtr> deletions_;
    struct Listener {
        lt::address address;
        int port;
    };
    std::vector<Listener> listeners_;  // IPv4 TCP sockets listening now
    WorkerHandle thread_;
};

}  // namespace sorvane
