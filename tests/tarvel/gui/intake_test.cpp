// Intake of links: the refusals, the repeat guard, routing and the add workers.
#include <thread>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>


#include "tarvel/gui/status_texts.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

class IntakeTest : public WindowTest {
protected:
    // Waits for the add workers without running the event loop, so the
    // messages they posted are still in the queue.
    std::vector<QueueMessage> worker_messages() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (window->shared()->background_threads->load() > 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<QueueMessage> out;
        while (auto m = window->shared()->message_queue.get_nowait()) out.push_back(*m);
        return out;
    }
    void wait_status(const std::string& text) {
        EXPECT_TRUE(wait_until([&] { return status_text() == text; })) << status_text();
    }
    std::string entry_text() const { return window->widgets().magnet_entry->toPlainText().toStdString(); }
};

TEST_F(IntakeTest, RefusalsShowTheirBoxAndWarningStatus) {
    open(fake_services());
    press_start("  \n ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].text, "请输入下载链接");
    EXPECT_EQ(status_text(), "● 请输入下载链接");
    EXPECT_EQ(window->state().status_color, "#e0910a");

    // Before the engine start-up has ended; no stamp is taken.
    press_start("magnet:?xt=urn:btih:abc");
    EXPECT_EQ(last_box_text(), "下载引擎正在初始化，请稍候再试");
    EXPECT_FALSE(window->state()._last_add_time.has_value());

    ASSERT_TRUE(wait_until([this] { return window->state()._core_ready; }));
    for (const char* text : {"Magnet:?xt=urn:btih:abc", "HTTPS://example.test/a", "ftp://127.0.0.1/a", "hello"}) {
        press_start(text);
        EXPECT_EQ(last_box_text(), "请输入有效的磁力链接或HTTP链接") << text;
        press_start(text);  // the refused press was stamped
        EXPECT_EQ(last_box_text(), "任务刚刚已添加，请稍后再试") << text;
    }
    EXPECT_EQ(bt->link(), "");
    EXPECT_EQ(http->link(), "");
}

TEST_F(IntakeTest, TheSameTextWithinTenSecondsIsRefused) {
    open_ready(fake_services());
    const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    press_start(link);
    wait_status("● 已开始BT下载");
    const std::size_t boxes_before = boxes.size();

    // The fake clock counts seconds; 9.9 is just inside the limit of ten.
    clock += 9.9;
    press_start("  " + link + "\n");  // surrounding blanks: the same text
    EXPECT_EQ(last_box_text(), "任务刚刚已添加，请稍后再试");
    EXPECT_EQ(boxes.size(), boxes_before + 1);

    press_start("magnet:?xt=urn:btih:0123456789ABCDEF0123456789abcdef01234567");  // other letter case: other text
    EXPECT_EQ(boxes.size(), boxes_before + 1);
    wait_status("● 已开始BT下载");

    clock += 0.1;  // exactly 10 s after the first accepted press
    // Empties the recorded link, so that a link seen below can only come from this press.
    bt->forget_link();
    press_start(link);
    EXPECT_EQ(boxes.size(), boxes_before + 1);
    ASSERT_TRUE(wait_until([this] { return !bt->link().empty(); }));
    EXPECT_EQ(bt->link(), link);
}

TEST_F(IntakeTest, MagnetSuccessClearsTheInputAndListsTheTask) {
    open_ready(fake_services());
    const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\nhttp://second.line/x";
    press_start(link);
    EXPECT_EQ(status_text(), "● 添加BT任务...");
    EXPECT_EQ(window->state().status_color, "#5a5ae0");
    wait_status("● 已开始BT下载");
    EXPECT_EQ(window->state().status_color, "#0cb07b");
    ASSERT_TRUE(wait_until([this] { return entry_text().empty(); }));
    EXPECT_EQ(bt->link(), link);  // both lines, one text, one engine
    EXPECT_FALSE(bt->dir().has_value());
    EXPECT_TRUE(http->link().empty());
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }));
    EXPECT_EQ(rows()[0][2], "获取元数据");

    // The box is empty now, so an immediate second press is an empty text.
    QTest::mouseClick(window->widgets().add_btn, Qt::LeftButton);
    EXPECT_EQ(last_box_text(), "请输入下载链接");
}

TEST_F(IntakeTest, MessagesOfASuccessfulAddComeInOrder) {
    open_ready(fake_services());
    press_start("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    // The event loop must not run between the press and this call, or the window could take the
    // messages first.
    const auto msgs = worker_messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].msg_type, "success");
    EXPECT_EQ(msgs[0].msg_text, "已开始BT下载");
    EXPECT_EQ(msgs[1].msg_type, "refresh");
    EXPECT_EQ(msgs[1].msg_text, "");
}

TEST_F(IntakeTest, RefusedFailedAndThrowingAddsKeepTheInput) {
    open_ready(fake_services());
    struct Case {
        MagnetAddResult result;
        bool throws;
        std::string status, color;
    } cases[] = {
        {{std::nullopt, MagnetAddOutcome::refused_finished, ""}, false, "● 该任务已完成，文件存在", "#e0910a"},
        {{std::nullopt, MagnetAddOutcome::failed, "unparsable"}, false, "● 添加任务出错", "#e33c3c"},
        {{std::string(""), MagnetAddOutcome::added, ""}, false, "● 添加任务出错", "#e33c3c"},
        {{std::nullopt, MagnetAddOutcome::added, ""}, true, "● 添加任务出错", "#e33c3c"},
    };
    int n = 0;
    for (const auto& c : cases) {
        bt->next_add = c.result;
        bt->throw_on_add = c.throws;
        window->update_status("x");
        const std::string link = "magnet:?xt=urn:btih:" + std::to_string(n++);
        press_start(link);
        wait_status(c.status);
        EXPECT_EQ(window->state().status_color, c.color);
        QTest::qWait(50);
        EXPECT_EQ(entry_text(), link);
    }
    EXPECT_EQ(window->widgets().task_model->rowCount(), 0);
}

TEST_F(IntakeTest, HttpAddUsesTheWindowFolderOrTheGivenOne) {
    open_ready(fake_services());
    press_start("http://127.0.0.1:1/a.bin");
    EXPECT_EQ(status_text(), "● 添加HTTP任务...");
    wait_status("● 已开始HTTP下载");
    ASSERT_TRUE(wait_until([this] { return entry_text().empty(); }));
    EXPECT_EQ(http->link(), "http://127.0.0.1:1/a.bin");
    EXPECT_EQ(http->dir(), window->shared()->download_dir());

    window->widgets().magnet_entry->setPlainText("https://127.0.0.1:1/b.bin");
    window->start_download_with_dir("/chosen/folder");
    wait_status("● 已开始HTTP下载");
    EXPECT_EQ(http->dir(), std::optional<std::string>("/chosen/folder"));

    window->widgets().magnet_entry->setPlainText("magnet:?xt=urn:btih:1");
    window->start_download_with_dir("/chosen/bt");
    wait_status("● 已开始BT下载");
    EXPECT_EQ(bt->dir(), std::optional<std::string>("/chosen/bt"));
}

// The message's text itself: status_texts_test.cpp.
TEST_F(IntakeTest, AFailedHttpAddPostsItsCauseCutAsAnError) {
    open_ready(fake_services());
    const std::string cause = "添加下载失败: " + std::string(100, 'e');
    http->throw_text = cause;
    press_start("http://127.0.0.1:1/a");
    auto msgs = worker_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].msg_type, "error");
    EXPECT_EQ(msgs[0].msg_text, http_add_error_text(cause));
}

TEST_F(IntakeTest, MissingEnginesAreReportedOnTheStatusLine) {
    AppServices s = fake_services();
    s.engines.make_torrent_engine = [](const std::string&) -> std::unique_ptr<BitTorrentEngine> {
        throw std::runtime_error("no engine");
    };
    open_ready(std::move(s));
    press_start("magnet:?xt=urn:btih:1");
    wait_status("● BT下载器未初始化");
    EXPECT_EQ(window->state().status_color, "#e33c3c");
    EXPECT_EQ(entry_text(), "magnet:?xt=urn:btih:1");
    press_start("http://127.0.0.1:1/x");
    wait_status("● HTTP下载器未初始化");
}

TEST_F(IntakeTest, TextTypedWhileAnAddRunsIsClearedWithIt) {
    Gate gate;
    bt->add_gate = &gate;
    open_ready(fake_services());
    press_start("magnet:?xt=urn:btih:1");
    window->widgets().magnet_entry->setPlainText("typed meanwhile");
    gate.open();
    ASSERT_TRUE(wait_until([this] { return entry_text().empty(); }));
}

TEST_F(IntakeTest, PasteMenuOffersTheEditEntries) {
    open(fake_services());
    // The menu is modal; close it as soon as it is shown and read its entries.
    std::vector<std::string> entries;
    // Has to be set before the menu opens, because `show_paste_menu` returns only after the menu
    // has closed; the timeout fires inside the menu's own event loop.
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
            menu->close();
        }
    });
    window->show_paste_menu(QPoint(10, 10));
    EXPECT_EQ(entries, (std::vector<std::string>{"粘贴", "剪切", "复制", "-", "全选"}));
}

}  // namespace
}  // namespace sorvane::test
