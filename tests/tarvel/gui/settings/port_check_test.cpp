// The port check from the settings menu: off the UI thread, its report box,
// the status line before and after, and the cases without a self-test.
#include <QThread>

#include "tarvel/engines/torrent_downloader_fallback.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "settings_fixture.h"

namespace sorvane::test {
namespace {

// A BitTorrent engine whose self-test waits at a gate and answers `result`.
class GatedPortCheckEngine : public FakeTorrentEngine {
public:
    // The gate and the flag are borrowed, not owned: both must stay alive until check_port_status
    // has returned. The result is held by value.
    GatedPortCheckEngine(std::shared_ptr<FakeTorrentState> s, Gate* gate, Json result, std::atomic<bool>* on_ui)
        : FakeTorrentEngine(std::move(s)), gate_(gate), result_(std::move(result)), on_ui_(on_ui) {}
    bool has_port_check() const override { return true; }
    // Stores which thread it runs on before it blocks, so the test can read the answer while the
    // check is still held at the gate.
    Json check_port_status() override {
        on_ui_->store(QThread::currentThread() == QCoreApplication::instance()->thread());
        gate_->wait();
        return result_;
    }

private:
    Gate* gate_;
    Json result_;
    std::atomic<bool>* on_ui_;
};

class PortCheckTest : public SettingsTest {
protected:
    // Index 2, since the separator between the two entries counts as an action too.
    void click_port_check() { trigger_menu_entry(2, "端口检测"); }
};

// The check gives up before it starts any work: the box is already recorded when the call returns,
// the background thread count is still 0 and the status line never moves to the checking text.
TEST_F(PortCheckTest, WithoutAnEngineSaysSoAndLeavesTheStatusLine) {
    open(fake_services());  // the engines start 50 ms later
    ASSERT_FALSE(window->shared()->downloader());
    const std::string before = status_text();
    window->check_port_status();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].title, "端口检测");
    EXPECT_EQ(boxes[0].text, "下载器未初始化");
    EXPECT_EQ(status_text(), before);
    EXPECT_EQ(window->shared()->background_threads->load(), 0);
}

// The closed gate holds the check in the middle, which lets the test look at the window during the
// check and then again after the report.
TEST_F(PortCheckTest, RunsOffTheUiThreadAndReportsAfterTheBoxCloses) {
    Gate gate;
    // Starts as true, so the later expectation of false can hold only if the engine ran and stored
    // its own answer.
    std::atomic<bool> on_ui{true};
    const Json result = {{"listening", true},
                         {"external_ip", "203.0.113.9"},
                         {"port_mapping", true},
                         {"message", "本地端口正常监听"},
                         {"suggestions", {"建议在路由器中开启UPnP功能"}}};
    AppServices s = fake_services();
    // The factory captures this copy of the pointer and so does not depend on the fixture object
    // itself.
    auto state = bt;
    s.engines.make_torrent_engine = [state, &gate, result, &on_ui](const std::string&) {
        return std::unique_ptr<BitTorrentEngine>(new GatedPortCheckEngine(state, &gate, result, &on_ui));
    };
    std::string status_while_box;
    // Replaces the plain recorder to note the status line while the box is still up. The finished
    // text must appear only after this call returns.
    s.message_box = [this, &status_while_box](QWidget*, BoxKind kind, const std::string& title,
                                              const std::string& text) {
        status_while_box = status_text();
        boxes.push_back({kind, title, text});
    };
    open_ready(std::move(s));

    click_port_check();
    EXPECT_EQ(status_text(), "● 正在检测端口...");
    EXPECT_EQ(window->state().status_color, "#e0910a");

    // The window keeps answering while the check waits: a task appears in the list.
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("abcdef0123456789abcdef0123456789abcdef01", Json{{"status", "downloading"}, {"name", "任务"}});
    }
    // The row can appear only if the UI thread goes on handling events, and the gate is still
    // closed here.
    EXPECT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(on_ui.load());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(status_text(), "● 正在检测端口...");

    gate.open();
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(status_while_box, "● 正在检测端口...");
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].title, "端口检测");
    // Compared with the rule function's own output, so this covers the path from engine to box,
    // not the wording. The next line makes sure the engine's message stays out of the report.
    EXPECT_EQ(boxes[0].text, settings::port_report_text(result));
    EXPECT_EQ(boxes[0].text.find("本地端口正常监听"), std::string::npos);
    EXPECT_EQ(status_text(), "● 端口检测完成");
    EXPECT_EQ(window->state().status_color, "#0cb07b");
}

// Covers the report for an engine with nothing to tell: both port lines read as failed, the
// address as unavailable, and the suggestions heading stands with nothing below it.
TEST_F(PortCheckTest, SimulationEngineGivesTheEmptyReport) {
    AppServices s = fake_services();
    s.engines.torrent_available = false;
    const std::string program = dir.str();
    s.engines.make_torrent_engine = [program](const std::string& folder) {
        return std::unique_ptr<BitTorrentEngine>(new TorrentDownloaderFallback(folder, program));
    };
    open_ready(std::move(s));
    // Drops whatever start-up recorded; the title filter below then picks out the port report
    // alone.
    boxes.clear();
    click_port_check();
    ASSERT_TRUE(wait_until([this] { return !boxes_titled("端口检测").empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(boxes_titled("端口检测")[0].text,
              "端口检测结果：\n\n📌 本地端口监听：✗ 异常\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议：");
    EXPECT_EQ(status_text(), "● 端口检测完成");
}

}  // namespace
}  // namespace sorvane::test
