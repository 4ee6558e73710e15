/*
 * Gives the caller a new HTTPDownloader on each call, seen through the HttpDownloadEngine
 * interface.
 */
#include "http_downloader/http_downloader.h"
#include "tarvel/bootstrap.h"

namespace sorvane {

std::unique_ptr<HttpDownloadEngine> make_program_http_engine(const std::string& download_dir) {
    return std::make_unique<HTTPDownloader>(download_dir);
}

}  // namespace sorvane
