// The settings dialog's window, its category column, page switching, the
// folder page with its folder chooser, and the seeding page.
#include "tarvel/gui/settings/settings_dialog.h"

#include <filesystem>
#include <system_error>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/paths.h"
#include "ui/guard.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "tarvel/gui/settings/settings_widgets.h"
#include "ui/window_icon.h"

namespace sorvane {

namespace settings {

QFont dialog_font(int points, bool bold) {
    QFont f(QStringLiteral("Microsoft YaHei"));
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// Measures the digit 0 in the widget's present font, so a font must be set before this call. With
// a digit 9 pixels wide, 25 characters and a padding of 4 give 229 pixels.
void set_char_width(QWidget* widget, int chars, int padding) {
    widget->setFixedWidth(widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + padding);
}

}  // namespace settings

using settings::dialog_font;
using settings::set_char_width;

namespace {

QFrame* named_frame(QWidget* parent, const char* name, const QString& background) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    // The object name in the selector keeps the background to this frame; a bare QFrame rule would
    // also reach child frames and labels, as QLabel is a QFrame.
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; }").arg(QString::fromLatin1(name), background));
    return f;
}

}  // namespace

// Turns two palette keys into style declarations without a selector, which the caller wraps in a
// rule of its own. A key the palette lacks is used as the colour itself, so a plain colour name
// such as "white" works too.
QString SettingsDialog::style(const char* back, const char* fore, const QString& extra) const {
    auto colour = [this](const char* key) {
        auto it = host_.colors->find(key);
        return it == host_.colors->end() ? QString::fromLatin1(key) : qs(it->second);
    };
    return QStringLiteral("background: %1; color: %2; %3").arg(colour(back), colour(fore), extra);
}

// The base class takes the parent window before host is moved from; everything after that reads
// host_. The steps build on each other: build_frames makes the frames that hold buttons and pages,
// reset_fields sets the values the pages start from, and select_item restyles the category
// buttons, so they must exist by then.
SettingsDialog::SettingsDialog(SettingsHost host)
    : QDialog(host.window), host_(std::move(host)), vars_(*host_.vars) {
    setObjectName(QStringLiteral("settings_dialog"));
    // Closing destroys the dialog, so it has to be created with new, and a pointer to it must not
    // be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape ends the dialog like the close box.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    // The position in this list is the index used by the category buttons and by select_item, and
    // the order here is the order on screen.
    settings_items = {
        {"下载设置", &SettingsDialog::show_download_settings},
        {"速度设置", &SettingsDialog::show_speed_settings},
        {"做种设置", &SettingsDialog::show_seeding_settings},
        {"Tracker设置", &SettingsDialog::show_tracker_settings},
    };

    // 1-3. Centred over the main window (floor halves), shown once placed,
    // application-modal without a nested event loop.
    QWidget* main = host_.window;
    // With the main window at (100, 80) and 880 by 560 in size, the dialog goes to x = 100 + 330 /
    // 2 = 265 and y = 80 + 160 / 2 = 160.
    const auto [x, y] = settings::centred_over(main ? main->x() : 0, main ? main->y() : 0,
                                               main ? main->width() : 0, main ? main->height() : 0, 550, 400);
    setWindowOpacity(0.0);
    setWindowTitle(QStringLiteral("软件设置"));
    resize(550, 400);
    move(static_cast<int>(x), static_cast<int>(y));
    // Must be set before show(), because Qt ignores a change of modality on a visible window.
    setWindowModality(Qt::ApplicationModal);

    // 4. Icon, when present; any failure keeps the default icon.
    set_window_icon(this, host_.program_dir);

    // 5. Layout.
    QVBoxLayout* right = build_frames();

    // 6. The dialog-level fields, anew, in their order.
    reset_fields();

    // 7. The category buttons.
    build_category_buttons();

    // 8. The bottom row.
    build_button_row(right);

    setWindowOpacity(1.0);
    show();

    // 9. The first page.
    select_item(0);
}

// Nests the dialog's frames and returns the right column's layout, so that build_button_row can
// add its row below the content frame.
QVBoxLayout* SettingsDialog::build_frames() {
    const QString surface = qs(host_.color("surface"));
    setStyleSheet(QStringLiteral("QDialog#settings_dialog { background: %1; }").arg(surface));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    main_container = named_frame(this, "main_container", surface);
    outer->addWidget(main_container);
    auto* columns = new QHBoxLayout(main_container);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    left_frame = named_frame(main_container, "left_frame", qs(host_.color("bg")));
    // The category column keeps its width and the right one takes the rest: of the opening 550
    // pixels it gets 400, or 360 inside its side margins.
    left_frame->setFixedWidth(150);
    columns->addWidget(left_frame);
    right_frame = named_frame(main_container, "right_frame", surface);
    columns->addWidget(right_frame, 1);
    auto* right = new QVBoxLayout(right_frame);
    right->setContentsMargins(20, 15, 20, 15);
    right->setSpacing(0);
    content_frame = named_frame(right_frame, "content_frame", surface);
    right->addWidget(content_frame, 1);
    // Made once here; fresh_page puts each new page into this layout.
    auto* content_layout = new QVBoxLayout(content_frame);
    content_layout->setContentsMargins(0, 0, 0, 0);
    return right;
}

// Starts from the values in use, so edits from an earlier dialog that was cancelled do not come
// back. Both limit pointers in host_ must be set.
void SettingsDialog::reset_fields() {
    vars_ = SettingsVariables{};
    vars_.settings_download_dir = host_.download_dir();
    vars_.settings_download_limit = settings::limit_text(*host_.current_download_limit);
    vars_.settings_upload_limit = settings::limit_text(*host_.current_upload_limit);
    // Fetched once, so the test and the call below see the same engine. With no engine yet, the
    // seeding box gets its start value from an empty optional.
    const auto engine = host_.downloader();
    vars_.settings_enable_seeding =
        settings::seeding_box_initial(engine ? std::optional<int>(engine->auto_seeding_duration()) : std::nullopt);
}

void SettingsDialog::build_category_buttons() {
    auto* left = new QVBoxLayout(left_frame);
    left->setContentsMargins(10, 0, 10, 0);
    left->setSpacing(0);
    for (std::size_t i = 0; i < settings_items.size(); ++i) {
        auto* b = new QPushButton(qs(settings_items[i].first), left_frame);
        b->setObjectName(QStringLiteral("category_btn_%1").arg(i));
        b->setFont(dialog_font(10));
        b->setFlat(true);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the folder
        // entry would then press one of them.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        set_char_width(b, 12);
        // A copy for the closure: the loop counter moves on before any click arrives.
        const int index = static_cast<int>(i);
        connect(b, &QPushButton::clicked, this, [this, index] { guarded("切换设置页", [&] { select_item(index); }); });
        // Three pixels above and below each button leave six between neighbours.
        left->addSpacing(3);
        left->addWidget(b, 0, Qt::AlignHCenter);
        left->addSpacing(3);
        left_buttons.push_back(b);
    }
    // Takes up the spare height, which keeps the buttons at the top of the column.
    left->addStretch(1);
}

void SettingsDialog::build_button_row(QVBoxLayout* right) {
    const QString surface = qs(host_.color("surface"));
    btn_frame = named_frame(right_frame, "btn_frame", surface);
    right->addSpacing(10);
    // The content frame above has the stretch, so this row stays at the bottom with its natural
    // height.
    right->addWidget(btn_frame, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout(btn_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    cancel_btn = new QPushButton(QStringLiteral("取消"), btn_frame);
    cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    cancel_btn->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 4px; }")
                                  .arg(style("border", "text")));
    confirm_btn = new QPushButton(QStringLiteral("保存"), btn_frame);
    confirm_btn->setObjectName(QStringLiteral("confirm_btn"));
    confirm_btn->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 4px; }")
                                   .arg(style("primary", "white")));
    for (QPushButton* b : {cancel_btn, confirm_btn}) {
        b->setCursor(Qt::PointingHandCursor);
        set_char_width(b, 10);
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    // Closes without applying anything; the edits are dropped with the next reset_fields.
    connect(cancel_btn, &QPushButton::clicked, this, [this] { close(); });
    connect(confirm_btn, &QPushButton::clicked, this, [this] { guarded("保存设置", [this] { save_and_close(); }); });
}

// Marks one category button as active and calls the page method stored at the same index. Choosing
// the current category again rebuilds its page as well, and the edits survive because the pages
// write them to vars_ as they happen. An index outside the list, such as -1 or 4 with the present
// four entries, changes nothing.
void SettingsDialog::select_item(int index) {
    if (index < 0 || index >= static_cast<int>(settings_items.size())) return;
    for (std::size_t i = 0; i < left_buttons.size(); ++i) {
        const bool on = static_cast<int>(i) == index;
        left_buttons[i]->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 3px 10px; }")
                                           .arg(on ? style("primary", "white") : style("bg", "text")));
        left_buttons[i]->setProperty("active", on);
    }
    current_index_ = index;
    (this->*settings_items[static_cast<std::size_t>(index)].second)();
}

// Replaces the page in the content frame and returns its empty layout. Each page method calls this
// first, because the widgets that follow take page_ as their parent.
QVBoxLayout* SettingsDialog::fresh_page() {
    // The list is a copy, so deleting while looping is fine. It holds direct children alone: their
    // own children die with them and would be deleted twice if listed. The category buttons live
    // in another frame, so the one whose click led here is not destroyed during its own signal.
    for (QWidget* w : content_frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    page_ = new QWidget(content_frame);
    page_->setObjectName(QStringLiteral("settings_page"));
    page_->setStyleSheet(QStringLiteral("QWidget#settings_page { background: %1; }").arg(qs(host_.color("surface"))));
    content_frame->layout()->addWidget(page_);
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Needs the page_ made by fresh_page. The label is returned so that the caller can name it; fore
// is a palette key, as in style().
QLabel* SettingsDialog::add_page_label(QVBoxLayout* page, const QString& text, const QFont& font, const char* fore) {
    auto* label = new QLabel(text, page_);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style("surface", fore)));
    page->addWidget(label, 0, Qt::AlignLeft);
    return label;
}

void SettingsDialog::add_page_title(QVBoxLayout* page, const char* title, int gap_below) {
    // The titles are UTF-8 literals with Chinese text, which fromLatin1 would garble.
    add_page_label(page, QString::fromUtf8(title), dialog_font(14, true), "text")->setObjectName(QStringLiteral("page_title"));
    page->addSpacing(gap_below);
}

void SettingsDialog::show_download_settings() {
    QVBoxLayout* page = fresh_page();
    add_page_title(page, "下载设置", 15);

    auto* dir_frame = new QWidget(page_);
    dir_frame->setObjectName(QStringLiteral("dir_frame"));
    auto* row = new QHBoxLayout(dir_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("下载目录:"), dir_frame);
    label->setFont(dialog_font(10));
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style("surface", "text")));
    row->addWidget(label);
    row->addSpacing(10);
    dir_entry = new QLineEdit(qs(vars_.settings_download_dir), dir_frame);
    dir_entry->setObjectName(QStringLiteral("dir_entry"));
    dir_entry->setFont(dialog_font(10));
    dir_entry->setFrame(false);
    dir_entry->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(style("bg", "text")));
    // Comes after setFont, since the width is measured in the entry's font.
    set_char_width(dir_entry, 25, 4);
    // Stores each keystroke, so the text outlives the entry when another category replaces the
    // page. The folder in use does not change until the settings are saved.
    connect(dir_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { vars_.settings_download_dir = text.toStdString(); });
    row->addWidget(dir_entry);
    row->addSpacing(10);
    browse_btn = new QPushButton(QStringLiteral("浏览"), dir_frame);
    browse_btn->setObjectName(QStringLiteral("browse_btn"));
    browse_btn->setCursor(Qt::PointingHandCursor);
    browse_btn->setAutoDefault(false);
    browse_btn->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 3px 8px; }")
                                  .arg(style("primary", "white")));
    connect(browse_btn, &QPushButton::clicked, this,
            [this] { guarded("选择目录", [this] { _browse_download_dir(); }); });
    row->addWidget(browse_btn);
    row->addStretch(1);
    page->addSpacing(10);
    page->addWidget(dir_frame);
    page->addSpacing(10);
    page->addStretch(1);
}

void SettingsDialog::_browse_download_dir() {
    // Starts in the folder in use, not in the entry's text.
    const std::string chosen = host_.choose_folder ? host_.choose_folder(host_.download_dir()) : std::string();
    // An empty result means the chooser was cancelled or none was supplied; the entered folder
    // stays.
    if (chosen.empty()) return;
    // Stored directly because the entry may be absent. When it is there, setText raises
    // textChanged and stores the same folder again, which does no harm.
    vars_.settings_download_dir = chosen;
    if (dir_entry) dir_entry->setText(qs(chosen));
}

// Builds the seeding page from vars_; like the folder page, it records changes there and applies
// nothing itself.
void SettingsDialog::show_seeding_settings() {
    QVBoxLayout* page = fresh_page();
    add_page_title(page, "做种设置", 15);

    seeding_check = new QCheckBox(QStringLiteral("下载完成后继续做种"), page_);
    seeding_check->setObjectName(QStringLiteral("seeding_check"));
    seeding_check->setFont(dialog_font(10));
    // No hover change: the hovered box keeps its colours.
    seeding_check->setStyleSheet(QStringLiteral("QCheckBox { %1 } QCheckBox:hover { %1 }").arg(style("surface", "text")));
    // Set before the signal is connected, so filling in the start value does not count as a change
    // by the user.
    seeding_check->setChecked(vars_.settings_enable_seeding);
    connect(seeding_check, &QCheckBox::toggled, this, [this](bool on) { vars_.settings_enable_seeding = on; });
    page->addSpacing(10);
    page->addWidget(seeding_check, 0, Qt::AlignLeft);
    page->addSpacing(10);

    add_page_label(page, QStringLiteral("启用后，下载完成将自动进入做种状态"), dialog_font(9), "text_secondary");
    page->addStretch(1);
}

void SettingsDialog::save_and_close() {
    // A false result leaves the dialog open with its edits, so the user can correct them and save
    // again.
    if (apply_and_save_settings(host_, this)) close();
}

}  // namespace sorvane
