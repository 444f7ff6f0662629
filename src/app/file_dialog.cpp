#include "app/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace km40r {
namespace {

FileDialog::Chooser& chooser() {
    static FileDialog::Chooser c;
    return c;
}

QString& lastFolder() {
    static QString folder;
    return folder;
}

} // namespace

QString FileDialog::open(QWidget* parent, const QString& caption) {
    if (chooser())
        return chooser()(Purpose::Open, parent, caption, {});
    return QFileDialog::getOpenFileName(parent, caption);
}

QString FileDialog::save(QWidget* parent, const QString& caption, const QString& suggestedName,
                         const QString& filter) {
    if (chooser())
        return chooser()(Purpose::Save, parent, caption, suggestedName);
    const QString start =
        lastFolder().isEmpty() ? suggestedName : QDir(lastFolder()).filePath(suggestedName);
    const QString path = QFileDialog::getSaveFileName(parent, caption, start, filter);
    if (!path.isEmpty())
        lastFolder() = QFileInfo(path).absolutePath();
    return path;
}

void FileDialog::setChooser(Chooser c) {
    chooser() = std::move(c);
}

} // namespace km40r
