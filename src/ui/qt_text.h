#pragma once

// Text between the program's UTF-8 strings and the toolkit's.

#include <string>

#include <QString>

namespace sorvane {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace sorvane
