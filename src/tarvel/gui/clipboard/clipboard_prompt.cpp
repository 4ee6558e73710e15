/*
 * Builds a small, non-modal dialog of fixed size that shows a detected link and a save folder and
 * asks whether to add it. The dialog takes no decision itself: each click calls one of the
 * handlers on_select_save_path, on_yes or on_no, which its creator sets after construction.
 * Closing the window or pressing Escape takes the same path as the "no" button. Hiding and
 * deleting the dialog is therefore up to those handlers, which also read url and save_dir from it.
 */
#include "tarvel/gui/clipboard/clipboard_prompt.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvel/gui/clipboard/clipboard_rules.h"
#include "ui/guard.h"
#include "tarvel/gui/widgets.h"
#include "ui/qt_text.h"

namespace sorvane {

namespace {


QFont prompt_font(int points) {
    QFont f(QStringLiteral("微软雅黑"));
    f.setPointSize(points);
    return f;
}

// High enough that the height of the measuring rectangle does not limit the wrapped text.
constexpr int kLargeHeight = 100000;

}  // namespace

WrapAnywhereLabel::WrapAnywhereLabel(const QString& text, int wrap_width, QWidget* parent)
    : QLabel(text, parent), wrap_width_(wrap_width) {
    // Plain text keeps Qt from reading markup characters in a link as rich text.
    setTextFormat(Qt::PlainText);
}

// Measures with the same wrap width and wrap flag that paintEvent draws with; if they differed,
// lines would be cut off or leave a gap. QLabel's own word wrap is not used, since a long link may
// offer no word boundary to break at.
QSize WrapAnywhereLabel::sizeHint() const {
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, wrap_width_, kLargeHeight),
                                               Qt::TextWrapAnywhere | Qt::AlignHCenter, text());
    return {wrap_width_, r.height()};
}

void WrapAnywhereLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Centres the text block when the layout gives more width: 320 wide with a wrap width of 300
    // starts at x = 10.
    const int x = (width() - wrap_width_) / 2;
    painter.drawText(QRect(x, 0, wrap_width_, height()), Qt::TextWrapAnywhere | Qt::AlignHCenter | Qt::AlignTop,
                     text());
}

// The colours "bg", "text" and "text_secondary" must be in the map, because at() throws for a
// missing key. The owner is the Qt parent and deletes the dialog with itself if it still exists
// then.
ClipboardPrompt::ClipboardPrompt(QWidget* owner, const std::map<std::string, std::string>& colors,
                                 const std::string& url_in, const std::string& url_type_in,
                                 const std::string& download_dir)
    : QDialog(owner), url(url_in), url_type(url_type_in), save_dir(download_dir) {
    setObjectName(QStringLiteral("clipboard_prompt"));
    setModal(false);
    setWindowTitle(QStringLiteral("检测到下载链接"));
    setFixedSize(380, 200);
    const QString bg = qs(colors.at("bg"));
    // The selector names this dialog, so the background rule does not spread to its child widgets.
    setStyleSheet(QStringLiteral("QDialog#clipboard_prompt { background: %1; }").arg(bg));

    auto label = [&](const std::string& text, int points, const std::string& color) {
        auto* l = new QLabel(qs(text), this);
        l->setTextFormat(Qt::PlainText);
        l->setFont(prompt_font(points));
        l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }").arg(bg, qs(colors.at(color))));
        return l;
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addSpacing(15);
    type_label = label("检测到" + url_type + "：", 11, "text");
    layout->addWidget(type_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);

    // Only the label gets the display form; url keeps the full link for on_yes.
    auto* link = new WrapAnywhereLabel(qs(clipboard::shown_link(url)), 300, this);
    link->setFont(prompt_font(9));
    link->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }").arg(bg, qs(colors.at("text_secondary"))));
    link_label = link;
    layout->addWidget(link_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);

    layout->addSpacing(5);
    layout->addWidget(label("是否添加到下载任务？", 10, "text"), 0, Qt::AlignHCenter);

    layout->addSpacing(5);
    add_path_row(layout, label("保存路径：" + download_dir, 8, "text_secondary"));
    layout->addSpacing(10);

    layout->addSpacing(5);
    add_answer_buttons(layout);
    layout->addSpacing(10);
    layout->addStretch(1);
}

// Takes the label the constructor made and keeps it as path_label, so that a handler can change
// its text after another folder is chosen.
void ClipboardPrompt::add_path_row(QVBoxLayout* layout, QLabel* path) {
    auto* path_row = new QHBoxLayout();
    path_row->setSpacing(0);
    path_row->addStretch(1);
    path_label = path;
    path_row->addWidget(path_label);
    path_row->addSpacing(5);
    choose_label = new ClickLabel(QStringLiteral("保存路径"), this);
    choose_label->setTextFormat(Qt::PlainText);
    choose_label->setFont(prompt_font(8));
    choose_label->setStyleSheet(QStringLiteral("QLabel { color: #5a5ae0; }"));
    choose_label->setCursor(Qt::PointingHandCursor);
    choose_label->on_click = [this](const QPoint&) {
        guarded("选择保存路径", [this] {
            if (on_select_save_path) on_select_save_path();
        });
    };
    path_row->addWidget(choose_label);
    path_row->addStretch(1);
    layout->addLayout(path_row);
}

void ClipboardPrompt::add_answer_buttons(QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto button = [&](const QString& caption, const char* color) {
        auto* b = new QPushButton(caption, this);
        b->setFont(prompt_font(10));
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 4px 0px; }").arg(
                QString::fromLatin1(color)));
        // Room for eight digits plus 8 pixels: a '0' 7 pixels wide gives 7 * 8 + 8 = 64. The font
        // has to be set first, because the metrics come from it.
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 8);
        // Push buttons in a QDialog are auto-default otherwise, and Enter would then press one of
        // them.
        b->setAutoDefault(false);
        return b;
    };
    yes_btn = button(QStringLiteral("是"), "#0cb07b");
    no_btn = button(QStringLiteral("否"), "#8796a7");
    buttons->addSpacing(10);
    buttons->addWidget(yes_btn);
    buttons->addSpacing(20);
    buttons->addWidget(no_btn);
    buttons->addSpacing(10);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    QObject::connect(yes_btn, &QPushButton::clicked, this, [this] {
        guarded("添加剪贴板链接", [this] {
            if (on_yes) on_yes();
        });
    });
    QObject::connect(no_btn, &QPushButton::clicked, this, [this] {
        guarded("忽略剪贴板链接", [this] {
            if (on_no) on_no();
        });
    });
}

// Also shows a prompt that was hidden, so it is meant for one that is still open.
void ClipboardPrompt::set_top_most(bool on) {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    show();  // changing the flags hides a shown window
}

void ClipboardPrompt::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the dialog by itself; on_no hides it and schedules
    // its deletion. Without a handler it stays open.
    event->ignore();
    guarded("忽略剪贴板链接", [this] {
        if (on_no) on_no();
    });
}

// Escape arrives here. QDialog::reject is not called, so the dialog goes away only through on_no,
// and finished and rejected are not emitted by this path.
void ClipboardPrompt::reject() {
    guarded("忽略剪贴板链接", [this] {
        if (on_no) on_no();
    });
}

}  // namespace sorvane
