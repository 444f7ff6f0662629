// The application's error box: the one place where errors reach the user.
//
// Principles of operation: every handler runs inside a guard (Guarded(), and
// Application::notify() as the last line of defence). An error ends the
// handler; its message, with the full-stop rule of ErrorBoxText(), is shown in
// a modal message box and the program goes on. Tests install a recorder in
// place of the modal box and assert on the exact text.
#pragma once

#include "core/folder_turn.h"

#include <QString>
#include <chrono>
#include <exception>
#include <functional>

namespace km40r {

class ErrorBox {
public:
    using Recorder = std::function<void(const QString& text)>;

    // Shows the error's message (code page 1254 bytes) with the full-stop rule.
    static void show(const std::exception& error);
    static void showMessage(const QString& text);

    // Replaces the modal box; an empty recorder restores it.
    static void setRecorder(Recorder recorder);
};

// What one handler's writes of the settings may wait for the folder's turn
// in all (folder_turn.h): the window is never held longer for a copy that
// hangs while it holds the turn.
inline constexpr std::chrono::milliseconds kHandlerFolderTurnWait{500};

// Runs a handler; an error it raises is shown in the error box.
template <class Handler>
void Guarded(Handler&& handler) {
    const FolderTurnWaitLimit turnWait(kHandlerFolderTurnWait);
    try {
        handler();
    } catch (const std::exception& e) {
        ErrorBox::show(e);
    }
}

} // namespace km40r
