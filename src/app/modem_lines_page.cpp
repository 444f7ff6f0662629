// The serial port's modem lines on the "Seri Port" page: lblmodem shows CTS,
// DSR, DCD and RI while the port is open, and "DTR" and "RTS" (chdtr, chrts)
// hold those lines high (modem_lines.h). They sit in the corner of the link
// pages' tab bar, shown while "Seri Port" is the page, where they take no
// room from the page's own controls.
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/tab_corner.h"
#include "core/boolean.h"
#include "core/settings_file.h"
#include "serial/com_port.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <sys/ioctl.h>

namespace km40r {
namespace {

DeviceModemLines FromBits(int bits) {
    return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
            (bits & TIOCM_RNG) != 0};
}

} // namespace

void TfMain::buildModemControls() {
    // The corner's widgets in one row, never taller than the tab bar.
    auto* corner = new TabCorner<QWidget>(PC1->tabBar());
    corner->setObjectName(QStringLiteral("modemHatlari"));
    lblmodem = new QLabel;
    lblmodem->setObjectName(QStringLiteral("lblmodem"));
    lblmodem->setToolTip(QStringLiteral("Cihazın sürdüğü modem hatları (bağlıyken)"));
    // As wide as its widest text, so the row does not move as the lines change.
    lblmodem->setMinimumWidth(
        lblmodem->fontMetrics().horizontalAdvance(QStringLiteral("CTS:0 DSR:0 DCD:0 RI:0")));
    chdtr = new QCheckBox(QStringLiteral("DTR"));
    chdtr->setObjectName(QStringLiteral("chdtr"));
    chdtr->setToolTip(QStringLiteral("İşaretliyken DTR hattı yüksek tutulur"));
    chrts = new QCheckBox(QStringLiteral("RTS"));
    chrts->setObjectName(QStringLiteral("chrts"));
    chrts->setToolTip(QStringLiteral("İşaretliyken RTS hattı yüksek tutulur"));
    auto* lay = new QHBoxLayout(corner);
    lay->setContentsMargins(0, 0, 4, 0);
    lay->setSpacing(8);
    lay->addWidget(lblmodem);
    lay->addWidget(chdtr);
    lay->addWidget(chrts);
    PC1->setCornerWidget(corner, Qt::TopRightCorner);
    connect(PC1, &QTabWidget::currentChanged, corner,
            [this, corner] { corner->setVisible(PC1->currentWidget() == tbcom); });

    // The port follows the boxes however they change; the user's change is
    // also stored.
    connect(chdtr, &QCheckBox::toggled, this, [this](bool on) { CP1->SetDTR(on); });
    connect(chrts, &QCheckBox::toggled, this, [this](bool on) { CP1->SetRTS(on); });
    connect(chdtr, &QCheckBox::clicked, this, [this] {
        Guarded([this] {
            WriteIniValue(kDtrEntry.section, kDtrEntry.key,
                          BooleanToNumberText(chdtr->isChecked()));
        });
    });
    connect(chrts, &QCheckBox::clicked, this, [this] {
        Guarded([this] {
            WriteIniValue(kRtsEntry.section, kRtsEntry.key,
                          BooleanToNumberText(chrts->isChecked()));
        });
    });
}

void TfMain::connectModemLines() {
    const auto changed = [this](int line) {
        return [this, line](bool on) {
            DeviceModemLines lines = modemLines_.value_or(DeviceModemLines{});
            (line == TIOCM_CTS   ? lines.cts
             : line == TIOCM_DSR ? lines.dsr
             : line == TIOCM_CD  ? lines.dcd
                                 : lines.ri) = on;
            modemLines_ = lines;
            lblmodem->setText(FromCp1254(ModemLinesText(modemLines_)));
        };
    };
    CP1->OnCTSChanged = changed(TIOCM_CTS);
    CP1->OnDSRChanged = changed(TIOCM_DSR);
    CP1->OnRLSDChanged = changed(TIOCM_CD);
    CP1->OnRingChanged = changed(TIOCM_RNG);
}

void TfMain::loadModemLines(const SettingReader& stored) {
    chdtr->setChecked(AddedOptionFlag(stored, kDtrEntry));
    chrts->setChecked(AddedOptionFlag(stored, kRtsEntry));
}

void TfMain::showModemLines() {
    int bits = 0;
    if (!CP1->IsOpen()) {
        modemLines_.reset();
        lblmodem->clear();
        return;
    }
    modemLines_.reset();
    if (CP1->ModemLines(bits))
        modemLines_ = FromBits(bits);
    lblmodem->setText(FromCp1254(ModemLinesText(modemLines_)));
}

} // namespace km40r
