#pragma once

#include <string>

class QWidget;

namespace sorvane {

// Sets icon.ico of `program_dir` as the window's icon when it exists; an
// empty folder, a missing file or one the toolkit cannot read leaves the
// default icon.
void set_window_icon(QWidget* window, const std::string& program_dir);

}  // namespace sorvane
