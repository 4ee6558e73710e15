#include "update/installer_download.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "net/http_client.h"
#include "platform/installer.h"
#include "platform/platform.h"

namespace sorvane::update {

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole download; throws with the failure's text. Returns null when it
// was cancelled.
std::shared_ptr<platform::InstallerFile> download(const UpdateOptions& options, const std::string& url,
                                                  const std::string& destination, const std::atomic<bool>& cancelled,
                                                  const std::function<void(int)>& progress) {
    auto file = std::make_shared<platform::InstallerFile>();
    std::string error;
    if (!file->create(destination, &error)) throw Failure(error);

    net::Request request;
    request.url = url;
    request.headers = {{"User-Agent", kDownloadUserAgent}};
    request.connect_timeout = options.download_connect_timeout;
    request.read_timeout = options.download_read_timeout;
    request.https_only = true;
    request.ca_file = options.ca_file;
    request.should_stop = [&cancelled] { return cancelled.load(); };

    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::optional<int> shown;
    std::string answer_error;
    net::Response response;
    const net::Outcome outcome = net::perform(
        request, response,
        [&](const net::Response& r) {
            if (r.status >= 400) {
                // The address may carry a user name and password.
                answer_error = "HTTP " + std::to_string(r.status) + " 错误: " + redact_url_userinfo(r.effective_url);
                return false;
            }
            try {
                total = content_length_value(r.header("Content-Length"));
            } catch (const std::exception& e) {
                answer_error = e.what();
                return false;
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            while (size > 0) {
                const std::size_t n = std::min(size, kDownloadBlock);
                if (!file->write(data, n, &answer_error)) return false;
                data += n;
                size -= n;
                received += n;
                const std::optional<int> percent = download_percent(received, total);
                if (percent && percent != shown && !cancelled.load()) {
                    shown = percent;
                    progress(*percent);
                }
            }
            return true;
        });
    if (cancelled.load() || outcome == net::Outcome::stopped) return nullptr;
    if (!answer_error.empty()) throw Failure(answer_error);
    if (!file->seal(&error)) throw Failure(error);
    if (!installer_verifier(options)(*file, &error)) throw Failure("安装程序的数字签名验证失败: " + error);
    return file;
}

std::atomic<int> g_workers{0};

// What one worker holds; dropped as a whole before the worker counts out.
struct Job {
    UpdateOptions options;
    std::string url;
    std::string destination;
    DownloadCallbacks callbacks;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

void run_job(Job& job) {
    try {
        auto file = download(job.options, job.url, job.destination, *job.cancelled, job.callbacks.progress);
        if (file && !job.cancelled->load()) job.callbacks.verified(std::move(file));
    } catch (const std::exception& e) {
        if (!job.cancelled->load()) job.callbacks.failed(e.what());
    } catch (...) {
        if (!job.cancelled->load()) job.callbacks.failed("未知错误");
    }
}

}  // namespace

std::optional<int> download_percent(std::uint64_t received, std::uint64_t total) {
    // An unknown size has no percentage. Otherwise the result rounds down, so 999 of 1000 bytes is
    // 99 and 100 appears only once all bytes have arrived.
    if (total == 0) return std::nullopt;
    // received * 100 cannot overflow for any real file; the division first
    // would lose the rounding.
    const std::uint64_t percent = received >= total ? 100 : received * 100 / total;
    return static_cast<int>(std::min<std::uint64_t>(100, percent));
}

std::uint64_t content_length_value(const std::optional<std::string>& header) {
    if (!header) return 0;
    const std::string& v = *header;
    const auto first = v.find_first_not_of(" \t");
    const auto last = v.find_last_not_of(" \t");
    const std::string digits = first == std::string::npos ? std::string() : v.substr(first, last - first + 1);
    // Eighteen digits stay below the 64-bit limit, so stoull cannot overflow. Signs, inner spaces
    // and a blank value are refused, while blanks around the number are allowed.
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        throw std::runtime_error("Content-Length 不是有效的数字: " + v);
    }
    return std::stoull(digits);
}

std::string installer_path(const UpdateOptions& options) {
    const std::string folder = options.installer_dir.empty() ? platform::temp_dir() : options.installer_dir;
    return path_to_utf8(path_from_utf8(folder) / kInstallerName);
}

InstallerDownload::InstallerDownload(UpdateOptions options, std::string url, std::string destination,
                                     DownloadCallbacks callbacks) {
    auto job = std::make_unique<Job>(
        Job{std::move(options), std::move(url), std::move(destination), std::move(callbacks), cancelled_});
    g_workers.fetch_add(1);
    try {
        std::thread([job = std::move(job)]() mutable {
            run_job(*job);
            job.reset();
            g_workers.fetch_sub(1);
        }).detach();
    } catch (...) {
        g_workers.fetch_sub(1);
        throw;
    }
}

InstallerDownload::~InstallerDownload() { cancel(); }

int InstallerDownload::workers_running() { return g_workers.load(); }

}  // namespace sorvane::update
