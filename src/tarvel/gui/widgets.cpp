#include "tarvel/gui/widgets.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyleHints>
#include <QMouseEvent>
#include <QResizeEvent>

namespace sorvane {

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Text that looks like markup is shown literally instead of being rendered.
    setTextFormat(Qt::PlainText);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    // The handler receives screen coordinates, as a popup needs them. Other buttons, or a label
    // without a handler, get QLabel's usual treatment.
    if (event->button() == Qt::LeftButton && on_click) {
        on_click(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CenteredOverlayRow::set_overlay(QWidget* child) {
    overlay_ = child;
    place();
}

void CenteredOverlayRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Centres the overlay at its preferred size: a 100 wide child in a 400 wide row starts at x 150.
// Raising it keeps it above its siblings.
void CenteredOverlayRow::place() {
    if (!overlay_) return;
    const QSize hint = overlay_->sizeHint();
    overlay_->setGeometry((width() - hint.width()) / 2, (height() - hint.height()) / 2, hint.width(), hint.height());
    overlay_->raise();
}

void RootWindow::closeEvent(QCloseEvent* event) {
    if (on_close_request) {
        // With a handler set, the window stays open and the handler decides what happens next.
        event->ignore();
        on_close_request();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace sorvane

#include <QHeaderView>

namespace sorvane {

void TaskTreeView::set_base_widths(std::vector<int> widths) {
    base_widths_ = std::move(widths);
    spread_columns();
}

void TaskTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    spread_columns();
}

CaretTextEdit::CaretTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setCursorWidth(0);  // the toolkit's own caret is not drawn
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time spans one full on-off cycle, so the timer toggles at half of it: 1000 ms
    // gives 500. Zero or less falls back to 500.
    blink_.setInterval(flash > 0 ? flash / 2 : 500);
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
        caret_on_ = !caret_on_;
        viewport()->update();
    });
    QObject::connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { restart_blink(); });
}

void CaretTextEdit::restart_blink() {
    caret_on_ = hasFocus();
    // Starting a running timer begins its interval anew, so the caret stays visible while the user
    // types or moves it.
    if (hasFocus()) blink_.start(); else blink_.stop();
    viewport()->update();
}

void CaretTextEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    restart_blink();
}

void CaretTextEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    restart_blink();
}

void CaretTextEdit::paintEvent(QPaintEvent* event) {
    // The text is painted first, as the caret has to lie on top of it.
    QPlainTextEdit::paintEvent(event);
    if (!caret_on_ || !hasFocus() || isReadOnly()) return;
    QPainter painter(viewport());
    const QRect r = cursorRect();
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), caret_color_);
}

void TaskTreeView::mousePressEvent(QMouseEvent* event) {
    // The toolkit clears the selection on a press below the rows; a right
    // click there changes nothing (the context menu finds its row by the
    // vertical position alone, and so does this check).
    if (event->button() == Qt::RightButton && !indexAt(QPoint(1, event->position().toPoint().y())).isValid()) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TaskTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    // The position is relative to the viewport, the same coordinates that indexAt() expects.
    if (event->button() == Qt::LeftButton && on_left_double_click) on_left_double_click(event->position().toPoint());
}

void TaskTreeView::spread_columns() {
    if (base_widths_.empty()) return;
    int base = 0;
    for (int w : base_widths_) base += w;
    const int n = static_cast<int>(base_widths_.size());
    // Only spare width is shared out. Base widths 100, 50, 50 in a 307 pixel viewport leave 107:
    // 35 each and the remaining 2 to the first column, giving 137, 85 and 85. In a narrower
    // viewport the columns keep their base widths.
    const int extra = std::max(0, viewport()->width() - base);
    for (int i = 0; i < n; ++i) {
        int share = extra / n;
        if (i == 0) share += extra - (extra / n) * n;  // the remainder goes to the name column
        header()->resizeSection(i, base_widths_[static_cast<std::size_t>(i)] + share);
    }
}

}  // namespace sorvane
