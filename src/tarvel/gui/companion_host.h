#pragma once

// What every companion of the main window takes from it.

#include <map>
#include <memory>
#include <string>

class QWidget;

namespace sorvane {

class WindowShared;

// The main window itself (the parent of a companion's dialogs, menus and
// questions, and the receiver of its timers), the state the window's threads
// share, and the window's palette. A companion's host record adds what that
// companion alone needs.
struct CompanionHost {
    QWidget* window = nullptr;
    std::shared_ptr<WindowShared> shared;
    const std::map<std::string, std::string>* colors = nullptr;
};

}  // namespace sorvane
