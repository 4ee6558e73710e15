#pragma once

// The update service's client: the reachability probe and the update
// request. Blocking calls; the window runs them on a worker thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "update/update_options.h"

namespace sorvane::update {

// The service's reply and its data. Their key order means nothing, and the
// service chooses how many keys they hold: members are found by a tree
// lookup, not by a scan.
using Json = nlohmann::json;

// How much of a text from the service a box shows, in code points, and the
// longest line it lays out; longer texts are cut, longer lines broken.
inline constexpr std::size_t kShownMessageLength = 1000;
inline constexpr std::size_t kShownLineLength = 200;

// The TLS settings of a client's requests: verification of the chain and of
// the host name is always on; only the trusted certificates vary.
struct TlsContext {
    std::string ca_file;  // empty: the system's store
};

class UpdateClient {
public:
    explicit UpdateClient(UpdateOptions options);

    // POSTs {"version": …, "app": "KVTN"} to the service and returns its
    // reply unchanged, or a failure record {success: false, message: …}.
    // The exchange as a whole ends within the options' check_timeout. A reply
    // over 1 MiB or nested deeper than the data files may be is refused
    // before anything copies it. Never throws.
    Json check_update(const std::string& current_version);

    // Made on first use, then the same for the client's lifetime.
    std::shared_ptr<const TlsContext> _get_ssl_context();

    const std::string api_base_url;

private:
    UpdateOptions options_;
    std::shared_ptr<const TlsContext> _ssl_context;
};

// The request body: exactly `version` then `app`, with ", " and ": " between
// the parts and every character outside ASCII escaped.
std::string update_request_body(const std::string& current_version);

// The reachability probe: "ok" when the service answers its /auth.php with
// a success status, else "server_down" when the public site answers, else
// "no_internet". Each of the two requests ends within the options'
// probe_timeout; `should_stop` (may be empty) cuts the waits short.
std::string check_network_type(const UpdateOptions& options, const std::function<bool()>& should_stop = {});

// What a check's reply means for the window.
struct UpdateVerdict {
    enum Kind {
        offer,   // a newer version: `data` goes to the update dialog
        latest,  // no newer version
        failed,  // the service or the exchange failed; `text` is the box text
    };
    Kind kind = failed;
    Json data;
    // The box text of a manual check; a message of the service in it is cut
    // to kShownMessageLength with lines of at most kShownLineLength.
    std::string text;
};
// Takes the reply apart: an offer's data is moved out of it, not copied.
UpdateVerdict judge_update_reply(Json reply);

}  // namespace sorvane::update
