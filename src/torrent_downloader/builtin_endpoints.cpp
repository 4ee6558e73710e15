/*
 * Supplies fixed lists of DHT bootstrap nodes (host:port), tracker announce URLs and public IP
 * echo services, each built on the first call and shared by reference.
 */
#include "torrent_downloader/builtin_endpoints.h"

namespace sorvane {

const std::vector<std::string>& builtin_dht_bootstrap_nodes() {
    // A static local lives until the program ends, so the returned reference stays valid, and C++
    // guarantees that threads calling at once construct it just once.
    static const std::vector<std::string> nodes = {
        "router.bittorrent.com:6881",  "router.utorrent.com:6881", "dht.transmissionbt.com:6881",
        "dht.aelitis.com:6881",        "dht.libtorrent.org:25401", "router.bitcomet.com:6881",
        "router.silotis.us:6881",
    };
    return nodes;
}

const std::vector<std::string>& builtin_public_trackers() {
    static const std::vector<std::string> trackers = {
        "udp://tracker.opentrackr.org:1337/announce",
        "udp://open.stealth.si:80/announce",
        "udp://tracker.torrent.eu.org:451/announce",
        "udp://exodus.desync.com:6969/announce",
        "udp://open.demonii.com:1337/announce",
        "udp://tracker.openbittorrent.com:6969/announce",
        "https://tracker.opentrackr.org:443/announce",
    };
    return trackers;
}

const std::vector<std::string>& builtin_echo_urls() {
    static const std::vector<std::string> urls = {
        "https://api.ipify.org",
        "https://icanhazip.com",
    };
    return urls;
}

}  // namespace sorvane
