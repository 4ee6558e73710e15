#pragma once

#include <functional>
#include <vector>

#include <QLabel>
#include <QWidget>

class QCloseEvent;
class QMouseEvent;
class QResizeEvent;

namespace sorvane {

// A label that reports a left click (with the pointer's screen position).
class ClickLabel : public QLabel {
public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    std::function<void(const QPoint& global_pos)> on_click;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A row that keeps one child centred over itself, outside its layout.
class CenteredOverlayRow : public QWidget {
public:
    explicit CenteredOverlayRow(QWidget* parent = nullptr) : QWidget(parent) {}
    void set_overlay(QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QWidget* overlay_ = nullptr;
};

// The top-level window. The window manager's close request goes to
// `on_close_request` instead of closing the window directly.
class RootWindow : public QWidget {
public:
    RootWindow() = default;
    std::function<void()> on_close_request;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace sorvane

#include <QColor>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>

namespace sorvane {

// A multi-line text box whose insertion cursor is drawn in a colour of its
// own (the toolkit draws it inverted over the background).
class CaretTextEdit : public QPlainTextEdit {
public:
    explicit CaretTextEdit(QWidget* parent = nullptr);
    void set_caret_color(const QColor& color) { caret_color_ = color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restart_blink();
    QColor caret_color_;
    QTimer blink_;
    bool caret_on_ = false;
};

// The task list's view: columns keep their start widths in proportion and
// share any extra width evenly, so the list always fills its frame.
class TaskTreeView : public QTreeView {
public:
    explicit TaskTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}
    void set_base_widths(std::vector<int> widths);
    // A double click of the left button, at its position in the viewport.
    std::function<void(const QPoint& pos)> on_left_double_click;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A right click on empty space leaves the selection as it is.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void spread_columns();
    std::vector<int> base_widths_;
};

}  // namespace sorvane
