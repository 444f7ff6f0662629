// The file send's pauses on the "Ayarlar" page: "Satır sonu bekleme" and
// "Karakter bekleme", in milliseconds (send_pacing.h).
#include "app/error_box.h"
#include "app/main_window.h"
#include "core/settings_file.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <string>

namespace km40r {
namespace {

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
    for (QSpinBox* box : {cxsatirbekleme, cxkarakterbekleme})
        connect(box, &QSpinBox::editingFinished, this,
                [this] { Guarded([this] { pacingChosen(); }); });
    return rows;
}

void TfMain::loadPacing(const SettingReader& stored) {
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
        stored = value;
    };
    store(kLineEndPauseEntry, cxsatirbekleme->value(), storedPacing_.lineEndMs);
    store(kBytePauseEntry, cxkarakterbekleme->value(), storedPacing_.byteMs);
}

} // namespace km40r
