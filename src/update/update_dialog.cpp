#include "update/update_dialog.h"

#include <filesystem>
#include <utility>

#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/geometry.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/installer.h"
#include "update/installer_download.h"
#include "ui/guard.h"
#include "ui/qt_text.h"
#include "ui/window_icon.h"

namespace sorvane::update {

namespace {

std::map<std::string, std::string> make_palette() {
    return {
        {"bg", "#f1f5f9"},      {"card_bg", "#ffffff"}, {"primary", "#6366f1"},        {"success", "#10b981"},
        {"success_hover", "#059669"}, {"danger", "#ef4444"}, {"text", "#1e293b"}, {"text_secondary", "#64748b"},
        {"border", "#e2e8f0"},
    };
}

QFont family_font(int points, bool bold) {
    QFont f(QStringLiteral("Microsoft YaHei UI"), points);
    f.setBold(bold);
    return f;
}

// A text of the reply's data, `fallback` when it is absent; any other value
// in its JSON form.
std::string info_text(const Json& info, const char* key, const std::string& fallback) {
    const auto it = info.find(key);
    if (it == info.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

QLabel* label(const QString& text, QWidget* parent, const QFont& font, const std::string& fg, const std::string& bg) {
    auto* l = new QLabel(text, parent);
    // Some labels show text from the service's reply; plain text keeps markup in it from being
    // rendered.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(qs("color: " + fg + "; background: " + bg + "; border: none;"));
    return l;
}

QFrame* frame(QWidget* parent, const std::string& style, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    // The rule is tied to the object name because QLabel is a QFrame too: a bare QFrame rule would
    // give the labels inside a card its border as well.
    f->setStyleSheet(qs("QFrame#" + std::string(name) + " { " + style + " }"));
    return f;
}

// A card: a bordered frame on the card colour whose column layout keeps
// `margin_y` pixels from the card's top and bottom.
QVBoxLayout* card_layout(QFrame* card, int margin_y) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, margin_y, 16, margin_y);
    layout->setSpacing(0);
    return layout;
}

QFrame* card_frame(QWidget* parent, const std::map<std::string, std::string>& colors, const char* name) {
    return frame(parent, "background: " + colors.at("card_bg") + "; border: 1px solid " + colors.at("border") + ";", name);
}

// Calls `on_enter` and `on_leave` when the pointer enters or leaves a widget.
class HoverFilter : public QObject {
public:
    HoverFilter(QObject* parent, std::function<void()> on_enter, std::function<void()> on_leave)
        : QObject(parent), on_enter_(std::move(on_enter)), on_leave_(std::move(on_leave)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) guarded("按钮样式", on_enter_);
        if (event->type() == QEvent::Leave) guarded("按钮样式", on_leave_);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_enter_, on_leave_;
};

}  // namespace

// The dialog's top-level window: its close button and Escape go to on_close.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(QWidget* parent) : QDialog(parent) {}
    std::function<void()> on_close_request;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        guarded("关闭更新窗口", [this] {
            if (on_close_request) on_close_request();
        });
    }
    void reject() override {
        guarded("关闭更新窗口", [this] {
            if (on_close_request) on_close_request();
        });
    }
};

void ReportTarget::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex);
    // The receiver cannot be deleted meanwhile: the dialog clears it under
    // this lock first. Qt drops what is still queued when it is deleted.
    if (receiver) {
        QMetaObject::invokeMethod(receiver, [fn = std::move(fn)] { guarded("更新下载", fn); }, Qt::QueuedConnection);
    }
}

QPoint UpdateDialog::centred_position(const QRect& screen) {
    return {screen.x() + static_cast<int>(centre_offset(screen.width(), 400)),
            screen.y() + static_cast<int>(centre_offset(screen.height(), 420))};
}

UpdateDialog::UpdateDialog(QWidget* parent, Json info, UpdateDialogServices services)
    : update_info(info.is_object() ? std::move(info) : Json::object()),
      colors(make_palette()),
      services_(std::move(services)) {
    if (!services_.error_box) {
        services_.error_box = [](QWidget* owner, const std::string& title, const std::string& text) {
            QMessageBox box(owner);
            box.setTextFormat(Qt::PlainText);
            box.setIcon(QMessageBox::Critical);
            box.setWindowTitle(qs(title));
            box.setText(qs(text));
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
        };
    }
    // A child of the parent window, or a window of its own without one.
    window_ = new DialogWindow(parent);
    dialog = window_.data();
    {
        std::lock_guard<std::mutex> lock(reports_->mutex);
        reports_->receiver = dialog;
    }
    dialog->setObjectName(QStringLiteral("update_dialog"));
    set_window_icon(dialog, services_.program_dir);
    dialog->setWindowOpacity(0.0);
    dialog->hide();
    dialog->setWindowTitle(QStringLiteral("发现新版本"));
    dialog->setFixedSize(400, 420);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);

    fonts = {{"title", family_font(14, true)},
             {"heading", family_font(11, true)},
             {"body", family_font(10, false)},
             {"small", family_font(9, false)}};
    setup_ui();

    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        dialog->move(centred_position(screen->geometry()));
    }
    dialog->setWindowOpacity(1.0);
    dialog->setWindowModality(Qt::ApplicationModal);
    window_->on_close_request = [this] { on_close(); };
    dialog->show();
}

UpdateDialog::~UpdateDialog() {
    // A worker still running posts nothing from here on and ends on its own.
    {
        std::lock_guard<std::mutex> lock(reports_->mutex);
        reports_->receiver = nullptr;
    }
    download_.reset();
    // Without a parent the window is ours; with one, the parent may have
    // deleted it already.
    delete window_.data();
}

void UpdateDialog::setup_ui() {
    const std::string& bg = colors.at("bg");
    dialog->setStyleSheet(qs("QDialog#update_dialog { background: " + bg + "; }"));

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = frame(dialog, "background: " + bg + ";", "container");
    outer->addWidget(container);
    auto* main = new QVBoxLayout(container);
    main->setContentsMargins(20, 15, 20, 15);
    main->setSpacing(0);

    auto* title = label(QStringLiteral("发现新版本"), container, fonts["title"], colors.at("primary"), bg);
    title->setObjectName(QStringLiteral("title_label"));
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 5, 0, 5);
    main->addWidget(title);

    add_version_card(container, main);
    add_notes_card(container, main);
    add_button_row(container, main);
    add_progress_area(container, main);

    QObject::connect(later_btn, &QPushButton::clicked, dialog, [this] { guarded("稍后再说", [this] { on_later(); }); });
    QObject::connect(download_btn, &QPushButton::clicked, dialog,
                     [this] { guarded("下载并安装", [this] { on_download(); }); });
    later_btn->installEventFilter(
        new HoverFilter(later_btn, [this] { style_later_btn(true); }, [this] { style_later_btn(false); }));
    download_btn->installEventFilter(
        new HoverFilter(download_btn, [this] { style_download_btn(true); }, [this] { style_download_btn(false); }));
}

// The version card.
void UpdateDialog::add_version_card(QWidget* container, QVBoxLayout* main) {
    const std::string& card_bg = colors.at("card_bg");
    auto* version_card = card_frame(container, colors, "version_card");
    auto* version_layout = card_layout(version_card, 13);
    const auto version = [this](const char* key) {
        return display_text(info_text(update_info, key, "未知"), kShownVersionLength, 0);
    };
    auto* current = label(qs("当前版本: v" + version("client_version")), version_card, fonts["small"],
                          colors.at("text_secondary"), card_bg);
    current->setObjectName(QStringLiteral("current_version_label"));
    auto* latest = label(qs("最新版本: v" + version("current_version")), version_card, fonts["heading"],
                         colors.at("success"), card_bg);
    latest->setObjectName(QStringLiteral("latest_version_label"));
    version_layout->addWidget(current);
    version_layout->addSpacing(5);
    version_layout->addWidget(latest);
    main->addSpacing(5);
    main->addWidget(version_card);
    main->addSpacing(10);
}

// The change-notes card.
void UpdateDialog::add_notes_card(QWidget* container, QVBoxLayout* main) {
    const std::string& bg = colors.at("bg");
    const std::string& card_bg = colors.at("card_bg");
    auto* notes_card = card_frame(container, colors, "notes_card");
    auto* notes_layout = card_layout(notes_card, 11);
    notes_layout->addWidget(label(QStringLiteral("更新内容:"), notes_card, fonts["body"], colors.at("text"), card_bg));
    auto* notes = new QPlainTextEdit(notes_card);
    notes->setObjectName(QStringLiteral("changelog_text"));
    notes->setFont(fonts["small"]);
    notes->setFrameShape(QFrame::NoFrame);
    notes->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    notes->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notes->setStyleSheet(qs("QPlainTextEdit { background: " + bg + "; color: " + colors.at("text") + "; border: none; }"));
    notes->setPlainText(
        qs(display_text(info_text(update_info, "changelog", "暂无更新说明"), kShownNotesLength, kShownNotesLine)));
    notes->setReadOnly(true);
    notes_layout->addSpacing(5);
    notes_layout->addWidget(notes, 1);
    main->addWidget(notes_card, 1);
    main->addSpacing(10);
}

// The button row.
void UpdateDialog::add_button_row(QWidget* container, QVBoxLayout* main) {
    const std::string& bg = colors.at("bg");
    auto* buttons = frame(container, "background: " + bg + ";", "button_row");
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setContentsMargins(0, 0, 0, 0);
    later_btn = new QPushButton(QStringLiteral("稍后再说"), buttons);
    later_btn->setObjectName(QStringLiteral("later_btn"));
    later_btn->setFont(fonts["body"]);
    later_btn->setCursor(Qt::PointingHandCursor);
    download_btn = new QPushButton(QStringLiteral("下载并安装"), buttons);
    download_btn->setObjectName(QStringLiteral("download_btn"));
    download_btn->setFont(fonts["body"]);
    download_btn->setCursor(Qt::PointingHandCursor);
    download_btn->setDefault(false);
    download_btn->setAutoDefault(false);
    later_btn->setAutoDefault(false);
    style_later_btn(false);
    style_download_btn(false);
    button_layout->addWidget(later_btn);
    button_layout->addSpacing(10);
    button_layout->addStretch(1);
    button_layout->addWidget(download_btn);
    main->addSpacing(5);
    main->addWidget(buttons);
}

// The progress area, below the buttons, shown when a download starts.
void UpdateDialog::add_progress_area(QWidget* container, QVBoxLayout* main) {
    const std::string& bg = colors.at("bg");
    progress_frame = frame(container, "background: " + bg + ";", "progress_frame");
    auto* progress_layout = new QVBoxLayout(progress_frame);
    progress_layout->setContentsMargins(0, 5, 0, 0);
    progress_layout->setSpacing(3);
    progress_label = label(QString(), progress_frame, fonts["small"], colors.at("text"), bg);
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_bar = new QProgressBar(progress_frame);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setMinimumWidth(360);
    progress_bar->setFixedHeight(8);
    progress_layout->addWidget(progress_label);
    progress_layout->addWidget(progress_bar);
    main->addWidget(progress_frame);
    progress_frame->hide();
}

void UpdateDialog::style_later_btn(bool hover) {
    // The two branches differ in kind, so the result is a temporary copy; binding it to a const
    // reference keeps it alive to the end of the function.
    const std::string& back = hover ? std::string("#e2e8f0") : colors.at("bg");
    later_btn->setStyleSheet(qs("QPushButton { background: " + back + "; color: " + colors.at("text_secondary") +
                                "; border: none; padding: 6px 16px; } QPushButton:disabled { color: #a0aec0; }"));
}

void UpdateDialog::style_download_btn(bool hover) {
    const std::string& back = colors.at(hover ? "success_hover" : "success");
    download_btn->setStyleSheet(qs("QPushButton { background: " + back +
                                   "; color: white; border: none; padding: 6px 16px; }"
                                   " QPushButton:disabled { color: #d1fae5; }"));
}

UpdateOutcome UpdateDialog::show() {
    // A dialog that has already ended emits no further finished signal, so waiting for one here
    // would never return.
    if (!destroyed_) {
        QEventLoop loop;
        QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        // Covers a parent that deletes the window while the loop runs; finished would not come
        // from destroy() then.
        QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    UpdateOutcome outcome;
    outcome.result = result;
    outcome.download_path = download_path;
    // download_path is set as soon as a download starts, so it may be present after a failure or a
    // cancel; result is what tells success. The shared pointer is copied, which keeps the file
    // open after the dialog is gone.
    if (result) outcome.installer = installer_;
    return outcome;
}

void UpdateDialog::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // A transfer or signature check still running ends on its own, without
    // any further report and without waiting here; a partial file stays and
    // nothing is started.
    {
        std::lock_guard<std::mutex> lock(reports_->mutex);
        reports_->receiver = nullptr;
    }
    download_.reset();
    if (!dialog) return;
    dialog->hide();
    dialog->done(QDialog::Rejected);
}

void UpdateDialog::on_later() {
    result = false;
    destroy();
}

// Stays available during a download, when the postpone button is disabled, and then cancels the
// transfer. `result` keeps its initial false.
void UpdateDialog::on_close() { destroy(); }

// repaint() draws at once, whereas update() would wait for the event loop, which is held up while
// the caller goes on working.
void UpdateDialog::refresh() { dialog->repaint(); }

void UpdateDialog::on_download() {
    if (destroyed_ || download_) return;
    const std::string url = info_text(update_info, "update_url", "");
    if (url.empty()) {
        services_.error_box(dialog, "错误", "无效的更新链接");
        return;
    }
    download_btn->setEnabled(false);
    download_btn->setText(QStringLiteral("下载中..."));
    later_btn->setEnabled(false);
    progress_frame->show();
    progress_label->setStyleSheet(qs("color: " + colors.at("text") + "; background: " + colors.at("bg") + ";"));
    progress_label->setText(QStringLiteral("正在下载更新包..."));
    refresh();

    download_path = installer_path(services_.options);
    // The worker's reports run on the UI thread, in the dialog's window: the
    // window never outlives this object, so `this` is valid whenever one runs.
    std::shared_ptr<ReportTarget> target = reports_;
    DownloadCallbacks callbacks;
    callbacks.progress = [this, target](int percent) { target->post([this, percent] { on_progress(percent); }); };
    callbacks.verified = [this, target](std::shared_ptr<platform::InstallerFile> file) {
        target->post([this, file = std::move(file)]() mutable { on_verified(std::move(file)); });
    };
    callbacks.failed = [this, target](const std::string& error) {
        target->post([this, error] { on_failed(error); });
    };
    download_ = std::make_unique<InstallerDownload>(services_.options, url, *download_path, std::move(callbacks));
}

void UpdateDialog::on_progress(int percent) {
    if (destroyed_ || !download_) return;
    progress_bar->setValue(percent);
    progress_label->setText(QStringLiteral("正在下载... %1%").arg(percent));
}

void UpdateDialog::on_verified(std::shared_ptr<platform::InstallerFile> file) {
    // A file that arrives after the dialog has ended is not handed on; this reference to it goes
    // away with the argument.
    if (destroyed_ || !download_) return;
    download_.reset();
    progress_label->setText(QStringLiteral("下载完成！正在启动安装程序..."));
    refresh();
    // File and result are stored before destroy() finishes the dialog, as show() builds its
    // outcome from them.
    installer_ = std::move(file);
    result = true;
    destroy();
}

void UpdateDialog::on_failed(const std::string& error) {
    if (destroyed_ || !download_) return;
    download_.reset();
    // The error may quote the service's address, of any length. The label
    // has one line of the dialog's fixed width: what does not fit ends in
    // "…" there, and the message box below shows the whole text.
    progress_label->setStyleSheet(qs("color: " + colors.at("danger") + "; background: " + colors.at("bg") + ";"));
    const QString shown = qs("下载失败: " + display_text(error, kShownLabelLength, 0));
    const int width = progress_label->contentsRect().width();
    progress_label->setText(width > 0 ? QFontMetrics(progress_label->font()).elidedText(shown, Qt::ElideRight, width)
                                      : shown);
    download_btn->setEnabled(true);
    download_btn->setText(QStringLiteral("重新下载"));
    later_btn->setEnabled(true);
    services_.error_box(dialog, "下载失败",
                        "更新包下载失败:\n" + display_text(error, kShownMessageLength, kShownLineLength) +
                            "\n\n请稍后重试或手动下载安装。");
}

UpdateOutcome show_update_dialog(QWidget* parent, Json update_info, UpdateDialogServices services) {
    UpdateDialog dialog(parent, std::move(update_info), std::move(services));
    return dialog.show();
}

}  // namespace sorvane::update
