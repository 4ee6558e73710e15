#pragma once

// The user agreement window "用户协议": the agreement's text, read-only, and
// the one button that closes it.

#include <map>
#include <string>

#include <QDialog>

class QFont;
class QVBoxLayout;

namespace sorvane {

class AgreementWindow : public QDialog {
public:
    // Built hidden and transparent over `owner`, deleted once closed.
    AgreementWindow(QWidget* owner, const std::map<std::string, std::string>& colors, const std::string& program_dir);

    // Centred over the owner where it is now, shown application-modal, then
    // filled with `text` in `font`.
    void open_with(const std::string& text, const QFont& font);

private:
    void add_text_area(QVBoxLayout* layout, const std::string& text, const QFont& font);
    void add_button_row(QVBoxLayout* layout, const QFont& font);

    const std::map<std::string, std::string>& colors_;
};

}  // namespace sorvane
