#include <stdexcept>

#include "tarvel/bootstrap.h"

#if defined(SORVANE_HAVE_HTTP_DOWNLOADER)
#include "http_downloader/http_downloader.h"
#endif

namespace sorvane {

std::unique_ptr<HttpDownloadEngine> make_program_http_engine(const std::string& download_dir) {
#if defined(SORVANE_HAVE_HTTP_DOWNLOADER)
    return std::make_unique<HTTPDownloader>(download_dir);
#else
    (void)download_dir;
    throw std::runtime_error("HTTP 下载引擎未包含在此版本中");
#endif
}

}  // namespace sorvane
