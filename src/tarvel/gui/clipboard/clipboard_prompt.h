#pragma once

#include <functional>
#include <map>
#include <string>

#include <QDialog>
#include <QLabel>

class QCloseEvent;
class QPushButton;
class QVBoxLayout;

namespace sorvane {

class ClickLabel;

// A plain-text label that wraps at a fixed width anywhere in a word, so a
// long link breaks like any other text.
class WrapAnywhereLabel : public QLabel {
public:
    WrapAnywhereLabel(const QString& text, int wrap_width, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int wrap_width_;
};

// The prompt that offers a link found on the clipboard: not modal, top-most,
// 380x200. Every text in it is plain text. Its answers and the folder choice
// call the window's handlers; the title-bar close button answers "否".
class ClipboardPrompt : public QDialog {
public:
    ClipboardPrompt(QWidget* owner, const std::map<std::string, std::string>& colors, const std::string& url,
                    const std::string& url_type, const std::string& download_dir);

    const std::string url;
    const std::string url_type;
    std::string save_dir;  // the folder chosen for this download

    QLabel* type_label = nullptr;
    QLabel* link_label = nullptr;
    QLabel* path_label = nullptr;
    ClickLabel* choose_label = nullptr;
    QPushButton* yes_btn = nullptr;
    QPushButton* no_btn = nullptr;

    std::function<void()> on_select_save_path;
    std::function<void()> on_yes;
    std::function<void()> on_no;

    // Keeps the prompt above all other windows, or lets others come in front.
    void set_top_most(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The folder row (`path` and the "保存路径" link), then the two answers.
    void add_path_row(QVBoxLayout* layout, QLabel* path);
    void add_answer_buttons(QVBoxLayout* layout);
};

}  // namespace sorvane
