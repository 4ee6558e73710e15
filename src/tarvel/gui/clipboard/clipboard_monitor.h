#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarvel/gui/companion_host.h"

class QWidget;

namespace sorvane {

class ClipboardPrompt;
class WindowShared;

namespace clipboard {

// Reads the clipboard on the UI thread; none when it holds no text.
using ClipboardRead = std::function<std::optional<std::string>()>;

// How long one check waits for the UI thread's clipboard read.
inline constexpr int kReadWaitMs = 100;

// One check, on the checker thread: hands the clipboard read to the UI
// thread and waits at most kReadWaitMs for it; a new text is recorded in the
// shared state and, when it is a magnet link or a download URL, offered
// through a handed-off show_clipboard_prompt of the window. Last, in every case, it hands
// off the arming of the next tick `interval_ms` later. The text itself is
// never logged.
void clipboard_check_thread(const std::shared_ptr<WindowShared>& shared, const ClipboardRead& read, int interval_ms);

}  // namespace clipboard

// What the clipboard monitor takes from the window; the window is the
// prompt's owner.
struct ClipboardHost : CompanionHost {
    explicit ClipboardHost(CompanionHost base) : CompanionHost(std::move(base)) {}

    clipboard::ClipboardRead read_clipboard;
    std::function<std::string(QWidget* parent, const std::string& title, const std::string& start_dir)> choose_folder;
    std::function<bool()> closed;            // the window is gone for the user
    std::function<bool()> monitor_checked;   // the "自动监控剪贴板" check box
    std::function<std::string()> download_dir;
    // "是": the link goes into the input box, then the download starts in `folder`.
    std::function<void(const std::string& link)> set_input_text;
    std::function<void(const std::string& folder)> start_download_with_dir;
};

// The clipboard monitor: its tick chain, its state and the prompt's wiring.
class ClipboardMonitor {
public:
    struct State {
        int _clipboard_check_interval = 2000;  // milliseconds
        bool _clipboard_monitor_enabled = true;
        bool _prompt_open = false;
    };

    explicit ClipboardMonitor(ClipboardHost host);

    // The first tick 200 ms from now, when the check box is on.
    void start();
    // Arms the next tick `delay_ms` from now (nothing once the window closed).
    void arm_tick(int delay_ms);
    // One tick: a check on its own thread, or only the next tick while off.
    void check();
    // The check box was clicked: the monitor follows it.
    void toggle();
    // Offers `url` in a prompt, unless one is open already.
    void show_prompt(const std::string& url, const std::string& url_type);

    State& state() { return state_; }
    // The open prompt, or null.
    ClipboardPrompt* prompt() const { return prompt_; }

private:
    void wire_prompt(ClipboardPrompt* prompt);
    void drop_prompt(ClipboardPrompt* prompt);

    ClipboardHost host_;
    State state_;
    ClipboardPrompt* prompt_ = nullptr;
};

}  // namespace sorvane
