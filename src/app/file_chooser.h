// The dialog in which the user chooses a file to send.
//
// Principles of operation: the window asks here for a file's path; by
// default a file dialog opens and the user chooses. Tests install a chooser
// in its place that gives the path at once, so no dialog ever waits for a
// user. An empty path means the user chose nothing.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace km40r {

class FileChooser {
public:
    using Chooser = std::function<QString()>;

    // The path of the file to send, or empty when the user cancels.
    static QString fileToSend(QWidget* parent);

    // Replaces the dialog; an empty chooser restores it.
    static void setChooser(Chooser chooser);
};

} // namespace km40r
