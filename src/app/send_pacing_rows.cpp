// The file send's pauses: "Satır sonu bekleme" and "Karakter bekleme", in
// milliseconds (send_pacing.h), in a pop-up that "Bekleme" opens beside
// "Dosya Gönder". Their keys are in the "Ayarlar" page's section.
#include "app/error_box.h"
#include "app/main_window.h"
#include "core/settings_file.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace km40r {
namespace {

// Makes one pause box, with its range kPacingMinMs to kPacingMaxMs and starting at 0 until
// loadPacing sets the stored value. Without keyboard tracking, the value is taken only when the
// entry ends, not at each keystroke.
QSpinBox* pauseBox(const char* name, const QString& tip) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(kPacingMinMs, kPacingMaxMs);
    box->setValue(0);
    box->setSuffix(QStringLiteral(" ms"));
    box->setKeyboardTracking(false);
    box->setToolTip(tip);
    return box;
}

} // namespace

// Makes both pause boxes and sets them with their labels in a two-column grid. Column 1 stretches,
// so the boxes take any spare width.
QWidget* TfMain::buildPacingRows() {
    cxsatirbekleme = pauseBox("cxsatirbekleme",
                              QStringLiteral("Dosya gönderilirken her satır sonundan (LF) sonra bu "
                                             "kadar beklenir (0: beklenmez)"));
    cxkarakterbekleme = pauseBox(
        "cxkarakterbekleme",
        QStringLiteral("Dosya gönderilirken her bayttan sonra bu kadar beklenir (0: beklenmez)"));
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("dosyaBekleme"));
    auto* lay = new QGridLayout(rows);
    lay->setContentsMargins(0, 4, 0, 0);
    lay->setHorizontalSpacing(6);
    lay->setVerticalSpacing(2);
    lay->addWidget(new QLabel(QStringLiteral("Satır sonu bekleme")), 0, 0);
    lay->addWidget(cxsatirbekleme, 0, 1);
    lay->addWidget(new QLabel(QStringLiteral("Karakter bekleme")), 1, 0);
    lay->addWidget(cxkarakterbekleme, 1, 1);
    lay->setColumnStretch(1, 1);
    // Both boxes share one handler. pacingChosen checks each box against storedPacing_, so ending
    // an entry that changed nothing writes nothing.
    for (QSpinBox* box : {cxsatirbekleme, cxkarakterbekleme})
        connect(box, &QSpinBox::editingFinished, this,
                [this] { Guarded([this] { pacingChosen(); }); });
    return rows;
}

void TfMain::buildPacingPopup() {
    btndosyabekleme->setToolTip(
        QStringLiteral("Dosya gönderilirken satır sonlarından ve baytlardan sonraki bekleme"));
    // As a Qt::Popup child of the button, the frame floats above the window and closes when the
    // user clicks outside it.
    pacingPopup_ = new QFrame(btndosyabekleme, Qt::Popup);
    pacingPopup_->setObjectName(QStringLiteral("dosyaBeklemePencere"));
    pacingPopup_->setFrameShape(QFrame::StyledPanel);
    auto* lay = new QVBoxLayout(pacingPopup_);
    lay->setContentsMargins(8, 4, 8, 8);
    lay->addWidget(buildPacingRows());
    connect(btndosyabekleme, &QPushButton::clicked, this, [this] {
        // Above the button, which sits at the window's bottom; within the
        // screen.
        pacingPopup_->show();
        // Sized after it is shown, so its height fits its rows before the position is worked out
        // from that height.
        pacingPopup_->adjustSize();
        // Moved up by its own height, so the popup's bottom edge meets the button's top.
        QPoint at = btndosyabekleme->mapToGlobal(QPoint(0, -pacingPopup_->height()));
        if (const QScreen* screen = btndosyabekleme->screen()) {
            const QRect room = screen->availableGeometry();
            // For example, with the screen's left at 0, its right at 1919 and the popup 300 wide,
            // x is at most 1619. The outer max keeps the upper bound no lower than the lower one
            // when the popup is wider than the screen.
            at.setX(std::clamp(at.x(), room.left(),
                               std::max(room.left(), room.right() - pacingPopup_->width())));
            // Only the top is bounded. A popup pushed down this way may cover the button.
            at.setY(std::max(at.y(), room.top()));
        }
        pacingPopup_->move(at);
        cxsatirbekleme->setFocus();
    });
}

void TfMain::loadPacing(const SettingReader& stored) {
    // Read before the boxes are set, so that pacingChosen compares against what is stored. Setting
    // a value does not emit editingFinished, so loading writes nothing.
    storedPacing_ = SendPacingFromSettings(stored);
    cxsatirbekleme->setValue(storedPacing_.lineEndMs);
    cxkarakterbekleme->setValue(storedPacing_.byteMs);
}

void TfMain::pacingChosen() {
    // Only a value the user changed is written, each to its own key.
    const auto store = [](const SettingEntry& entry, int value, int& stored) {
        if (value == stored)
            return;
        WriteIniValue(entry.section, entry.key, std::to_string(value));
        // Updated only after the write returns. A write that throws leaves it as it was, and the
        // next finished entry tries again.
        stored = value;
    };
    store(kLineEndPauseEntry, cxsatirbekleme->value(), storedPacing_.lineEndMs);
    store(kBytePauseEntry, cxkarakterbekleme->value(), storedPacing_.byteMs);
}

} // namespace km40r
