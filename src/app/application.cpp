#include "app/application.h"

#include "app/error_box.h"

namespace km40r {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("km40r"));
    // No display name: a desktop's platform layer would append it to every
    // window title, and the title bar must show the caption as it is.
    setFont(DesignFont());
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ErrorBox::show(e);
    }
    return false;
}

QFont DesignFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace km40r
