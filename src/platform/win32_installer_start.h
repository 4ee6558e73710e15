#pragma once

// Windows only: how the verified installer is started. Include after
// <windows.h> and <shellapi.h>.

#include <string>

namespace sorvane::platform::win32 {

// The shell start of the file at `path` (the result points into `path`,
// which must outlive it): the file itself with the "open" verb, so the shell
// asks for the elevation its manifest requires; no parameters, no working
// folder and no command interpreter of its own; the call returns once the
// process has started, with its handle, and reports a failure as an error
// code rather than in a box.
SHELLEXECUTEINFOW installer_shell_start(const std::wstring& path);

}  // namespace sorvane::platform::win32
