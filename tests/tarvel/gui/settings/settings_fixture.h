#pragma once

// The real window offscreen with its settings dialog, driven like a user:
// the settings label, the menu entry, the category buttons, the fields and
// the two buttons at the bottom. The folder chooser is recorded.

#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QApplication>

#include "core/json_file.h"
#include "http_downloader/http_downloader.h"
#include "tarvel/gui/settings/settings_dialog.h"
#include "../window_fixture.h"

namespace sorvane::test {

class SettingsTest : public WindowTest {
protected:
    std::vector<std::string> chooser_starts;
    std::vector<std::pair<std::string, bool>> chooser_owners;  // title, has a parent
    std::string chooser_answer;

    AppServices with_chooser(AppServices s) {
        s.choose_folder = [this](QWidget* parent, const std::string& title, const std::string& start) {
            chooser_starts.push_back(start);
            chooser_owners.emplace_back(title, parent != nullptr);
            return chooser_answer;
        };
        return s;
    }

    SettingsDialog* dialog() const { return window->widgets().settings_dialog.data(); }

    // Clicks the settings label and triggers the menu entry at `index`,
    // which must read `text`.
    void trigger_menu_entry(int index, const std::string& text) {
        QTest::mouseClick(window->widgets().settings_btn, Qt::LeftButton);
        ASSERT_TRUE(window->widgets().settings_menu);
        QAction* entry = window->widgets().settings_menu->actions().value(index);
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->text().toStdString(), text);
        entry->trigger();
        if (window->widgets().settings_menu) window->widgets().settings_menu->close();
    }

    // The menu entry "软件设置".
    void open_dialog() {
        trigger_menu_entry(0, "软件设置");
        ASSERT_TRUE(dialog());
    }

    // The real HTTP engine with its files in `program_dir`.
    static std::function<std::unique_ptr<HttpDownloadEngine>(const std::string&)> loopback_http(
        const std::string& program_dir) {
        return [program_dir](const std::string& folder) {
            HttpEngineOptions options;
            options.program_dir = program_dir;
            return std::unique_ptr<HttpDownloadEngine>(new HTTPDownloader(folder, options));
        };
    }

    void select(int index) { QTest::mouseClick(dialog()->left_buttons.at(static_cast<std::size_t>(index)), Qt::LeftButton); }
    void press_save() { QTest::mouseClick(dialog()->confirm_btn, Qt::LeftButton); }
    void press_cancel() {
        QTest::mouseClick(dialog()->cancel_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Waits until a closed dialog is gone.
    bool dialog_gone() {
        return wait_until([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !dialog();
        });
    }

    // Replaces a field's text as typing would (key clicks for ASCII text;
    // the test library cannot type other characters).
    static void type_into(QLineEdit* edit, const std::string& text) {
        // The field has the focus, as after a click into it: a field's
        // completion only works then. (The offscreen platform does not make
        // a shown dialog the active window by itself.)
        QApplication::setActiveWindow(edit->window());
        edit->setFocus(Qt::MouseFocusReason);
        edit->selectAll();
        edit->del();
        const QString typed = QString::fromStdString(text);
        bool ascii = true;
        for (QChar c : typed) ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(edit, typed);
        } else {
            edit->insert(typed);
        }
    }
    static void type_into(QComboBox* combo, const std::string& text) { type_into(combo->lineEdit(), text); }

    std::vector<std::string> tracker_list_lines() const {
        std::vector<std::string> out;
        QListWidget* list = window->state().settings.settings_trackers_listbox;
        for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
        return out;
    }

    Json settings_file() const {
        Json parsed;
        read_json_file(dir / ".settings.json", parsed);
        return parsed;
    }

    static std::vector<std::string> keys_of(const Json& object) {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        return keys;
    }

    static std::vector<std::string> file_key_order() {
        return {"download_rate_limit", "upload_rate_limit", "auto_seeding_duration", "download_dir",
                "private_trackers"};
    }

    std::vector<RecordedBox> boxes_titled(const std::string& title) const {
        std::vector<RecordedBox> out;
        for (const auto& b : boxes) {
            if (b.title == title) out.push_back(b);
        }
        return out;
    }
};

}  // namespace sorvane::test
