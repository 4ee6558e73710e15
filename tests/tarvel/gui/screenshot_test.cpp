// Renders the main window with a few tasks offscreen and writes the pictures
// to the build folder (main_window.png, context_menu.png,
// clipboard_prompt.png), which docs/ keeps copies of.
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "tarvel/gui/clipboard/clipboard_prompt.h"

#include "picture_check.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Fills both fake engines' tables first, then opens the window and waits until the list holds
// every task before anything is selected or drawn. The picture comes from grabbing the root
// widget, not the screen, so no visible desktop is needed.
TEST_F(WindowTest, ScreenshotOfTheMainWindowWithTasks) {
    {
        // The inner block ends the lock before the window opens. Holding it through the wait
        // further down would stall any other thread that needs this mutex to read the table.
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("6f0c2d4e8a1b3c5d7e9f0a1b2c3d4e5f6a7b8c9d",
                      {{"status", "downloading"}, {"name", "开源操作系统安装镜像-24.04-桌面版.iso"},
                       {"progress", 42.7}, {"size", 6114656256.0}, {"download_rate", 3355443.0},
                       {"upload_rate", 262144.0}, {"num_peers", 23}});
        bt->table.set("1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d",
                      {{"status", "seeding"}, {"name", "公开课程视频合集（第一季）"}, {"progress", 100},
                       {"size", 2254857830.0}, {"upload_rate", 524288.0}, {"num_peers", 5}});
        // This task has a status and a name and nothing else, so the row has to be drawn with no
        // progress, size or rates to read.
        bt->table.set("9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d",
                      {{"status", "downloading_metadata"}, {"name", "未知"}});
        bt->table.set("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c",
                      {{"status", "paused"}, {"name", "摄影作品集.zip"}, {"progress", 12.5}, {"size", 734003200.0}});
    }
    {
        std::lock_guard<std::mutex> l(http->mutex);
        http->table.set("http_1766332800000_4821",
                        {{"status", "downloading"}, {"filename", "办公软件安装包-v3.2.exe"}, {"progress", 67.0},
                         {"total_size", 183500800.0}, {"speed", 1258291.0}});
        http->table.set("http_1766332900000_77",
                        {{"status", "completed"}, {"filename", "用户手册.pdf"}, {"progress", 100},
                         {"total_size", 4404019.0}});
    }
    open_ready(fake_services());
    // Changing the folder in the shared state is followed by an explicit label refresh, so that
    // the picture shows this path and not the test's own folder.
    window->shared()->set_download_dir("D:\\Sorvane下载");
    window->update_dir_label();
    // Six rows are the four torrents plus the two HTTP tasks. An assert, since selecting and
    // drawing a half-filled list would give a misleading picture.
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 6; }, std::chrono::milliseconds(4000)));
    window->select_ids({"1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d"});
    window->update_status("已开始BT下载", window_palette().at("success"));
    // Runs the event loop for a moment so that pending layout and paint events are handled before
    // the grab.
    QTest::qWait(50);

    const QPixmap shot = window->widgets().root->grab();
    EXPECT_TRUE(picture_of_size(shot, QSize(880, 560)));
    EXPECT_TRUE(shot.save(QStringLiteral("main_window.png")));

    // Every widget lies inside the window: nothing is cut off at the edges.
    for (QWidget* w : window->widgets().root->findChildren<QWidget*>()) {
        // Hidden widgets are skipped because their geometry may never have been laid out; unnamed
        // ones are left out as well, so a new widget is covered here once it has an object name.
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        // A widget's own position is relative to its parent, so it is mapped to the root first. In
        // a root 880 wide, a widget 100 wide fits at x = 780 and fails at x = 781.
        const QRect r(w->mapTo(window->widgets().root, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window->widgets().root->rect().contains(r)) << w->objectName().toStdString();
        // Catches a widget squeezed narrower than its content needs even though it lies inside the
        // window. A widget without a layout or hint reports a width of -1 and passes.
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
    }
}


// The window with the task list's context menu open on a row, and the
// clipboard prompt: written as context_menu.png and clipboard_prompt.png.
TEST_F(WindowTest, ScreenshotsOfTheContextMenuAndTheClipboardPrompt) {
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d",
                      {{"status", "seeding"}, {"name", "公开课程视频合集（第一季）"}, {"progress", 100},
                       {"size", 2254857830.0}, {"upload_rate", 524288.0}, {"num_peers", 5}});
        bt->table.set("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c",
                      {{"status", "downloading"}, {"name", "摄影作品集.zip"}, {"progress", 12.5},
                       {"size", 734003200.0}, {"download_rate", 1046323.0}, {"num_peers", 12}});
    }
    {
        std::lock_guard<std::mutex> l(http->mutex);
        http->table.set("http_1766332800000_4821",
                        {{"status", "downloading"}, {"filename", "办公软件安装包-v3.2.exe"}, {"progress", 67.0},
                         {"total_size", 183500800.0}, {"speed", 1046323.0}});
    }
    AppServices s = fake_services();
    // Set before the services are moved into the window. Every read gives the same link, so
    // whichever check of the monitor comes first finds it.
    s.read_clipboard = [] { return std::optional<std::string>("https://mirror.example.org/releases/2026/办公软件安装包-v3.2-完整版.exe"); };
    open_ready(std::move(s));
    window->shared()->set_download_dir("D:\\Sorvane下载");
    window->update_dir_label();
    // Two torrents and one HTTP task. Row 1 must exist before its rectangle is asked for, as an
    // invalid index would give an empty one.
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 3; }, std::chrono::milliseconds(4000)));

    // The menu on the second row.
    const QModelIndex index = window->widgets().task_model->index(1, 0);
    // visualRect answers in viewport coordinates, which is why the event below goes to the
    // viewport and not to the tree itself.
    const QPoint pos = window->widgets().download_tree->visualRect(index).center();
    QWidget* viewport = window->widgets().download_tree->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    // sendEvent delivers at once and returns after the handler. The menu can be checked on the
    // next line because opening it does not block until it is closed.
    QCoreApplication::sendEvent(viewport, &event);
    ASSERT_TRUE(window->widgets().context_menu->isVisible());
    QTest::qWait(50);
    QPixmap shot = window->widgets().root->grab();
    // The menu is a window of its own, so grabbing the root leaves it out; it is grabbed
    // separately and painted into the picture at the clicked point.
    const QPixmap menu = window->widgets().context_menu->grab();
    EXPECT_TRUE(picture_at_least(menu, QSize(100, 100)));  // five entries and two separators
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // picture is measured and saved. Whatever reaches past the picture's edge is clipped.
        QPainter painter(&shot);
        const QPoint at = viewport->mapTo(window->widgets().root, pos);
        painter.drawPixmap(at, menu);
    }
    // Closes the popup before the wait for the prompt, so that it no longer holds the input.
    window->widgets().context_menu->hide();
    EXPECT_TRUE(picture_of_size(shot, QSize(880, 560)));
    EXPECT_TRUE(shot.save(QStringLiteral("context_menu.png")));

    // The prompt, offered by the monitor's next check.
    ASSERT_TRUE(wait_until([this] { return window->clipboard().prompt() != nullptr; }, std::chrono::milliseconds(10000)));
    QTest::qWait(50);
    const QPixmap prompt = window->clipboard().prompt()->grab();
    EXPECT_TRUE(picture_of_size(prompt, QSize(380, 200)));
    EXPECT_TRUE(prompt.save(QStringLiteral("clipboard_prompt.png")));
}

}  // namespace
}  // namespace sorvane::test
