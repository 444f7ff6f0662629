/*
 * Queues key and mouse input through the window system interface with asynchronous delivery, so
 * the events sit in the event queue until the program next processes input rather than reaching a
 * widget at once. Both functions address the widget's top-level window handle, which then routes
 * the events as it would a user's.
 */
#include "app/user_input.h"

#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace km40r::test {

using Queued = QWindowSystemInterface::AsynchronousDelivery;

void QueueKeyClick(QWidget* widget, Qt::Key key) {
    QWindow* window = widget->window()->windowHandle();
    // Return carries the carriage-return text a keyboard sends with it; every other key is queued
    // with empty text.
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QWindowSystemInterface::handleKeyEvent<Queued>(window, QEvent::KeyPress, key, Qt::NoModifier,
                                                   text);
    QWindowSystemInterface::handleKeyEvent<Queued>(window, QEvent::KeyRelease, key, Qt::NoModifier,
                                                   text);
}

void QueueMouseClick(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint centre = widget->rect().center();
    // The event goes to the top-level window, so the position is given in that window's
    // coordinates, with the global position alongside.
    const QPointF local = widget->mapTo(widget->window(), centre);
    const QPointF global = widget->mapToGlobal(centre);
    QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::LeftButton,
                                                     Qt::LeftButton, QEvent::MouseButtonPress);
    // On release no button is still held, and the left button is the one that changed.
    QWindowSystemInterface::handleMouseEvent<Queued>(window, local, global, Qt::NoButton,
                                                     Qt::LeftButton, QEvent::MouseButtonRelease);
}

} // namespace km40r::test
