#include "tarvel/gui/help/agreement_window.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/geometry.h"
#include "ui/qt_text.h"
#include "ui/window_icon.h"

namespace sorvane {

AgreementWindow::AgreementWindow(QWidget* owner, const std::map<std::string, std::string>& colors,
                                 const std::string& program_dir)
    : QDialog(owner), colors_(colors) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("agreement_window"));
    setWindowOpacity(0.0);
    hide();
    setWindowTitle(QStringLiteral("用户协议"));
    setStyleSheet(qs("QDialog#agreement_window { background: " + colors_.at("bg") + "; }"));
    resize(500, 400);
    set_window_icon(this, program_dir);
}

void AgreementWindow::open_with(const std::string& text, const QFont& font) {
    QWidget* owner = parentWidget();
    if (owner->layout()) owner->layout()->activate();
    move(owner->x() + static_cast<int>(centre_offset(owner->width(), 500)),
         owner->y() + static_cast<int>(centre_offset(owner->height(), 400)));
    setWindowOpacity(1.0);
    setWindowModality(Qt::ApplicationModal);
    show();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    add_text_area(layout, text, font);
    add_button_row(layout, font);
}

void AgreementWindow::add_text_area(QVBoxLayout* layout, const std::string& text, const QFont& font) {
    auto* area = new QPlainTextEdit(this);
    area->setObjectName(QStringLiteral("agreement_text"));
    area->setFont(font);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->document()->setDocumentMargin(20);
    area->setStyleSheet(qs("QPlainTextEdit { background: " + colors_.at("surface") + "; color: " + colors_.at("text") +
                           "; border: none; }"));
    area->setPlainText(qs(text));
    area->setReadOnly(true);
    layout->addWidget(area, 1);
}

void AgreementWindow::add_button_row(QVBoxLayout* layout, const QFont& font) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("agreement_buttons"));
    row->setStyleSheet(qs("background: " + colors_.at("bg") + ";"));
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* agree = new QPushButton(QStringLiteral("我已阅读并同意"), row);
    agree->setObjectName(QStringLiteral("agree_btn"));
    agree->setFont(font);
    agree->setCursor(Qt::PointingHandCursor);
    agree->setStyleSheet(
        qs("QPushButton { background: " + colors_.at("primary") + "; color: white; border: none; padding: 5px 20px; }"));
    row_layout->addStretch(1);
    row_layout->addWidget(agree);
    row_layout->addStretch(1);
    layout->addWidget(row);
    QObject::connect(agree, &QPushButton::clicked, this, &QDialog::close);
}

}  // namespace sorvane
