/*
 * Gets the paths for opening, saving and appending files, either from an installed chooser or from
 * Qt's file dialog. Without a chooser, each dialog starts in a folder kept in function-local
 * statics for the session only: opens remember the folder of the last file opened, while saves and
 * appends share the folder of the last file saved. While Qt's dialog is open, a scoped
 * NoDialogHistory points the native-format user settings elsewhere, and afterwards sets them to
 * the writable generic configuration location. Once a chooser is set, it answers every call and
 * the remembered folders do not change.
 */
#include "app/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace km40r {
namespace {

// A function-local static, so the chooser exists on first use whatever the order of static
// initialisation; it stays empty until setChooser installs one.
FileDialog::Chooser& chooser() {
    static FileDialog::Chooser c;
    return c;
}

// Empty until a save dialog returns a path, so the first save of a session gets only the bare
// suggested name.
QString& lastSaveFolder() {
    static QString folder;
    return folder;
}

QString& lastOpenFolder() {
    static QString folder;
    return folder;
}

// While a file dialog is open, the user's settings of the native format
// (where Qt's file dialog reads and writes its history) are looked for in a
// folder that cannot exist, below a file that is no folder: the dialog
// finds no history and keeps none.
class NoDialogHistory {
public:
    NoDialogHistory() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("/dev/null/km40r"));
    }
    ~NoDialogHistory() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
    NoDialogHistory(const NoDialogHistory&) = delete;
    NoDialogHistory& operator=(const NoDialogHistory&) = delete;
};

} // namespace

QString FileDialog::open(QWidget* parent, const QString& caption) {
    if (chooser())
        return chooser()(Purpose::Open, parent, caption, {});
    // Made just before the dialog, so the history is blocked only while the dialog runs; the
    // destructor runs when the function returns.
    const NoDialogHistory noHistory;
    const QString path = QFileDialog::getOpenFileName(parent, caption, lastOpenFolder());
    if (!path.isEmpty())
        lastOpenFolder() = QFileInfo(path).absolutePath();
    return path;
}

QString FileDialog::save(QWidget* parent, const QString& caption, const QString& suggestedName,
                         const QString& filter) {
    if (chooser())
        return chooser()(Purpose::Save, parent, caption, suggestedName);
    // With "/home/u/logs" remembered and suggestedName "kayit.txt", the dialog starts at
    // "/home/u/logs/kayit.txt"; with no folder yet, the bare name goes in and the dialog picks the
    // folder.
    const QString start =
        lastSaveFolder().isEmpty() ? suggestedName : QDir(lastSaveFolder()).filePath(suggestedName);
    const NoDialogHistory noHistory;
    const QString path = QFileDialog::getSaveFileName(parent, caption, start, filter);
    // A cancelled dialog returns an empty path, which leaves the remembered folder as it was.
    if (!path.isEmpty())
        lastSaveFolder() = QFileInfo(path).absolutePath();
    return path;
}

QString FileDialog::append(QWidget* parent, const QString& caption, const QString& suggestedName,
                           const QString& filter) {
    if (chooser())
        return chooser()(Purpose::Save, parent, caption, suggestedName);
    const QString start =
        lastSaveFolder().isEmpty() ? suggestedName : QDir(lastSaveFolder()).filePath(suggestedName);
    const NoDialogHistory noHistory;
    // DontConfirmOverwrite: choosing an existing file asks nothing.
    const QString path = QFileDialog::getSaveFileName(parent, caption, start, filter, nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        lastSaveFolder() = QFileInfo(path).absolutePath();
    return path;
}

void FileDialog::setChooser(Chooser c) {
    // Moving an empty std::function in here makes chooser() test false again, so the Qt dialogs
    // come back.
    chooser() = std::move(c);
}

} // namespace km40r
