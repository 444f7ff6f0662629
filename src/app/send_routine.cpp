// The send routine and its callers: the input line, the Enter key and the
// macro buttons.
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/exchange.h"
#include "core/settings_file.h"
#include "serial/com_port.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeView>

namespace km40r {

void TfMain::WaitTwoTicks() {
    TickCount = 0;
    while (TickCount < 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

TfMain::SendTarget TfMain::chooseTarget() {
    if (LinkMode == "com")
        return [this](std::string_view bytes) { CP1->Write(bytes); };
    if (LinkMode == "client")
        return clientTarget();
    if (LinkMode == "master")
        return masterTarget();
    return {};
}

ExchangeOptions TfMain::exchangeOptions() const {
    return {{chcrlf->isChecked(), chdec->isChecked(), chhex->isChecked()},
            chbaslangic->isChecked(),
            ToCp1254(cxbaslangic->text()),
            chexit->isChecked()};
}

void TfMain::Gonder(std::string_view text) {
    ++sendDepth_;
    const auto exchangeEnds = qScopeGuard([this] { --sendDepth_; });
    ExchangeRun exchange(text, exchangeOptions().outgoing);
    const SendTarget send = chooseTarget();
    if (!send)
        return; // no link chosen yet: nothing is sent or logged
    // Each step takes the options as the page shows them when it comes: the
    // user may change them during a pause.
    while (const std::optional<ExchangeStep> step = exchange.next(exchangeOptions())) {
        switch (step->kind) {
        case ExchangeStep::Kind::Framing:
            send(step->bytes);
            AddFramingLine(step->bytes);
            break;
        case ExchangeStep::Kind::Data:
            send(step->bytes);
            LogSent(step->bytes);
            break;
        case ExchangeStep::Kind::Pause:
            WaitTwoTicks();
            break;
        }
    }
}

void TfMain::btngonderClick() { Gonder(ToCp1254(cxveri->text())); }

void TfMain::cxveriKeyDown(const QKeyEvent& key) {
    if (chenter->isChecked() && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter))
        btngonderClick();
}

void TfMain::btnm1Click(QObject* sender) {
    const int n = sender->property("Tag").toInt();
    auto* edit = findChild<QLineEdit*>(QStringLiteral("cxmakro%1").arg(n));
    if (edit == nullptr)
        return;
    const std::string text = ToCp1254(edit->text());
    WriteIniValue("makro", "makro" + std::to_string(n), text);
    Gonder(text);
}

bool TfMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cxveri && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        Guarded([&] { cxveriKeyDown(*key); });
    } else if (watched == cxtv1 && event->type() == QEvent::KeyRelease &&
               !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        // A held key repeats its presses and releases; only the real release
        // counts.
        Guarded([this] { cxtv1KeyUp(); });
    } else if (event->type() == QEvent::KeyPress && watched == cxayarcombo->lineEdit()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true; // the drop-down's text and items stay as they are
    }
    return QMainWindow::eventFilter(watched, event); // the key is not consumed
}

} // namespace km40r
