// Intake of links from the input box: checks, routing and the add workers.
#include <exception>

#include <QMenu>
#include <QPlainTextEdit>

#include "core/console.h"
#include "core/text.h"
#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/status_texts.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

namespace {

// Seconds during which the same link text is refused after an accepted add. The comparison is
// strict, so a repeat exactly 10.0 seconds later goes through.
constexpr double kRepeatSeconds = 10.0;

// An add worker's success: the status line, a list refresh, and the input
// box cleared on the UI thread.
void report_added(const std::shared_ptr<WindowShared>& shared, const std::string& text) {
    shared->message_queue.put("success", text);
    shared->message_queue.put("refresh", "");
    // Runs on an add worker, which may not touch widgets, so the clearing is handed to the UI
    // thread. The closure holds a share of WindowShared instead of a window pointer.
    shared->hand_off([shared] { shared->run_on_window([](SimpleTorrentDownloaderGUI& w) { w.clear_magnet(); }); });
}

}  // namespace

// Checks the trimmed text in a fixed order: empty, engine not ready, repeated. Each refusal warns
// and leaves the box as it was; the link's prefix then picks the worker.
void SimpleTorrentDownloaderGUI::start_download(const std::optional<std::string>& download_dir) {
    const std::string link = trim(ui_.magnet_entry->toPlainText().toStdString());
    if (link.empty()) {
        show_warning("请输入下载链接");
        return;
    }
    // Stands before the time is recorded, so an attempt made during start-up does not begin the
    // link's waiting time.
    if (!state_._core_ready) {
        show_warning("下载引擎正在初始化，请稍候再试");
        return;
    }
    const double now = services_.now();
    if (!state_._last_add_time) state_._last_add_time.emplace();
    auto found = state_._last_add_time->find(link);
    // An unknown link counts as added at 0.0, which lies far in the past for a clock counting from
    // the epoch. With a last add at 995.5, a try at 1000.0 gives 4.5 and is refused; one at 1005.5
    // gives 10.0 and passes. A refused try does not renew the time, and an accepted one records it
    // before the worker starts, so a second click during a slow add is refused too.
    const double last_time = found == state_._last_add_time->end() ? 0.0 : found->second;
    if (now - last_time < kRepeatSeconds) {
        show_warning("任务刚刚已添加，请稍后再试");
        return;
    }
    (*state_._last_add_time)[link] = now;

    if (starts_with(link, "magnet:")) {
        _start_magnet_download(link, download_dir);
    } else if (starts_with(link, "http://") || starts_with(link, "https://")) {
        _start_http_download(link, download_dir);
    } else {
        show_warning("请输入有效的磁力链接或HTTP链接");
    }
}

void SimpleTorrentDownloaderGUI::start_download_with_dir(const std::string& download_dir) {
    start_download(download_dir);
}

// The worker captures copies and shared_ but not the window, and reports through the message
// queue.
void SimpleTorrentDownloaderGUI::_start_magnet_download(const std::string& magnet_link,
                                                        const std::optional<std::string>& download_dir) {
    auto shared = shared_;
    start_background_thread(shared_, [shared, magnet_link, download_dir] {
        try {
            // The local pointer keeps the engine alive for the whole add. It is null until an
            // engine has been set.
            auto engine = shared->downloader();
            if (!engine) {
                shared->message_queue.put("error", "BT下载器未初始化");
                return;
            }
            const MagnetAddResult result = engine->add_magnet(magnet_link, download_dir);
            // A non-empty id decides success, whatever the outcome field says.
            if (result.id && !result.id->empty()) {
                report_added(shared, "已开始BT下载");
            } else if (result.outcome == MagnetAddOutcome::refused_finished) {
                shared->message_queue.put("warning", "该任务已完成，文件存在");
            } else {
                // A failed add is not a finished task: say so.
                if (!result.error.empty()) console_line("[错误] 添加BT任务失败: " + result.error);
                shared->message_queue.put("error", "添加任务出错");
            }
        } catch (...) {
            shared->message_queue.put("error", "添加任务出错");
        }
    });
    // The worker may finish before this line runs, but its messages wait in the queue until the UI
    // thread takes them, so this text cannot cover the result.
    update_status("添加BT任务...", colors.at("primary"));
}

void SimpleTorrentDownloaderGUI::_start_http_download(const std::string& url,
                                                      const std::optional<std::string>& download_dir) {
    auto shared = shared_;
    start_background_thread(shared_, [shared, url, download_dir] {
        try {
            auto engine = shared->http_downloader();
            if (!engine) {
                shared->message_queue.put("error", "HTTP下载器未初始化");
                return;
            }
            // No folder and an empty folder both mean the shared download folder, read when the
            // worker gets here rather than at the click.
            const std::string save_dir = download_dir && !download_dir->empty() ? *download_dir : shared->download_dir();
            engine->add_download(url, std::nullopt, save_dir, [](const std::string&, double, double) {});
            report_added(shared, "已开始HTTP下载");
        } catch (const std::exception& e) {
            // The exception text may hold bytes that are not valid UTF-8, so it is cleaned before
            // it reaches the console.
            console_line("[HTTP错误] 添加任务失败: " + sanitize_utf8(e.what()));
            shared->message_queue.put("error", http_add_error_text(e.what()));
        } catch (...) {
            console_line("[HTTP错误] 添加任务失败: 未知错误");
            shared->message_queue.put("error", "HTTP添加失败: 未知错误");
        }
    });
    update_status("添加HTTP任务...", colors.at("primary"));
}

void SimpleTorrentDownloaderGUI::clear_magnet() { ui_.magnet_entry->clear(); }

void SimpleTorrentDownloaderGUI::show_paste_menu(const QPoint& global_pos) {
    QMenu menu(ui_.root);
    menu.addAction(QStringLiteral("粘贴"), ui_.magnet_entry, &QPlainTextEdit::paste);
    menu.addAction(QStringLiteral("剪切"), ui_.magnet_entry, &QPlainTextEdit::cut);
    menu.addAction(QStringLiteral("复制"), ui_.magnet_entry, &QPlainTextEdit::copy);
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选"), ui_.magnet_entry, &QPlainTextEdit::selectAll);
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(global_pos);
}

}  // namespace sorvane
