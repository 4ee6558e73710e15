#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvane {

class WindowShared;

namespace clipboard {

// Reads the clipboard on the UI thread; none when it holds no text.
using ClipboardRead = std::function<std::optional<std::string>()>;

// How long one check waits for the UI thread's clipboard read.
inline constexpr int kReadWaitMs = 100;

// One check, on the checker thread: hands the clipboard read to the UI
// thread and waits at most kReadWaitMs for it; a new text is recorded in the
// shared state and, when it is a magnet link or a download URL, offered
// through a handed-off show_clipboard_prompt. Last, in every case, it hands
// off the arming of the next tick `interval_ms` later. The text itself is
// never logged.
void clipboard_check_thread(const std::shared_ptr<WindowShared>& shared, const ClipboardRead& read, int interval_ms);

}  // namespace clipboard
}  // namespace sorvane
