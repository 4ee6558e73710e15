// The window's theme and layout: palette-based style sheets, fonts and the
// widgets from the title bar down to the footer, each part by its own builder.
#include <algorithm>
#include <initializer_list>

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_control/task_control.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/theme.h"
#include "ui/qt_text.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

namespace {

QString label_style(const QString& back, const QString& fore) {
    return QStringLiteral("QLabel { background: %1; color: %2; }").arg(back, fore);
}

QLabel* plain_label(const QString& content, QWidget* parent, const QFont& font, const QString& back,
                    const QString& fore) {
    auto* l = new QLabel(content, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(label_style(back, fore));
    return l;
}

ClickLabel* click_label(const QString& content, QWidget* parent, const QFont& font, const QString& back,
                        const QString& fore, const char* name) {
    auto* l = new ClickLabel(content, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);  // the folder label shows outside text
    l->setFont(font);
    l->setStyleSheet(label_style(back, fore));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

QFrame* frame(QWidget* parent, const QString& style, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setStyleSheet(QStringLiteral("QFrame#%1 { %2 }").arg(QString::fromLatin1(name), style));
    return f;
}

// The palette's colours as style-sheet texts.
struct Tones {
    explicit Tones(const std::map<std::string, std::string>& colors)
        : bg(qs(colors.at("bg"))),
          surface(qs(colors.at("surface"))),
          primary(qs(colors.at("primary"))),
          text(qs(colors.at("text"))),
          text_secondary(qs(colors.at("text_secondary"))),
          border(qs(colors.at("border"))) {}
    QString bg, surface, primary, text, text_secondary, border;
};

QString card_style(const std::map<std::string, std::string>& colors) {
    return QStringLiteral("background: %1; border: 1px solid %2;").arg(qs(colors.at("surface")), qs(colors.at("border")));
}

}  // namespace

void SimpleTorrentDownloaderGUI::setup_styles() {
    ui_.root->setAutoFillBackground(true);
    ui_.root->setStyleSheet(QStringLiteral("RootWindow, QWidget#SimpleTorrentDownloaderGUI { background: %1; }"
                                       "QTreeView::item:selected { background: #d4dae2; color: #1c2738; }")
                            .arg(qs(colors.at("bg"))));
    fonts["heading"] = make_font(QStringLiteral("Microsoft YaHei UI"), 12, true);
    fonts["body"] = make_font(QStringLiteral("Microsoft YaHei UI"), 9);
    fonts["small"] = make_font(QStringLiteral("Microsoft YaHei UI"), 8);
    fonts["code"] = make_font(QStringLiteral("Consolas"), 9);
    fonts["button"] = make_font(QStringLiteral("Microsoft YaHei UI"), 9, true);
}

void SimpleTorrentDownloaderGUI::set_add_btn_enabled(bool enabled) {
    ui_.add_btn->setEnabled(enabled);
    if (enabled) {
        ui_.add_btn->setCursor(Qt::PointingHandCursor);
        ui_.add_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                              " padding: 8px 24px; }"
                                              "QPushButton:pressed { background: #c46e06; }")
                                   .arg(qs(colors.at("accent"))));
    } else {
        ui_.add_btn->setCursor(Qt::ForbiddenCursor);
        ui_.add_btn->setStyleSheet(
            QStringLiteral("QPushButton { background: #bcc8d5; color: white; border: none; padding: 8px 24px; }"));
    }
}

// Restyles one tab and leaves the others alone, so a change of filter needs a call for the tab
// that loses the highlight as well as for the one that gains it. An active tab is white on
// "primary"; an inactive one is "text_secondary" on "bg".
void SimpleTorrentDownloaderGUI::style_filter_tab(ClickLabel* tab, bool active) {
    const QString bg = qs(colors.at(active ? "primary" : "bg"));
    const QString fg = active ? QStringLiteral("white") : qs(colors.at("text_secondary"));
    tab->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 3px 10px; }").arg(bg, fg));
    // Keeps the state readable from the widget itself. The sheet above does not select on this
    // property, so changing it needs no restyling.
    tab->setProperty("active", active);
}

void SimpleTorrentDownloaderGUI::setup_ui() {
    auto* outer = new QVBoxLayout(ui_.root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(build_title_bar());

    // Content: the input card and the task-list card.
    const QString bg = qs(colors.at("bg"));
    auto* content = frame(ui_.root, QStringLiteral("background: %1;").arg(bg), "content");
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(20, 10, 20, 10);
    content_layout->setSpacing(0);
    outer->addWidget(content, 1);
    content_layout->addWidget(build_input_card(content));
    content_layout->addSpacing(12);
    content_layout->addWidget(build_list_card(content), 1);
    content_layout->addSpacing(8);
    content_layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    outer->addWidget(build_footer());

    // The task list's context menu (its commands belong to task control).
    task_control_->build_context_menu(ui_);
}

QWidget* SimpleTorrentDownloaderGUI::build_title_bar() {
    // Title bar with the two menu labels on the right.
    const Tones tone(colors);
    auto* title_bar = frame(ui_.root, QStringLiteral("background: %1;").arg(tone.bg), "title_bar");
    auto* title_layout = new QHBoxLayout(title_bar);
    title_layout->setContentsMargins(20, 10, 20, 0);
    title_layout->setSpacing(0);
    title_layout->addStretch(1);
    ui_.settings_btn = click_label(QStringLiteral("设置⚙️"), title_bar, fonts["small"], tone.bg, tone.primary, "settings_btn");
    ui_.help_btn = click_label(QStringLiteral("帮助？"), title_bar, fonts["small"], tone.bg, tone.primary, "help_btn");
    title_layout->addWidget(ui_.settings_btn);
    ui_.settings_btn->on_click = [this](const QPoint&) { guarded("设置菜单", [this] { show_settings_menu(); }); };
    title_layout->addSpacing(12);
    title_layout->addWidget(ui_.help_btn);
    ui_.help_btn->on_click = [this](const QPoint&) { guarded("帮助菜单", [this] { show_help_menu(); }); };
    return title_bar;
}

QWidget* SimpleTorrentDownloaderGUI::build_input_card(QWidget* content) {
    const QString surface = qs(colors.at("surface"));
    auto* input_section = frame(content, card_style(colors), "input_section");
    auto* input_inner = new QVBoxLayout(input_section);
    input_inner->setContentsMargins(18, 12, 18, 12);
    input_inner->setSpacing(0);

    auto* dir_row = new QHBoxLayout();
    dir_row->setSpacing(0);
    dir_row->addWidget(plain_label(QStringLiteral("粘贴磁力链接或HTTP链接开始下载    当前下载目录"), input_section,
                                   fonts["body"], surface, qs(colors.at("text_secondary"))));
    ui_.dir_label = click_label(qs(shared_->download_dir()), input_section, fonts["body"], surface,
                                qs(colors.at("primary")), "dir_label");
    ui_.dir_label->on_click = [this](const QPoint&) {
        guarded("打开下载目录", [this] { services_.open_path(shared_->download_dir()); });
    };
    dir_row->addWidget(ui_.dir_label);
    dir_row->addStretch(1);
    input_inner->addLayout(dir_row);
    input_inner->addSpacing(8);

    input_inner->addWidget(build_magnet_entry(input_section));
    input_inner->addSpacing(10);
    input_inner->addWidget(build_button_row(input_section));

    // The input card keeps its height; spare height stays below the list card.
    input_section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return input_section;
}

QWidget* SimpleTorrentDownloaderGUI::build_magnet_entry(QWidget* input_section) {
    const Tones tone(colors);
    auto* entry_frame = frame(input_section, QStringLiteral("background: %1; border: none;").arg(tone.border), "entry_frame");
    auto* entry_layout = new QVBoxLayout(entry_frame);
    entry_layout->setContentsMargins(1, 1, 1, 1);
    auto* entry = new CaretTextEdit(entry_frame);
    ui_.magnet_entry = entry;
    entry->set_caret_color(QColor(tone.primary));
    entry->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    entry->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    entry->setObjectName(QStringLiteral("magnet_entry"));
    entry->setFont(fonts["code"]);
    entry->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " padding: 8px 12px; }"
                                        "QPlainTextEdit:focus { border: 1px solid %4; }")
                             .arg(tone.surface, tone.text, tone.border, tone.primary));
    {
        const QFontMetrics fm(fonts["code"]);
        // Three lines, the document's margins, the 8-pixel padding and the border.
        const int margins = static_cast<int>(2 * entry->document()->documentMargin());
        // (+4: the text layout rounds each line up to whole pixels.)
        entry->setFixedHeight(3 * fm.lineSpacing() + margins + 2 * 8 + 2 + 4);
    }
    entry->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(entry, &QWidget::customContextMenuRequested, ui_.root, [this, entry](const QPoint& pos) {
        guarded("编辑菜单", [&] { show_paste_menu(entry->viewport()->mapToGlobal(pos)); });
    });
    entry_layout->addWidget(entry);
    return entry_frame;
}

QWidget* SimpleTorrentDownloaderGUI::build_button_row(QWidget* input_section) {
    const Tones tone(colors);
    auto* btn_row = new CenteredOverlayRow(input_section);
    btn_row->setObjectName(QStringLiteral("btn_row"));
    btn_row->setStyleSheet(QStringLiteral("background: %1;").arg(tone.surface));
    auto* btn_layout = new QHBoxLayout(btn_row);
    btn_layout->setContentsMargins(0, 0, 0, 0);
    btn_layout->setSpacing(0);
    ui_.add_btn = new QPushButton(QStringLiteral("开始下载"), btn_row);
    ui_.add_btn->setObjectName(QStringLiteral("add_btn"));
    ui_.add_btn->setFont(fonts["button"]);
    set_add_btn_enabled(true);
    QObject::connect(ui_.add_btn, &QPushButton::clicked, ui_.root,
                     [this] { guarded("开始下载", [this] { start_download(); }); });
    btn_layout->addWidget(ui_.add_btn);
    btn_layout->addSpacing(10);
    ui_.clear_btn = new QPushButton(QStringLiteral("清空"), btn_row);
    ui_.clear_btn->setObjectName(QStringLiteral("clear_btn"));
    ui_.clear_btn->setFont(fonts["body"]);
    ui_.clear_btn->setCursor(Qt::PointingHandCursor);
    ui_.clear_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 8px 18px; }"
                                                "QPushButton:pressed { background: %3; }")
                                     .arg(tone.bg, tone.text, tone.border));
    QObject::connect(ui_.clear_btn, &QPushButton::clicked, ui_.root, [this] { guarded("清空", [this] { clear_magnet(); }); });
    btn_layout->addWidget(ui_.clear_btn);
    btn_layout->addStretch(1);
    ui_.nav_status = new QLabel(QStringLiteral("● 就绪"), btn_row);
    ui_.nav_status->setObjectName(QStringLiteral("nav_status"));
    ui_.nav_status->setTextFormat(Qt::PlainText);
    ui_.nav_status->setFont(fonts["body"]);
    ui_.nav_status->setWordWrap(true);
    ui_.nav_status->setMaximumWidth(300);
    ui_.nav_status->setMinimumWidth(ui_.nav_status->fontMetrics().horizontalAdvance(ui_.nav_status->text()) + 2);
    ui_.nav_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    state_.status_color = colors.at("success");
    ui_.nav_status->setStyleSheet(label_style(tone.surface, qs(state_.status_color)));
    btn_layout->addWidget(ui_.nav_status);

    ui_.clipboard_btn = new QCheckBox(QStringLiteral("自动监控剪贴板"), btn_row);
    ui_.clipboard_btn->setObjectName(QStringLiteral("clipboard_btn"));
    ui_.clipboard_btn->setFont(fonts["body"]);
    ui_.clipboard_btn->setFocusPolicy(Qt::NoFocus);
    ui_.clipboard_btn->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: %2; }").arg(tone.surface, tone.text));
    {
        // The indicator is drawn on the palette's base colour.
        QPalette indicator = ui_.clipboard_btn->palette();
        indicator.setColor(QPalette::Base, QColor(tone.surface));
        ui_.clipboard_btn->setPalette(indicator);
    }
    ui_.clipboard_btn->setChecked(true);
    QObject::connect(ui_.clipboard_btn, &QCheckBox::clicked, ui_.root,
                     [this] { guarded("剪贴板监控", [this] { toggle_clipboard_monitor(); }); });
    btn_row->set_overlay(ui_.clipboard_btn);
    return btn_row;
}

QWidget* SimpleTorrentDownloaderGUI::build_list_card(QWidget* content) {
    auto* list_section = frame(content, card_style(colors), "list_section");
    list_section->setMinimumHeight(240);
    list_section->setMaximumHeight(380);
    list_section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* list_layout = new QVBoxLayout(list_section);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(0);
    list_layout->addLayout(build_list_header(list_section));

    auto* table_layout = new QHBoxLayout();
    table_layout->setContentsMargins(18, 0, 18, 10);
    table_layout->addWidget(build_task_table(list_section));
    list_layout->addLayout(table_layout, 1);

    TaskControlHost host(companion_host());
    host.tree = ui_.download_tree;
    host.model = ui_.task_model;
    host.update_status = [this](const std::string& text, const std::string& color) { update_status(text, color); };
    host.show_warning = [this](const std::string& msg) { show_warning(msg); };
    host.ask_yes_no = services_.ask_yes_no;
    host.open_path = services_.open_path;
    task_control_ = std::make_unique<TaskControl>(std::move(host));

    auto* action_row = new QHBoxLayout();
    action_row->setContentsMargins(18, 6, 18, 12);
    action_row->setSpacing(0);
    action_row->addStretch(1);
    task_control_->build_action_buttons(list_section, action_row, fonts["small"], ui_);
    list_layout->addLayout(action_row);
    return list_section;
}

QBoxLayout* SimpleTorrentDownloaderGUI::build_list_header(QWidget* list_section) {
    const Tones tone(colors);
    auto* list_header = new QHBoxLayout();
    list_header->setContentsMargins(18, 12, 18, 12);
    list_header->setSpacing(0);
    list_header->addWidget(
        plain_label(QStringLiteral("下载任务"), list_section, fonts["heading"], tone.surface, qs(colors.at("text"))));
    list_header->addSpacing(20);
    const QFont rate_font = make_font(QStringLiteral("微软雅黑"), 9);
    ui_.total_speed_label = click_label(QStringLiteral("↓ 0 KB/s"), list_section, rate_font, tone.surface,
                                        qs(colors.at("success")), "total_speed_label");
    ui_.total_speed_label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0px 8px; }")
                                             .arg(tone.surface, qs(colors.at("success"))));
    ui_.total_upload_label = click_label(QStringLiteral("↑ 0 KB/s"), list_section, rate_font, tone.surface,
                                         qs(colors.at("warning")), "total_upload_label");
    ui_.total_upload_label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0px 8px; }")
                                              .arg(tone.surface, qs(colors.at("warning"))));
    list_header->addWidget(ui_.total_speed_label);
    list_header->addWidget(ui_.total_upload_label);
    list_header->addStretch(1);
    ui_.filter_all = click_label(QStringLiteral(" 全部 "), list_section, fonts["small"], qs(colors.at("primary")),
                                 "white", "filter_all");
    ui_.filter_downloading = click_label(QStringLiteral(" 下载中 "), list_section, fonts["small"], tone.bg, tone.text_secondary,
                                         "filter_downloading");
    ui_.filter_completed = click_label(QStringLiteral(" 已完成 "), list_section, fonts["small"], tone.bg, tone.text_secondary,
                                       "filter_completed");
    style_filter_tab(ui_.filter_all, true);
    style_filter_tab(ui_.filter_downloading, false);
    style_filter_tab(ui_.filter_completed, false);
    ui_.filter_all->on_click = [this](const QPoint&) { guarded("筛选", [this] { set_filter("all"); }); };
    ui_.filter_downloading->on_click = [this](const QPoint&) { guarded("筛选", [this] { set_filter("downloading"); }); };
    ui_.filter_completed->on_click = [this](const QPoint&) { guarded("筛选", [this] { set_filter("completed"); }); };
    list_header->addWidget(ui_.filter_all);
    list_header->addSpacing(6);
    list_header->addWidget(ui_.filter_downloading);
    list_header->addSpacing(6);
    list_header->addWidget(ui_.filter_completed);
    return list_header;
}

QWidget* SimpleTorrentDownloaderGUI::build_task_table(QWidget* list_section) {
    auto* tree = new TaskTreeView(list_section);
    ui_.download_tree = tree;
    tree->setObjectName(QStringLiteral("download_tree"));
    ui_.task_model = new TaskListModel(tree);
    tree->setModel(ui_.task_model);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setFont(fonts["body"]);
    tree->header()->setFont(fonts["body"]);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->header()->setDefaultAlignment(Qt::AlignCenter);
    tree->setStyleSheet(QStringLiteral("QTreeView { background: white; color: %1; }"
                                       "QTreeView::item:selected { background: #d4dae2; color: #1c2738; }")
                            .arg(qs(colors.at("text"))));
    // Each column at least as wide as the longest text it shows (the
    // formatters' widest values and the headings); the name column takes
    // the rest of the 590 pixels the six columns start with.
    const QFontMetrics fm(fonts["body"]);
    const auto fit = [&fm](std::initializer_list<const char*> texts) {
        int widest = 50;
        for (const char* t : texts) widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(t)) + 16);
        return widest;
    };
    std::vector<int> widths{0,
                            fit({"获取元数据", "加载失败", "状态"}),
                            fit({"P2P连接数", "9999个"}),
                            fit({"100.0%", "进度"}),
                            fit({"1023.99 MB", "1023.99 GB", "大小"}),
                            fit({"1023.99 KB/s", "1023.99 MB/s", "速度"})};
    int rest = 590;
    for (std::size_t i = 1; i < widths.size(); ++i) rest -= widths[i];
    widths[0] = std::max(160, rest);
    tree->set_base_widths(widths);
    return tree;
}

QWidget* SimpleTorrentDownloaderGUI::build_footer() {
    const QString surface = qs(colors.at("surface"));
    auto* footer = frame(ui_.root, QStringLiteral("background: %1;").arg(surface), "footer");
    footer->setFixedHeight(24);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(0, 0, 0, 0);
    ui_.footer_label = plain_label(QStringLiteral("© 2026 Sorvane | 温馨提示：下载资源请遵守相关法律法规"), footer,
                                   fonts["small"], surface, qs(colors.at("text_secondary")));
    ui_.footer_label->setObjectName(QStringLiteral("footer_label"));
    footer_layout->addWidget(ui_.footer_label, 0, Qt::AlignCenter);
    return footer;
}

}  // namespace sorvane
