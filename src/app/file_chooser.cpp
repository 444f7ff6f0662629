/*
 * Gives the path of a file to send: an installed chooser answers at once, and otherwise a file
 * dialog asks the user.
 */
#include "app/file_chooser.h"

#include <QFileDialog>

namespace km40r {
namespace {

FileChooser::Chooser& chooser() {
    static FileChooser::Chooser c;
    return c;
}

} // namespace

QString FileChooser::fileToSend(QWidget* parent) {
    if (chooser())
        return chooser()();
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Gönderilecek Dosya"));
}

void FileChooser::setChooser(Chooser c) {
    chooser() = std::move(c);
}

} // namespace km40r
