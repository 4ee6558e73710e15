// The settings menu and dialog on the real window with the simulation engine
// and the real HTTP engine: pages, page switches, cancel, Save and what Save
// leaves in the engines and in .settings.json, and a restart reading it back.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/text.h"
#include "http_downloader/http_downloader.h"
#include "tarvel/engines/torrent_downloader_fallback.h"
#include "settings_fixture.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the real window on the simulation torrent engine and a real HTTP engine, both given the
// test's folder as program folder, so the tests can look at actual limits, lists and files.
class SimulationSettingsTest : public SettingsTest {
protected:
    // Builds fresh services on each call but over the same program folder. The restart test relies
    // on this: its second window finds the settings file the first one wrote.
    AppServices sim_services() {
        AppServices s;
        s.engines.torrent_available = false;
        const std::string program = dir.str();
        s.engines.make_torrent_engine = [program](const std::string& folder) {
            return std::unique_ptr<BitTorrentEngine>(new TorrentDownloaderFallback(folder, program));
        };
        s.make_http_engine = loopback_http(program);
        return with_chooser(with_recorders(std::move(s)));
    }

    // Gives access to the concrete engine's limits. Call it after the engines have started, since
    // it dereferences the shared pointer; a different engine type would make the reference cast
    // throw std::bad_cast.
    HTTPDownloader& http_engine() { return dynamic_cast<HTTPDownloader&>(*window->shared()->http_downloader()); }
};

TEST_F(SimulationSettingsTest, MenuHasTwoEntriesBelowTheSettingsLabel) {
    open_ready(sim_services());
    QTest::mouseClick(window->widgets().settings_btn, Qt::LeftButton);
    ASSERT_TRUE(window->widgets().settings_menu);
    QMenu* menu = window->widgets().settings_menu;
    EXPECT_EQ(menu->objectName().toStdString(), "settings_menu");
    EXPECT_FALSE(menu->isTearOffEnabled());
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text().toStdString(), "软件设置");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text().toStdString(), "端口检测");
    // The position asked for is the button's lower left corner in screen coordinates. It is read
    // from a property because the platform may shift the popup to keep it on the screen.
    EXPECT_EQ(menu->property("requested_pos").toPoint(),
              window->widgets().settings_btn->mapToGlobal(QPoint(0, window->widgets().settings_btn->height())));
    menu->close();
}

// Opens the dialog on a window of known size and checks its place, its first page and the fields
// it fills from the window, then that a page switch moves the highlight and destroys the old page.
TEST_F(SimulationSettingsTest, DialogOpensCentredOnTheFolderPage) {
    open_ready(sim_services());
    window->widgets().root->move(100, 100);
    window->widgets().root->resize(880, 560);
    // The result is not asserted: the position check further down is measured from wherever the
    // window really is, but it does need the 880 by 560 size.
    wait_until([this] { return window->widgets().root->pos() == QPoint(100, 100) && window->widgets().root->width() == 880; }, std::chrono::milliseconds(3000));
    // Set before the dialog opens, because opening is what copies the limits into the dialog's
    // text fields, as "0" and "20480" below.
    window->state().current_download_limit = 0;
    window->state().current_upload_limit = 20480;
    open_dialog();
    SettingsDialog* d = dialog();
    EXPECT_EQ(d->windowTitle().toStdString(), "软件设置");
    EXPECT_EQ(d->size(), QSize(550, 400));
    // Centring gives (880 - 550) / 2 = 165 across and (560 - 400) / 2 = 80 down.
    EXPECT_EQ(d->pos(), window->widgets().root->pos() + QPoint(165, 80));  // (265, 180) for a window at (100, 100)
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->left_frame->width(), 150);

    // Page 0, its category highlighted alone.
    EXPECT_EQ(d->current_index(), 0);
    ASSERT_EQ(d->left_buttons.size(), 4u);
    const std::vector<std::string> names{"下载设置", "速度设置", "做种设置", "Tracker设置"};
    // Checks the other three buttons for the plain colours too, so two highlighted categories at
    // once would fail.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d->left_buttons[i]->text().toStdString(), names[i]);
        const std::string css = d->left_buttons[i]->styleSheet().toStdString();
        if (i == 0) {
            EXPECT_NE(css.find("background: #5a5ae0; color: white"), std::string::npos) << css;
        } else {
            EXPECT_NE(css.find("background: #e8edf3; color: #1c2738"), std::string::npos) << css;
        }
    }
    EXPECT_EQ(d->cancel_btn->text().toStdString(), "取消");
    EXPECT_EQ(d->confirm_btn->text().toStdString(), "保存");
    ASSERT_TRUE(d->dir_entry);
    EXPECT_EQ(d->dir_entry->text().toStdString(), window->shared()->download_dir());

    // The dialog-level fields, anew.
    EXPECT_EQ(window->state().settings.settings_download_dir, window->shared()->download_dir());
    EXPECT_EQ(window->state().settings.settings_download_limit, "0");
    EXPECT_EQ(window->state().settings.settings_upload_limit, "20480");
    // The speed texts and the tracker widgets belong to pages that have not been shown yet, so
    // they are still null after opening.
    EXPECT_FALSE(window->state().settings._speed_download_var);
    EXPECT_FALSE(window->state().settings._speed_upload_var);
    EXPECT_FALSE(window->state().settings.settings_trackers_listbox);
    EXPECT_FALSE(window->state().settings.settings_tracker_entry);

    select(2);
    EXPECT_EQ(d->current_index(), 2);
    EXPECT_NE(d->left_buttons[2]->styleSheet().toStdString().find("#5a5ae0"), std::string::npos);
    EXPECT_EQ(d->left_buttons[0]->styleSheet().toStdString().find("#5a5ae0"), std::string::npos);
    EXPECT_FALSE(d->dir_entry);  // the folder page is gone
}

// One pixel narrower than the dialog gives (549 - 550) / 2 = -0.5, which must round down to -1.
// Plain integer division would cut it to 0.
TEST_F(SimulationSettingsTest, SmallWindowPlacesTheDialogLeftOfIt) {
    open_ready(sim_services());
    // Lifts the window's minimum size, which could otherwise refuse a width of 549.
    window->widgets().root->setMinimumSize(0, 0);
    window->widgets().root->move(0, 40);
    window->widgets().root->resize(549, 560);
    // The platform may apply the new geometry a little later.
    if (!wait_until([this] { return window->widgets().root->width() == 549 && window->widgets().root->pos() == QPoint(0, 40); }, std::chrono::milliseconds(3000))) {
        GTEST_SKIP() << "the platform keeps the window elsewhere";
    }
    open_dialog();
    // Measured from where the window is now (a slow platform may still be moving it).
    EXPECT_EQ(dialog()->pos(), window->widgets().root->pos() + QPoint(-1, 80));
}

// The box mirrors the engine's seeding duration at the time the dialog opens: 0 leaves it clear
// and -1 ticks it. That is why the dialog is closed and opened again after the change.
TEST_F(SimulationSettingsTest, SeedingBoxStartsFromTheEngine) {
    open_ready(sim_services());  // the simulation engine starts with 0: seeding stops
    open_dialog();
    select(2);
    ASSERT_TRUE(dialog()->seeding_check);
    EXPECT_EQ(dialog()->seeding_check->text().toStdString(), "下载完成后继续做种");
    EXPECT_FALSE(dialog()->seeding_check->isChecked());
    press_cancel();
    ASSERT_TRUE(dialog_gone());

    window->shared()->downloader()->set_auto_seeding_duration(-1);
    open_dialog();
    select(2);
    EXPECT_TRUE(dialog()->seeding_check->isChecked());
}

// With no engine to ask, the seeding box falls back to checked and the tracker page to an empty
// list. The dialog must open all the same.
TEST_F(SimulationSettingsTest, SeedingBoxStartsCheckedWithoutAnEngine) {
    open(sim_services());  // before the engine start-up ran
    ASSERT_FALSE(window->shared()->downloader());
    window->show_settings_dialog();
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(window->state().settings.settings_enable_seeding);
    select(2);
    EXPECT_TRUE(dialog()->seeding_check->isChecked());
    select(3);
    EXPECT_TRUE(tracker_list_lines().empty());
}

// Typed values outlive a page switch because they are kept in the dialog's fields, not in the
// page's widgets. Cancel drops them, and the next dialog starts from the values in use.
TEST_F(SimulationSettingsTest, PageSwitchesKeepTheTypedFolderAndCancelForgetsIt) {
    open_ready(sim_services());
    const std::string in_use = window->shared()->download_dir();
    open_dialog();
    type_into(dialog()->dir_entry, "/typed/elsewhere");
    select(2);
    dialog()->seeding_check->click();
    // Each switch builds the page's widgets anew, so dir_entry and seeding_check are fetched
    // through dialog() every time; a pointer kept from before would be stale.
    select(0);
    EXPECT_EQ(dialog()->dir_entry->text().toStdString(), "/typed/elsewhere");
    select(2);
    EXPECT_TRUE(dialog()->seeding_check->isChecked());

    press_cancel();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(window->shared()->download_dir(), in_use);
    EXPECT_EQ(window->shared()->downloader()->auto_seeding_duration(), 0);
    // Cancel must not write: the settings file did not exist before and still does not.
    EXPECT_FALSE(fs::exists(dir / ".settings.json"));

    open_dialog();
    EXPECT_EQ(dialog()->dir_entry->text().toStdString(), in_use);
    select(2);
    EXPECT_FALSE(dialog()->seeding_check->isChecked());
}

// The chooser opens at the folder the program uses, even when the entry holds another typed path.
// Its answer goes to the entry and the dialog's field, and the shared folder stays as it was.
TEST_F(SimulationSettingsTest, ChooserStartsAtTheFolderInUse) {
    open_ready(sim_services());
    const std::string in_use = window->shared()->download_dir();
    open_dialog();
    type_into(dialog()->dir_entry, "/typed/elsewhere");

    // An empty answer stands for a cancelled chooser and must leave the typed text alone instead
    // of clearing the entry.
    chooser_answer = "";  // cancelled
    QTest::mouseClick(dialog()->browse_btn, Qt::LeftButton);
    EXPECT_EQ(chooser_starts, std::vector<std::string>{in_use});
    EXPECT_EQ(dialog()->dir_entry->text().toStdString(), "/typed/elsewhere");

    chooser_answer = (dir / "picked").string();
    QTest::mouseClick(dialog()->browse_btn, Qt::LeftButton);
    EXPECT_EQ(chooser_starts, (std::vector<std::string>{in_use, in_use}));
    // No title and no parent window.
    EXPECT_EQ(chooser_owners, (std::vector<std::pair<std::string, bool>>(2, {"", false})));
    EXPECT_EQ(dialog()->dir_entry->text().toStdString(), chooser_answer);
    EXPECT_EQ(window->state().settings.settings_download_dir, chooser_answer);
    EXPECT_EQ(window->shared()->download_dir(), in_use);  // only Save applies it
}

// Covers which mode button is highlighted for given limits, what the buttons write into the boxes,
// and how long typed texts last.
TEST_F(SimulationSettingsTest, SpeedPageModesAndHighlight) {
    open_ready(sim_services());
    // Limits in the window's own unit together with the one button expected to be highlighted.
    struct Case {
        std::int64_t down, up;
        const char* highlighted;
    };
    // The rows pin the edges: a download limit of 5120 still counts as conservative while 5121
    // does not, and 0 means unlimited instead of being taken as the smallest number.
    for (const Case& c : std::vector<Case>{{0, 0, "unlimited_btn"},
                                           {5120, 512, "conservative_btn"},
                                           {5121, 1024, "balanced_btn"},
                                           {1, 1, "conservative_btn"},
                                           {20480, 4096, "balanced_btn"}}) {
        window->state().current_download_limit = c.down;
        window->state().current_upload_limit = c.up;
        open_dialog();
        select(1);
        SettingsDialog* d = dialog();
        ASSERT_TRUE(d->download_combo && d->upload_combo);
        EXPECT_EQ(d->download_combo->currentText().toStdString(), std::to_string(c.down));
        EXPECT_EQ(d->upload_combo->currentText().toStdString(), std::to_string(c.up));
        // Compares all three buttons with the expected name, so exactly one of them may be active.
        for (QPushButton* b : {d->balanced_btn.data(), d->conservative_btn.data(), d->unlimited_btn.data()}) {
            EXPECT_EQ(b->property("active").toBool(), b->objectName() == QLatin1String(c.highlighted))
                << c.down << " " << b->objectName().toStdString();
        }
        press_cancel();
        ASSERT_TRUE(dialog_gone());
    }

    window->state().current_download_limit = 20480;
    window->state().current_upload_limit = 4096;
    open_dialog();
    select(1);
    SettingsDialog* d = dialog();
    EXPECT_EQ(d->balanced_btn->text().toStdString(), "均衡模式");
    EXPECT_EQ(d->conservative_btn->text().toStdString(), "保守模式");
    EXPECT_EQ(d->unlimited_btn->text().toStdString(), "极速模式");
    QStringList presets;
    for (int i = 0; i < d->download_combo->count(); ++i) presets << d->download_combo->itemText(i);
    EXPECT_EQ(presets.join(',').toStdString(), "0,5120,10240,20480,51200,102400");

    QTest::mouseClick(d->unlimited_btn, Qt::LeftButton);
    EXPECT_EQ(d->download_combo->currentText().toStdString(), "0");
    // The fastest mode lifts the download limit but still caps the upload at 2048.
    EXPECT_EQ(d->upload_combo->currentText().toStdString(), "2048");
    EXPECT_TRUE(d->unlimited_btn->property("active").toBool());
    EXPECT_FALSE(d->balanced_btn->property("active").toBool());

    // Typing and presets leave the highlight; the highlighted button puts its values back.
    type_into(d->download_combo, "300");
    // Choosing a preset by index must reach the bound text just as typing does: entry 4 of the
    // upload box is 5120.
    d->upload_combo->setCurrentIndex(4);
    EXPECT_EQ(*window->state().settings._speed_download_var, "300");
    EXPECT_EQ(*window->state().settings._speed_upload_var, "5120");
    EXPECT_TRUE(d->unlimited_btn->property("active").toBool());
    // The button is already active, yet a click has to write its values again: 300 goes back to 0
    // and 5120 to 2048.
    QTest::mouseClick(d->unlimited_btn, Qt::LeftButton);
    EXPECT_EQ(d->download_combo->currentText().toStdString(), "0");
    EXPECT_EQ(*window->state().settings._speed_upload_var, "2048");

    // Away and back: the page starts again from the window's limits, while the
    // window fields keep the last texts until the page is shown again.
    type_into(d->download_combo, "777");
    // Leaving destroys the page, but the text variable keeps "777" until the page is built again.
    select(0);
    EXPECT_EQ(*window->state().settings._speed_download_var, "777");
    select(1);
    // The rebuilt page reads the window's limit of 20480, not the 777 typed before, and the
    // highlight follows that limit as well.
    EXPECT_EQ(dialog()->download_combo->currentText().toStdString(), "20480");
    EXPECT_TRUE(dialog()->balanced_btn->property("active").toBool());
}

// Edits the list through its buttons and shows that all of it stays in the widget: without Save
// the engine's list is unchanged and comes back when the page is shown again.
TEST_F(SimulationSettingsTest, TrackerPageAddsAndRemovesLines) {
    open_ready(sim_services());
    // The records include a disabled one and an address with a query, because the page must list
    // every record and show each address in full.
    const Json three = Json::parse(R"([
        {"name": "甲", "url": "https://a.example/announce?passkey=secret", "enabled": true},
        {"name": "乙", "url": "udp://b.example:6969", "enabled": false},
        {"name": "丙", "url": "http://c.example/announce", "enabled": true}])");
    window->shared()->downloader()->set_private_trackers(three);
    open_dialog();
    select(3);
    EXPECT_EQ(tracker_list_lines(), (std::vector<std::string>{"https://a.example/announce?passkey=secret",
                                                              "udp://b.example:6969", "http://c.example/announce"}));
    QLineEdit* entry = window->state().settings.settings_tracker_entry;
    QListWidget* list = window->state().settings.settings_trackers_listbox;
    ASSERT_TRUE(entry && list);
    // These two buttons are looked up by object name, so renaming them breaks the tests here that
    // add or remove lines.
    auto* add = dialog()->findChild<QPushButton*>(QStringLiteral("add_tracker_btn"));
    auto* del = dialog()->findChild<QPushButton*>(QStringLiteral("del_tracker_btn"));
    ASSERT_TRUE(add && del);
    EXPECT_EQ(add->text().toStdString(), "添加");
    EXPECT_EQ(del->text().toStdString(), "删除");

    // Surrounding spaces are cut before the line is added, and the entry is cleared afterwards.
    type_into(entry, "  udp://new.example:1337  ");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(tracker_list_lines().back(), "udp://new.example:1337");
    EXPECT_TRUE(entry->text().isEmpty());
    // Blank text adds nothing, and the entry keeps its spaces: clearing happens only when a line
    // was really added.
    type_into(entry, "   ");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(tracker_list_lines().size(), 4u);
    EXPECT_EQ(entry->text().toStdString(), "   ");
    type_into(entry, "udp://new.example:1337");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(tracker_list_lines().size(), 5u);  // the same text twice

    // Clearing the selection leaves Qt's current row in place, so this shows that removal goes by
    // the selected line, not by the current one.
    list->clearSelection();
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(tracker_list_lines().size(), 5u);
    list->setCurrentRow(1);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(tracker_list_lines(),
              (std::vector<std::string>{"https://a.example/announce?passkey=secret", "http://c.example/announce",
                                        "udp://new.example:1337", "udp://new.example:1337"}));

    // Away and back: the engine's list again.
    select(0);
    // The shared pointer to the list turns null once the page is gone, so code using it has to
    // check it first.
    EXPECT_FALSE(window->state().settings.settings_trackers_listbox);
    select(3);
    EXPECT_EQ(tracker_list_lines().size(), 3u);
    EXPECT_EQ(window->shared()->downloader()->private_trackers(), three);
}

// Changes something on every page, saves once, and follows the values into the window, both
// engines and the file, then opens a second window on the same folder to read them back.
TEST_F(SimulationSettingsTest, SaveReachesTheEnginesTheFileAndARestart) {
    open_ready(sim_services());
    const fs::path target = dir / "新的下载目录";
    // The folder has to exist before Save, which ignores a path that is not a folder.
    fs::create_directories(target);
    window->shared()->downloader()->set_private_trackers(Json::parse(R"([
        {"name": "留下", "url": "https://keep.example/announce", "enabled": false},
        {"name": "删掉", "url": "https://drop.example/announce", "enabled": true}])"));

    open_dialog();
    // The spaces around the path and around the download limit below must be cut before use.
    type_into(dialog()->dir_entry, "  " + target.string() + "  ");
    select(1);
    type_into(dialog()->download_combo, " 2048 ");
    type_into(dialog()->upload_combo, "256");
    select(2);
    // Ticks and clears the box so that the value passes through a real change and ends as off,
    // which is stored as a duration of 0.
    dialog()->seeding_check->setChecked(true);
    dialog()->seeding_check->setChecked(false);
    // The tracker page comes last and is still shown at Save; edits made there are dropped when
    // another page is opened.
    select(3);
    window->state().settings.settings_trackers_listbox->setCurrentRow(1);
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("del_tracker_btn")), Qt::LeftButton);
    type_into(window->state().settings.settings_tracker_entry, "udp://added.example:80");
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("add_tracker_btn")), Qt::LeftButton);
    press_save();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(status_text(), "● 设置已保存");
    EXPECT_EQ(window->state().status_color, "#0cb07b");

    // The kept line must hold on to its old name and its disabled flag. The new line has no record
    // behind it, so its address also becomes its name and it starts enabled.
    const Json trackers = Json::parse(R"([
        {"name": "留下", "url": "https://keep.example/announce", "enabled": false},
        {"name": "udp://added.example:80", "url": "udp://added.example:80", "enabled": true}])");
    // The window, the simulation engine and the HTTP engine.
    EXPECT_EQ(window->shared()->download_dir(), target.string());
    EXPECT_EQ(window->widgets().dir_label->text().toStdString(), target.string());
    EXPECT_EQ(window->state().current_download_limit, 2048);
    EXPECT_EQ(window->state().current_upload_limit, 256);
    // Hides the fixture's member of the same name inside this test and refers to the first
    // window's engine, so the checks after the restart ask the window again.
    auto bt = window->shared()->downloader();
    EXPECT_EQ(bt->download_dir(), target.string());
    // The window counts in units of 1024 bytes and the engines in bytes per second: 2048 becomes
    // 2097152.
    EXPECT_EQ(bt->download_rate_limit(), 2048 * 1024);
    EXPECT_EQ(bt->upload_rate_limit(), 256 * 1024);
    EXPECT_EQ(bt->auto_seeding_duration(), 0);
    EXPECT_EQ(bt->private_trackers(), trackers);
    EXPECT_EQ(http_engine().download_rate_limit(), 2048 * 1024);
    EXPECT_EQ(http_engine().upload_rate_limit(), 256 * 1024);
    EXPECT_FALSE(fs::exists(dir / "private_trackers.json"));  // the simulation engine has no tracker file

    // The file, in its key order, readable by the owner only.
    const Json file = settings_file();
    EXPECT_EQ(keys_of(file), file_key_order());
    // The file holds the window's numbers, 2048 and 256, not the engines' byte values. Writing
    // bytes here would multiply the limits by 1024 at each restart.
    EXPECT_EQ(file["download_rate_limit"], 2048);
    EXPECT_EQ(file["upload_rate_limit"], 256);
    EXPECT_EQ(file["auto_seeding_duration"], 0);
    EXPECT_EQ(file["download_dir"], target.string());
    EXPECT_EQ(file["private_trackers"], trackers);
    // No temporary file may be left behind after a successful write.
    EXPECT_FALSE(fs::exists(dir / ".settings.tmp"));
    EXPECT_EQ(fs::status(dir / ".settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A restart reads everything back.
    window->widgets().root->close();
    // The first window has to be closed and its work drained before the second one opens on the
    // same files.
    close_and_drain();
    open_ready(sim_services());
    EXPECT_EQ(window->shared()->download_dir(), target.string());
    EXPECT_EQ(window->state().current_download_limit, 2048);
    EXPECT_EQ(window->state().current_upload_limit, 256);
    EXPECT_EQ(window->shared()->downloader()->auto_seeding_duration(), 0);
    EXPECT_EQ(window->shared()->downloader()->private_trackers(), trackers);
    EXPECT_EQ(http_engine().download_rate_limit(), 2048 * 1024);
    open_dialog();
    EXPECT_EQ(dialog()->dir_entry->text().toStdString(), target.string());
    select(2);
    EXPECT_FALSE(dialog()->seeding_check->isChecked());
}

// Runs several typed limit pairs through Save in one window. Both texts are taken together: "abc"
// with "5" leaves the upload limit at 70 as well.
TEST_F(SimulationSettingsTest, LimitTextsOnSave) {
    open_ready(sim_services());
    window->state().current_download_limit = 700;
    window->state().current_upload_limit = 70;
    // One Save with its typed texts and the limits expected afterwards. An empty optional means
    // the speed page is never opened, which differs from opening it and typing two empty texts.
    struct Case {
        const char* what;
        std::optional<std::pair<std::string, std::string>> typed;  // none: the speed page is never shown
        std::int64_t down, up;                                     // the window's limits after Save
        std::int64_t http_down;                                    // the HTTP engine's bytes per second
    };
    // The order matters, as each case starts from the limits the one before left: the first three
    // keep 700 and 70, and the empty texts then set both to 0. With "-5" the window keeps -5 and
    // the simulation engine gets -5120, while the HTTP engine ends at 0. "1024" must not be
    // completed to the preset 10240.
    const std::vector<Case> cases{
        {"page never shown: the limits as they were", std::nullopt, 700, 70, 700 * 1024},
        {"letters: nothing changes", std::make_pair("abc", "5"), 700, 70, 700 * 1024},
        {"a number beyond the engines' range: nothing changes", std::make_pair("9007199254740992", "5"), 700, 70,
         700 * 1024},
        {"both empty: unlimited", std::make_pair("", ""), 0, 0, 0},
        {"minus five passes on; the HTTP engine takes it as unlimited", std::make_pair("-5", "+7"), -5, 7, 0},
        {"a typed prefix of a preset stays as typed", std::make_pair("1024", "5"), 1024, 5, 1024 * 1024},
    };
    for (const Case& c : cases) {
        // Brings the HTTP engine in line with the window before each case, so that an expected
        // "nothing changes" is measured from a known value.
        http_engine().set_speed_limit(window->state().current_download_limit, window->state().current_upload_limit);
        const std::int64_t before_http = http_engine().download_rate_limit();
        open_dialog();
        if (c.typed) {
            select(1);
            type_into(dialog()->download_combo, c.typed->first);
            type_into(dialog()->upload_combo, c.typed->second);
            // Leaves the speed page before Save, which shows that typed limits count even when
            // their page is no longer shown. Tracker edits behave the other way.
            select(0);
        }
        press_save();
        ASSERT_TRUE(dialog_gone()) << c.what;
        EXPECT_EQ(status_text(), "● 设置已保存") << c.what;
        EXPECT_EQ(window->state().current_download_limit, c.down) << c.what;
        EXPECT_EQ(window->state().current_upload_limit, c.up) << c.what;
        EXPECT_EQ(window->shared()->downloader()->download_rate_limit(), c.down * 1024) << c.what;
        EXPECT_EQ(window->shared()->downloader()->upload_rate_limit(), c.up * 1024) << c.what;
        // If the page was never shown, the HTTP engine must keep the value read before the dialog
        // opened; otherwise the case's own number applies.
        EXPECT_EQ(http_engine().download_rate_limit(), c.typed ? c.http_down : before_http) << c.what;
        const Json file = settings_file();
        EXPECT_EQ(file["download_rate_limit"], c.down) << c.what;
        EXPECT_EQ(file["upload_rate_limit"], c.up) << c.what;
    }
}

// A folder that cannot be used is skipped without an error: the rest of Save still runs, the
// status reports success, and the file receives the folder in use, not the typed one.
TEST_F(SimulationSettingsTest, FolderThatDoesNotExistOrIsAFileIsIgnored) {
    open_ready(sim_services());
    const std::string in_use = window->shared()->download_dir();
    const fs::path file = dir / "a-file.txt";
    write_file(file, "not a folder");
    // The first path does not exist and the second does but is a regular file, so a check for mere
    // existence would fail here.
    for (const fs::path& typed : {dir / "missing", file}) {
        open_dialog();
        type_into(dialog()->dir_entry, typed.string());
        press_save();
        ASSERT_TRUE(dialog_gone()) << typed;
        EXPECT_EQ(window->shared()->download_dir(), in_use) << typed;
        EXPECT_EQ(window->widgets().dir_label->text().toStdString(), in_use) << typed;
        EXPECT_EQ(window->shared()->downloader()->download_dir(), in_use) << typed;
        EXPECT_EQ(status_text(), "● 设置已保存") << typed;
        EXPECT_EQ(settings_file()["download_dir"], in_use) << typed;
    }
}

// Save looks every line up once: a long private tracker list saves at once,
// with each listed record kept and the new line made a record. Save is timed
// up to three times, as the machine is shared: a search of the whole list per
// line takes seconds every time, a look-up per line a small part of the bound.
TEST_F(SimulationSettingsTest, SaveWithTwentyThousandTrackerLinesIsQuick) {
    open_ready(sim_services());
    constexpr int kLines = 20000;
#if defined(__SANITIZE_THREAD__)
    constexpr double kBound = 4.0;  // ThreadSanitizer slows every step about ten times
#elif defined(__SANITIZE_ADDRESS__)
    constexpr double kBound = 2.0;  // AddressSanitizer slows every step several times
#else
    constexpr double kBound = 0.5;
#endif
    Json records = Json::array();
    for (int i = 0; i < kLines; ++i) {
        // Every third record is disabled, starting with the first, and each name differs from its
        // address. A Save that rebuilt the records from the listed lines alone would lose both and
        // fail the comparison.
        records.push_back({{"name", "站点" + std::to_string(i)},
                           {"url", "https://t" + std::to_string(i) + ".example/announce?passkey=" + std::to_string(i)},
                           {"enabled", i % 3 != 0}});
    }
    // The expected list is the original records in order, followed by the added line as a record
    // named after its address.
    Json want = records;
    want.push_back({{"name", "udp://added.example:80"}, {"url", "udp://added.example:80"}, {"enabled", true}});
    window->shared()->downloader()->set_private_trackers(records);

    double best = 1e9;
    // Runs once and repeats only while the best time is a near miss, at most three rounds. With a
    // bound of 0.5, a best of 0.7 is tried again, while 0.4 has passed and 2.0 is too slow to
    // blame on a busy machine.
    for (int round = 0; round == 0 || (round < 3 && best >= kBound && best < 4 * kBound); ++round) {
        open_dialog();
        select(3);
        // The line is added in the first round only. Later rounds load the list that round saved,
        // which already has the extra line, so the count below is 20001 every time.
        if (round == 0) {
            ASSERT_EQ(window->state().settings.settings_trackers_listbox->count(), kLines);
            type_into(window->state().settings.settings_tracker_entry, "udp://added.example:80");
            QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("add_tracker_btn")), Qt::LeftButton);
        }
        ASSERT_EQ(window->state().settings.settings_trackers_listbox->count(), kLines + 1);
        // Only the Save press is timed; opening the dialog and filling a list this long stay
        // outside the bound.
        const auto t0 = std::chrono::steady_clock::now();
        press_save();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ASSERT_TRUE(dialog_gone());
        EXPECT_EQ(window->shared()->downloader()->private_trackers(), want) << "round " << round;
    }
    EXPECT_LT(best, kBound);
    EXPECT_EQ(settings_file()["private_trackers"], want);
}

// Save takes the tracker lines from the page only if that page is the one shown. The three parts
// cover it never opened, opened and left, and shown at the moment of Save.
TEST_F(SimulationSettingsTest, TrackerPageNeverShownOrLeftKeepsTheList) {
    open_ready(sim_services());
    const Json list = Json::parse(R"([{"name": "n", "url": "https://t.example/a", "enabled": false}])");
    window->shared()->downloader()->set_private_trackers(list);
    open_dialog();
    press_save();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(window->shared()->downloader()->private_trackers(), list);
    EXPECT_EQ(settings_file()["private_trackers"], list);

    // A line removed, then another page, then Save: the line stays.
    open_dialog();
    select(3);
    window->state().settings.settings_trackers_listbox->setCurrentRow(0);
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("del_tracker_btn")), Qt::LeftButton);
    // Switching away discards the removal together with the page, so Save falls back to the
    // engine's list.
    select(1);
    press_save();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(window->shared()->downloader()->private_trackers(), list);

    // Every line removed with the page shown: an empty list.
    open_dialog();
    select(3);
    window->state().settings.settings_trackers_listbox->setCurrentRow(0);
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("del_tracker_btn")), Qt::LeftButton);
    press_save();
    ASSERT_TRUE(dialog_gone());
    // An empty list on the shown page is a real value, to be stored as an empty array and not
    // mistaken for "no change".
    EXPECT_EQ(window->shared()->downloader()->private_trackers(), Json::array());
    EXPECT_EQ(settings_file()["private_trackers"], Json::array());
}

// Makes the file write fail and checks that the user can try again from the same dialog, with the
// steps done before the write still in force.
TEST_F(SimulationSettingsTest, FailedWriteKeepsTheDialogOpenAndASecondSaveSucceeds) {
    open_ready(sim_services());
    const fs::path target = dir / "目标";
    fs::create_directories(target);
    // Opening a path for writing fails when a folder has that name, so this forces the error
    // without touching permissions.
    fs::create_directories(dir / ".settings.tmp");  // a folder where the temporary file goes
    open_dialog();
    type_into(dialog()->dir_entry, target.string());
    // Counted beforehand because start-up may already have recorded boxes; Save must add exactly
    // one.
    const std::size_t boxes_before = boxes.size();
    press_save();
    ASSERT_EQ(boxes.size(), boxes_before + 1);
    const RecordedBox& box = boxes.back();
    EXPECT_EQ(box.kind, BoxKind::error);
    EXPECT_EQ(box.title, "保存失败");
    const std::string head = "设置保存失败:\n";
    const std::string tail = "\n\n请以管理员身份运行程序。";
    // Longer than head and tail together, so some text giving the cause must stand between them.
    ASSERT_GT(box.text.size(), head.size() + tail.size());
    EXPECT_EQ(box.text.substr(0, head.size()), head);
    EXPECT_EQ(box.text.substr(box.text.size() - tail.size()), tail);
    // The dialog stays open; the earlier steps stay done.
    QTest::qWait(50);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialog()->isVisible());
    // The folder is applied before the file is written and is not rolled back when the write
    // fails.
    EXPECT_EQ(window->shared()->download_dir(), target.string());
    const std::string note = "下载目录已更新: " + target.string();
    // The status line still shows the folder step's note, as the failed Save never got to its
    // final message. Notes longer than 30 are cut there and end in an ellipsis; the length depends
    // on the test folder's path, so both forms are allowed for.
    EXPECT_EQ(status_text(), "● " + (utf8_length(note) > 30 ? utf8_prefix(note, 30) + "…" : note));

    // With the blocking folder gone, pressing Save again in the open dialog must succeed without
    // anything being typed anew.
    fs::remove(dir / ".settings.tmp");
    press_save();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(status_text(), "● 设置已保存");
    EXPECT_EQ(settings_file()["download_dir"], target.string());
}

// Covers two habits of Qt: Return in a dialog can press a default button, and a label can take
// text that looks like markup for rich text. Neither may happen here.
TEST_F(SimulationSettingsTest, EnterSavesNothingAndOutsideTextStaysPlain) {
    open_ready(sim_services());
    // The slash in the closing tag splits the name into two nested folders, so create_directories
    // is needed to make both.
    const fs::path marked = dir / "<b>粗体</b>";
    fs::create_directories(marked);
    window->shared()->downloader()->set_private_trackers(
        Json::parse(R"([{"name": "m", "url": "<i>https://t.example/a</i>", "enabled": true}])"));
    open_dialog();
    select(3);
    type_into(window->state().settings.settings_tracker_entry, "udp://typed.example:1");
    // Return must neither add the line nor clear the entry; adding takes a click on the button.
    QTest::keyClick(window->state().settings.settings_tracker_entry, Qt::Key_Return);
    EXPECT_EQ(tracker_list_lines(), std::vector<std::string>{"<i>https://t.example/a</i>"});
    EXPECT_EQ(window->state().settings.settings_tracker_entry->text().toStdString(), "udp://typed.example:1");
    select(0);
    type_into(dialog()->dir_entry, marked.string());
    QTest::keyClick(dialog()->dir_entry, Qt::Key_Return);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialog()->isVisible());
    // Return in the folder entry has not saved: the dialog is still open and no settings file was
    // written.
    EXPECT_FALSE(fs::exists(dir / ".settings.json"));

    press_save();
    ASSERT_TRUE(dialog_gone());
    // A label left on automatic detection could render this path in bold and hide the tags, so the
    // format is checked along with the text. The status label needs the same, since it also shows
    // paths.
    EXPECT_EQ(window->widgets().dir_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->widgets().dir_label->text().toStdString(), marked.string());
    EXPECT_EQ(window->widgets().nav_status->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace sorvane::test
