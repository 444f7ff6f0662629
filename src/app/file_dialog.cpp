#include "app/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace km40r {
namespace {

SaveFileDialog::Chooser& chooser() {
    static SaveFileDialog::Chooser c;
    return c;
}

QString& lastFolder() {
    static QString folder;
    return folder;
}

} // namespace

QString SaveFileDialog::ask(QWidget* parent, const QString& caption, const QString& suggestedName,
                            const QString& filter) {
    if (chooser())
        return chooser()(parent, caption, suggestedName);
    const QString start =
        lastFolder().isEmpty() ? suggestedName : QDir(lastFolder()).filePath(suggestedName);
    const QString path = QFileDialog::getSaveFileName(parent, caption, start, filter);
    if (!path.isEmpty())
        lastFolder() = QFileInfo(path).absolutePath();
    return path;
}

void SaveFileDialog::setChooser(Chooser c) {
    chooser() = std::move(c);
}

} // namespace km40r
