#pragma once

// The real main window, offscreen, with recorded message boxes, a steerable
// clock and a recorded process exit.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "support/qt_wait.h"
#include "support/scratch_dir.h"
#include "tarvel/gui/clipboard/clipboard_monitor.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/theme.h"
#include "tarvel/gui/widgets.h"
#include "fake_engines.h"

namespace sorvane::test {

struct RecordedBox {
    BoxKind kind;
    std::string title;
    std::string text;
};

class WindowTest : public ::testing::Test {
protected:
    ScratchDir dir{"gui"};
    std::vector<RecordedBox> boxes;
    std::vector<int> exits;
    std::vector<std::string> opened;
    double clock = 1'700'000'000.0;
    std::shared_ptr<FakeTorrentState> bt = std::make_shared<FakeTorrentState>();
    std::shared_ptr<FakeHttpState> http = std::make_shared<FakeHttpState>();
    std::unique_ptr<SimpleTorrentDownloaderGUI> window;
    // Questions asked (kind is unused) and the answer they all get.
    std::vector<RecordedBox> questions;
    bool answer_yes = true;
    // The folder chooser: where it started, and what it answers ("" = cancel).
    std::vector<std::string> chooser_starts;
    // Each opening's title, and whether it had a parent window.
    std::vector<std::pair<std::string, bool>> chooser_owners;
    std::string chosen_folder;

    // Services with the fake engines (the real formatter pair).
    AppServices fake_services() {
        AppServices s;
        s.engines.torrent_available = true;
        auto bts = bt;
        s.engines.make_torrent_engine = [bts](const std::string& folder) {
            bts->download_dir = folder;
            return std::unique_ptr<BitTorrentEngine>(new FakeTorrentEngine(bts));
        };
        s.engines.format_size = &format_size;
        s.engines.format_speed = &format_speed;
        auto hs = http;
        s.make_http_engine = [hs](const std::string&) {
            return std::unique_ptr<HttpDownloadEngine>(new FakeHttpEngine(hs));
        };
        return with_recorders(std::move(s));
    }

    AppServices with_recorders(AppServices s) {
        s.program_dir = dir.str();
        if (s.default_download_dir.empty()) s.default_download_dir = (dir / "downloads").string();
        s.now = [this] { return clock; };
        s.message_box = [this](QWidget*, BoxKind kind, const std::string& title, const std::string& text) {
            boxes.push_back({kind, title, text});
        };
        s.open_path = [this](const std::string& p) { opened.push_back(p); };
        s.exit_process = [this](int status) { exits.push_back(status); };
        s.ask_yes_no = [this](QWidget*, const std::string& title, const std::string& text) {
            questions.push_back({BoxKind::information, title, text});
            return answer_yes;
        };
        s.choose_folder = [this](QWidget* parent, const std::string& title, const std::string& start) {
            chooser_starts.push_back(start);
            chooser_owners.emplace_back(title, parent != nullptr);
            return chosen_folder;
        };
        return s;
    }

    void open(AppServices s) { window = std::make_unique<SimpleTorrentDownloaderGUI>(std::move(s)); }

    // Opens the window and waits until the engine start-up has ended.
    void open_ready(AppServices s) {
        open(std::move(s));
        ASSERT_TRUE(wait_until([this] { return window->state()._core_ready; }));
    }

    void TearDown() override { close_and_drain(); }

    // Destroys the window and waits for its background threads to end.
    void close_and_drain() {
        if (!window) return;
        auto shared = window->shared();
        window.reset();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shared->background_threads->load() > 0 && std::chrono::steady_clock::now() < end) {
            QTest::qWait(10);
        }
        EXPECT_EQ(shared->background_threads->load(), 0);
    }

    std::string status_text() const { return window->widgets().nav_status->text().toStdString(); }

    // Types `text` into the input box and presses the start button.
    void press_start(const std::string& text) {
        window->widgets().magnet_entry->setPlainText(QString::fromStdString(text));
        QTest::mouseClick(window->widgets().add_btn, Qt::LeftButton);
    }

    std::string last_box_text() const { return boxes.empty() ? std::string() : boxes.back().text; }

    std::vector<std::vector<std::string>> rows() const {
        std::vector<std::vector<std::string>> out;
        const auto* m = window->widgets().task_model;
        for (int r = 0; r < m->rowCount(); ++r) {
            std::vector<std::string> row{m->id_at(r)};
            for (const QString& c : m->cells_at(r)) row.push_back(c.toStdString());
            out.push_back(row);
        }
        return out;
    }
};

}  // namespace sorvane::test
