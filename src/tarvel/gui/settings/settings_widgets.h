#pragma once

// Small helpers the settings dialog's pages share.

#include <QFont>
#include <QString>

#include "ui/qt_text.h"

class QWidget;

namespace sorvane::settings {

// The dialog's font, "Microsoft YaHei" (the toolkit substitutes when it is missing).
QFont dialog_font(int points, bool bold = false);

// A widget `chars` characters of its font wide, as a fixed width.
void set_char_width(QWidget* widget, int chars, int padding = 12);

}  // namespace sorvane::settings
