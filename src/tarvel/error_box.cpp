/*
 * Builds a critical message box from UTF-8 strings, and for callers that just want to report, runs
 * it and blocks until the user dismisses it.
 */
#include "tarvel/error_box.h"

#include "tarvel/bootstrap.h"

namespace sorvane {

std::unique_ptr<QMessageBox> make_error_box(const std::string& title, const std::string& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromStdString(title),
                                             QString::fromStdString(text), QMessageBox::Ok);
    // Qt's default format detection would render "<b>x</b>" as bold text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void show_error_box(const std::string& title, const std::string& text) { make_error_box(title, text)->exec(); }

}  // namespace sorvane
