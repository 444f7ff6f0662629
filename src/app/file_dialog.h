// The dialog that asks where to save a file.
//
// Principles of operation: a seam, in the style of the error box. By default
// the system's save dialog asks, starting in the folder of the last file
// chosen; tests install a chooser that answers at once, so no test waits for
// a dialog.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace km40r {

class SaveFileDialog {
public:
    using Chooser = std::function<QString(QWidget* parent, const QString& caption,
                                          const QString& suggestedName)>;

    // The path chosen, or empty when the user cancelled.
    static QString ask(QWidget* parent, const QString& caption, const QString& suggestedName,
                       const QString& filter);

    // Replaces the dialog; an empty chooser restores it.
    static void setChooser(Chooser chooser);
};

} // namespace km40r
