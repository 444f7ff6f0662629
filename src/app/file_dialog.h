// The dialogs that ask for a file: one to send, or where to save one.
//
// Principles of operation: a seam, in the style of the error box. By default
// the system's file dialog asks (a save starts in the folder of the last file
// saved, an open in the folder of the last file opened); tests install a
// chooser that answers at once, so no test waits for a dialog. An empty path
// means the user chose nothing.
//
// The program's state lives in its settings file and "DB.ini" only. Qt's
// file dialog keeps its history (the folders visited, its view) in the
// user's configuration (QtProject.conf); here, while it is open, that
// configuration is looked for where none can be, so it reads none and keeps
// none, and the folders above are remembered for the session only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace km40r {

class FileDialog {
public:
    enum class Purpose { Open, Save };
    using Chooser = std::function<QString(Purpose purpose, QWidget* parent, const QString& caption,
                                          const QString& suggestedName)>;

    // The path of an existing file to read, or empty when the user cancelled.
    static QString open(QWidget* parent, const QString& caption);

    // The path to save to, or empty when the user cancelled.
    static QString save(QWidget* parent, const QString& caption, const QString& suggestedName,
                        const QString& filter);

    // The path of a file to append to (an existing one is not replaced, so
    // the dialog does not ask), or empty when the user cancelled. A chooser
    // is asked as for a save.
    static QString append(QWidget* parent, const QString& caption, const QString& suggestedName,
                          const QString& filter);

    // Replaces the dialogs; an empty chooser restores them.
    static void setChooser(Chooser chooser);
};

} // namespace km40r
