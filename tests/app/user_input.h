// Input as a user gives it: queued by the window system and delivered when
// the program next takes its input events, not sent straight into a widget
// as QTest does. So input that arrives while the program waits (the send
// routine's pauses) is handled exactly when a real key press or click would
// be: only if that wait takes user input.
#pragma once

#include <Qt>

class QWidget;

namespace km40r::test {

// Queues a press and a release of `key` for `widget`'s window: they go to
// whichever widget has the focus when they are delivered, as a user's keys
// do (queue a click on the widget first to give it the focus).
void QueueKeyClick(QWidget* widget, Qt::Key key);

// Queues a left-button press and release at the centre of `widget` (its
// window must be shown).
void QueueMouseClick(QWidget* widget);

} // namespace km40r::test
