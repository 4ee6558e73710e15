// The speed-limit page: three quick modes and two editable limit fields whose
// texts live in the window's fields, so they survive a page switch.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/guard.h"
#include "tarvel/gui/settings/settings_dialog.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "tarvel/gui/settings/settings_widgets.h"

namespace sorvane {

using settings::dialog_font;
using settings::set_char_width;

namespace {

// The frame belongs to `parent`, which deletes it; the caller only has to place it in a layout.
QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Builds the page from top to bottom on the layout that fresh_page hands out. The order matters in
// one place: selected_mode has to be filled before add_mode_buttons runs, because that method ends
// by painting the highlight from it.
void SettingsDialog::show_speed_settings() {
    QVBoxLayout* page = fresh_page();
    add_page_title(page, "速度设置", 15);
    add_speed_hint(page);

    // This showing's state: the highlighted mode and the two texts, afresh
    // from the window's limits.
    selected_mode = {{"current", "balanced"}};
    const std::string down_text = settings::limit_text(*host_.current_download_limit);
    const std::string up_text = settings::limit_text(*host_.current_upload_limit);
    // The starting highlight follows from the download limit alone; the upload limit has no part
    // in the choice.
    selected_mode["current"] = settings::initial_speed_mode(*host_.current_download_limit);
    add_mode_buttons(page);

    page->addWidget(separator(page_));
    page->addSpacing(12);
    // Both fields are created after the mode buttons, and each is tied to its own text in vars_.
    // set_mode reaches them later through these two pointers.
    download_combo = add_limit_field(page, "下载速度限制", "download_combo", settings::download_presets(), down_text,
                                     vars_._speed_download_var, 12);
    upload_combo = add_limit_field(page, "上传速度限制", "upload_combo", settings::upload_presets(), up_text,
                                   vars_._speed_upload_var, 15);
    page->addStretch(1);
}

// "0 = 无限制" under the title, and the line below it.
void SettingsDialog::add_speed_hint(QVBoxLayout* page) {
    add_page_label(page, QStringLiteral("0 = 无限制"), dialog_font(9), "text_secondary");
    page->addSpacing(10);
    page->addWidget(separator(page_));
    page->addSpacing(12);
}

// "快速选择" and the row of the three modes, highlighted after selected_mode.
void SettingsDialog::add_mode_buttons(QVBoxLayout* page) {
    add_page_label(page, QStringLiteral("快速选择"), dialog_font(10), "text");
    page->addSpacing(8);

    auto* mode_row = new QWidget(page_);
    mode_row->setObjectName(QStringLiteral("mode_row"));
    auto* modes = new QHBoxLayout(mode_row);
    modes->setContentsMargins(0, 0, 0, 0);
    modes->setSpacing(8);
    page->addWidget(mode_row);
    page->addSpacing(15);

    // One button for each mode the rules list; its object name is the key plus "_btn", so
    // "balanced" gives "balanced_btn". The three pointers kept below are what update_mode_buttons
    // paints, so a new mode needs a pointer here and a case there.
    for (const settings::SpeedMode& mode : settings::speed_modes()) {
        auto* b = new QPushButton(QString::fromUtf8(mode.text), mode_row);
        b->setObjectName(QString::fromLatin1(mode.key) + QStringLiteral("_btn"));
        b->setFont(dialog_font(9));
        b->setCursor(Qt::PointingHandCursor);
        // A push button inside a QDialog is auto-default unless told otherwise, and Enter typed in
        // a limit field could then click a mode and overwrite the text.
        b->setAutoDefault(false);
        set_char_width(b, 8);
        // The click handler runs long after this loop, so it captures its own copy of the key, not
        // the loop's reference.
        const std::string key = mode.key;
        connect(b, &QPushButton::clicked, this, [this, key] { guarded("速度模式", [&] { set_mode(key); }); });
        modes->addWidget(b);
        if (key == "balanced") balanced_btn = b;
        if (key == "conservative") conservative_btn = b;
        if (key == "unlimited") unlimited_btn = b;
    }
    modes->addStretch(1);
    // Has to come after the loop: the button pointers it paints are set there.
    update_mode_buttons();
}

// One labelled limit field bound to a window text field.
QComboBox* SettingsDialog::add_limit_field(QVBoxLayout* page, const char* title, const char* name,
                                           const std::vector<std::string>& presets, const std::string& text,
                                           std::optional<std::string>& var, int gap_below) {
    add_page_label(page, QString::fromUtf8(title), dialog_font(10), "text");
    page->addSpacing(5);
    auto* row_widget = new QWidget(page_);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* combo = new QComboBox(row_widget);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    // Without this, pressing Enter on a typed value would append it to the preset list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // No completion: a typed "1024" must not become the preset "10240".
    combo->setCompleter(nullptr);
    combo->setFont(dialog_font(10));
    for (const std::string& p : presets) combo->addItem(qs(p));
    // Set after the presets are added, because the first item put into an empty combo box becomes
    // the current one and fills the edit field with its own text.
    combo->setEditText(qs(text));
    set_char_width(combo, 15, 30);
    // The signal is connected only further down, so the setEditText above does not reach the
    // window's field; it gets the starting text here.
    var = text;
    // The handler keeps this address for as long as the combo lives. Both callers pass a field of
    // vars_; a local optional would leave the pointer dangling once the caller returned.
    std::optional<std::string>* target = &var;
    // Fires for typing, for picking a preset and for setEditText from set_mode. The text is stored
    // as it stands, also when empty or not a number; nothing is checked at this point.
    connect(combo, &QComboBox::editTextChanged, this, [target](const QString& value) { *target = value.toStdString(); });
    row->addWidget(combo);
    row->addSpacing(8);
    auto* unit = new QLabel(QStringLiteral("KB/s"), row_widget);
    unit->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style("surface", "text_secondary")));
    row->addWidget(unit);
    row->addStretch(1);
    page->addWidget(row_widget);
    page->addSpacing(gap_below);
    return combo;
}

// An unknown key returns before anything has changed, so the highlight and both texts stay as they
// were. A known key replaces all three together.
void SettingsDialog::set_mode(const std::string& mode) {
    const settings::SpeedMode* found = settings::find_speed_mode(mode);
    if (!found) return;
    selected_mode["current"] = mode;
    const std::string down = std::to_string(found->download_kb);
    const std::string up = std::to_string(found->upload_kb);
    // The window's texts are written directly and do not depend on the combos' signal, so they are
    // right even when a combo is null. A download_kb of 2048 is stored as the text "2048".
    vars_._speed_download_var = down;
    vars_._speed_upload_var = up;
    if (download_combo) download_combo->setEditText(qs(down));
    if (upload_combo) upload_combo->setEditText(qs(up));
    update_mode_buttons();
}

void SettingsDialog::update_mode_buttons() {
    // operator[] creates an empty entry when the key is missing; an empty text matches no named
    // mode, and no button is highlighted.
    const std::string& current = selected_mode["current"];
    for (const settings::SpeedMode& mode : settings::speed_modes()) {
        // The key is wrapped in std::string so that the characters are compared and not two
        // pointers. Every key other than the first two falls through to unlimited_btn.
        QPushButton* b = mode.key == std::string("balanced")       ? balanced_btn.data()
                         : mode.key == std::string("conservative") ? conservative_btn.data()
                                                                   : unlimited_btn.data();
        if (!b) continue;
        const bool on = current == mode.key;
        // Border and padding add up to 5 pixels in both styles (2 + 3 when highlighted, 0 + 5
        // otherwise), so a button keeps its size and the row does not shift when the mode changes.
        b->setStyleSheet(on ? QStringLiteral("QPushButton { %1 border: 2px inset %2; padding: 3px; }")
                                  .arg(style("primary", "white"), qs(host_.color("primary")))
                            : QStringLiteral("QPushButton { %1 border: none; padding: 5px; }")
                                  .arg(style("bg", "text")));
        b->setProperty("active", on);
    }
}

}  // namespace sorvane
