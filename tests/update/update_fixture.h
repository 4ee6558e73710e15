#pragma once

// An update service of the test on 127.0.0.1 over HTTPS, with a test CA that
// the client is given; options that reach nothing but it.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/scratch_dir.h"
#include "update/update_options.h"

namespace sorvane::test {

// Nothing listens on port 1 of this machine.
inline constexpr const char* kClosedLoopback = "https://127.0.0.1:1";

class UpdateServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_dir_ = new ScratchDir("update-pki");
        pki_ = new TestPki(make_test_pki(pki_dir_->path()));
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete pki_dir_;
        pki_ = nullptr;
        pki_dir_ = nullptr;
    }

    static const TestPki& pki() { return *pki_; }

    // An HTTPS server with the test CA's certificate for 127.0.0.1.
    std::unique_ptr<HttpTestServer> https_server(Handler handler) const {
        return std::make_unique<HttpTestServer>(std::move(handler), TlsFiles{pki_->server_cert, pki_->server_key});
    }

    // Options that reach only `base` (and the closed port as the public site).
    update::UpdateOptions options_for(const std::string& base) const {
        update::UpdateOptions o;
        o.api_base_url = base;
        o.probe_site_url = kClosedLoopback;
        o.ca_file = pki_->ca_cert.string();
        o.publisher = "Test Publisher";
        o.probe_timeout = std::chrono::milliseconds(3000);
        o.check_timeout = std::chrono::milliseconds(5000);
        o.download_connect_timeout = std::chrono::milliseconds(5000);
        o.download_read_timeout = std::chrono::milliseconds(5000);
        o.retry_interval = std::chrono::milliseconds(300);
        o.installer_dir = scratch.str();
        return o;
    }

    ScratchDir scratch{"update"};

private:
    static inline ScratchDir* pki_dir_ = nullptr;
    static inline TestPki* pki_ = nullptr;
};

}  // namespace sorvane::test
