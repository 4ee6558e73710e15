// The private tracker page: the engine's tracker URLs one a line, an entry to
// add a line and a button to remove the selected one. Only Save turns the
// lines back into records.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/text.h"
#include "ui/guard.h"
#include "tarvel/gui/settings/settings_dialog.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "tarvel/gui/settings/settings_widgets.h"

namespace sorvane {

using settings::dialog_font;
using settings::set_char_width;

// Fills the list from the engine and leaves two pointers in vars_, through which the add and
// delete handlers find the list and the entry. Those handlers change only the list's lines, not
// the engine.
void SettingsDialog::show_tracker_settings() {
    QVBoxLayout* page = fresh_page();
    add_page_title(page, "私有Tracker设置", 10);

    add_page_label(page, QStringLiteral("添加私有Tracker可提高下载速度和稳定性"), dialog_font(9), "text_secondary");
    page->addSpacing(10);

    // The list (its own scroll bar on the right), ten lines high, growing with the pane.
    auto* list = new QListWidget(page_);
    list->setObjectName(QStringLiteral("settings_trackers_listbox"));
    list->setFont(dialog_font(9));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The floor is four lines of the 9-point font, so setFont has to come first. The stretch
    // factor of 1 given to addWidget lets the list take the page's spare height above that floor.
    list->setMinimumHeight(list->fontMetrics().lineSpacing() * 4);
    page->addSpacing(10);
    page->addWidget(list, 1);
    page->addSpacing(10);
    vars_.settings_trackers_listbox = list;

    // With no engine the list simply starts empty, and lines can still be added. The local pointer
    // is held while its trackers are read.
    if (const auto engine = host_.downloader()) {
        // URLs are outside text: shown as plain list items, never logged.
        for (const std::string& line : settings::tracker_lines(engine->private_trackers())) {
            list->addItem(qs(sanitize_utf8(line)));
        }
    }

    auto* input_row = new QWidget(page_);
    auto* row = new QHBoxLayout(input_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* entry = new QLineEdit(input_row);
    entry->setObjectName(QStringLiteral("settings_tracker_entry"));
    entry->setFont(dialog_font(10));
    entry->setFrame(false);
    entry->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(style("bg", "text")));
    row->addWidget(entry, 1);
    row->addSpacing(10);
    vars_.settings_tracker_entry = entry;

    // Captures by reference, which works because it is called only while this method runs. The
    // click handlers connected below outlive the method and therefore capture nothing but `this`.
    auto button = [&](const char* text, const char* name, const char* back) {
        auto* b = new QPushButton(QString::fromUtf8(text), input_row);
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        // Keeps Enter in the tracker entry from clicking one of these buttons, as an auto-default
        // button in a QDialog could.
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 3px; }").arg(style(back, "white")));
        set_char_width(b, 6);
        return b;
    };
    QPushButton* add = button("添加", "add_tracker_btn", "primary");
    QPushButton* del = button("删除", "del_tracker_btn", "error");
    connect(add, &QPushButton::clicked, this, [this] { guarded("添加Tracker", [this] { _add_tracker_in_settings(); }); });
    connect(del, &QPushButton::clicked, this, [this] { guarded("删除Tracker", [this] { _del_tracker_in_settings(); }); });
    row->addSpacing(3);
    row->addWidget(add);
    row->addSpacing(3);
    row->addWidget(del);
    page->addSpacing(10);
    page->addWidget(input_row);
    page->addSpacing(10);
}

// Appends the trimmed entry as one line: "  abc  " is added as "abc", and a blank entry does
// nothing. The form of the text is not checked, and one that is already listed gets a second line.
// The entry is cleared only after the line has been added.
void SettingsDialog::_add_tracker_in_settings() {
    QLineEdit* entry = vars_.settings_tracker_entry;
    QListWidget* list = vars_.settings_trackers_listbox;
    if (!entry || !list) return;
    const std::string text = trim(entry->text().toStdString());
    if (text.empty()) return;
    list->addItem(qs(text));
    entry->clear();
}

// Single selection means there is at most one item to remove; with none selected the list stays as
// it is.
void SettingsDialog::_del_tracker_in_settings() {
    QListWidget* list = vars_.settings_trackers_listbox;
    if (!list) return;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return;
    // takeItem only detaches the item and hands its ownership to the caller, so it must be deleted
    // here or it would leak.
    delete list->takeItem(list->row(selected.front()));
}

}  // namespace sorvane
