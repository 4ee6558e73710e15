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

#include <QTreeView>

namespace sorvane {

// The task list's view: columns keep their start widths in proportion and
// share any extra width evenly, so the list always fills its frame.
class TaskTreeView : public QTreeView {
public:
    explicit TaskTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}
    void set_base_widths(std::vector<int> widths);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void spread_columns();
    std::vector<int> base_widths_;
};

}  // namespace sorvane
