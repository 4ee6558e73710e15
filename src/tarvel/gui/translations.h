#pragma once

#include <string>

namespace sorvane {

// Loads the toolkit's own Chinese translations, so standard buttons and
// dialogs read in Chinese ("确定", "是", "否"). Looked up in the toolkit's
// translation folder, then in "translations" under the program directory.
// Returns false when none was found; the program then goes on in English.
// A QCoreApplication must exist.
bool install_toolkit_translations(const std::string& program_dir);

}  // namespace sorvane
