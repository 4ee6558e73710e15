#pragma once

// The update service's client: the reachability probe and the update
// request. Blocking calls; the window runs them on a worker thread.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/update_options.h"

namespace sorvane::update {

using Json = nlohmann::ordered_json;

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
    // Never throws.
    Json check_update(const std::string& current_version);

    // Made on first use, then the same for the client's lifetime.
    const TlsContext& _get_ssl_context();

    const std::string api_base_url;

private:
    UpdateOptions options_;
    std::optional<TlsContext> _ssl_context;
};

// The request body: exactly `version` then `app`, with ", " and ": " between
// the parts and every character outside ASCII escaped.
std::string update_request_body(const std::string& current_version);

// The reachability probe: "ok" when the service answers its /auth.php with
// a success status, else "server_down" when the public site answers, else
// "no_internet". `should_stop` (may be empty) cuts the waits short.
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
    std::string text;  // the box text of a manual check
};
UpdateVerdict judge_update_reply(const Json& reply);

}  // namespace sorvane::update
