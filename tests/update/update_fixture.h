#pragma once

// An update service of the test on 127.0.0.1 over HTTPS, with a test CA that
// the client is given; options that reach nothing but it.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/scratch_dir.h"
#include "update/installer_download.h"
#include "update/update_options.h"

namespace sorvane::test {

// The time limits of tests that measure the UI thread hold for the program
// as built; sanitizer builds run its code several times slower, and their
// limits scale by this.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kTimeScale = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kTimeScale = 3;
#else
inline constexpr int kTimeScale = 1;
#endif

// Nothing listens on port 1 of this machine.
inline constexpr const char* kClosedLoopback = "https://127.0.0.1:1";

// One test PKI for the whole test program (made on first use).
inline const TestPki& shared_test_pki() {
    static ScratchDir* folder = new ScratchDir("update-pki");
    static const TestPki pki = make_test_pki(folder->path());
    return pki;
}

// An HTTPS server with the test CA's certificate for 127.0.0.1.
inline std::unique_ptr<HttpTestServer> https_test_server(Handler handler) {
    const TestPki& pki = shared_test_pki();
    return std::make_unique<HttpTestServer>(std::move(handler), TlsFiles{pki.server_cert, pki.server_key});
}

// Options that reach only `base` (and the closed port as the public site),
// trusting the test CA, with the installer written into `installer_dir`.
inline update::UpdateOptions loopback_update_options(const std::string& base, const std::string& installer_dir) {
    update::UpdateOptions o;
    o.api_base_url = base;
    o.probe_site_url = kClosedLoopback;
    o.ca_file = shared_test_pki().ca_cert.string();
    o.publisher = "Test Publisher";
    o.probe_timeout = std::chrono::milliseconds(3000);
    o.check_timeout = std::chrono::milliseconds(5000);
    o.download_connect_timeout = std::chrono::milliseconds(5000);
    o.download_read_timeout = std::chrono::milliseconds(5000);
    o.retry_interval = std::chrono::milliseconds(300);
    o.installer_dir = installer_dir;
    return o;
}

// Waits until every installer download of the process has ended, also those
// a closed dialog left to end on their own; false after `limit`.
inline bool installer_workers_ended(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (update::InstallerDownload::workers_running() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // No worker outlives the test whose servers and folder it uses.
    void TearDown() override { EXPECT_TRUE(installer_workers_ended()); }

    static const TestPki& pki() { return shared_test_pki(); }
    std::unique_ptr<HttpTestServer> https_server(Handler handler) const { return https_test_server(std::move(handler)); }
    update::UpdateOptions options_for(const std::string& base) const {
        return loopback_update_options(base, scratch.str());
    }

    ScratchDir scratch{"update"};
};

}  // namespace sorvane::test
