#pragma once

#include <QMessageBox>
#include <memory>
#include <string>

namespace sorvane {

// The "程序错误" box: a critical box with one OK button whose text is always
// plain text (it carries outside text: errors, paths, server messages).
std::unique_ptr<QMessageBox> make_error_box(const std::string& title, const std::string& text);

}  // namespace sorvane
