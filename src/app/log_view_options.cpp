// How the logs show their lines: the "Ayarlar" page's "Zaman damgası" row
// with the times' format (cxzamanbicimi), and "Satırları kaydır" (chkaydir).
// Each is stored when the user changes it, never at start-up.
#include "app/error_box.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "core/boolean.h"
#include "core/integer.h"
#include "core/link_settings.h"
#include "core/settings_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>

#include <string>

namespace km40r {

QLayout* TfMain::buildLogViewOptions() {
    cxzamanbicimi = new QComboBox;
    cxzamanbicimi->setObjectName(QStringLiteral("cxzamanbicimi"));
    // In the order of TimeFormat: the stored value is the index.
    cxzamanbicimi->addItem(QStringLiteral("Saat"));
    cxzamanbicimi->addItem(QStringLiteral("Tarih ve saat"));
    cxzamanbicimi->addItem(QStringLiteral("Önceki satırdan"));
    cxzamanbicimi->setToolTip(
        QStringLiteral("Saat: 10:15:12.345; tarih ve saat: 2026-12-13T10:15:12.345 (yerel saat); "
                       "önceki satırdan: +0.012 saniye"));
    chkaydir = new QCheckBox(QStringLiteral("Satırları kaydır"));
    chkaydir->setObjectName(QStringLiteral("chkaydir"));

    // chkaydir stands beside "Otomatik bağlan" (buildOptionsPage), where the
    // page has room at the window's smallest size.
    auto* times = new QHBoxLayout;
    times->addWidget(chzaman);
    times->addWidget(cxzamanbicimi);
    times->addStretch(1);
    return times;
}

void TfMain::connectLogViewOptions() {
    connect(chkaydir, &QCheckBox::toggled, this, [this](bool on) {
        for (LogView* view :
             {MemoGiden, MemoGelen, memogidenhex, memogelenhex, memogidendec, memogelendec})
            view->setWrap(on);
    });
    connect(chkaydir, &QCheckBox::clicked, this,
            [this] { Guarded([this] { chkaydirUserClick(); }); });
    connect(cxzamanbicimi, &QComboBox::currentIndexChanged, this, [this] { showTimeFormat(); });
    connect(cxzamanbicimi, &QComboBox::activated, this,
            [this] { Guarded([this] { cxzamanbicimiChosen(); }); });
}

void TfMain::loadLogViewOptions(const SettingReader& stored) {
    cxzamanbicimi->setCurrentIndex(AddedOptionNumber(stored, kTimeFormatEntry, 0, 2));
    chkaydir->setChecked(AddedOptionFlag(stored, kWrapEntry));
}

void TfMain::chkaydirUserClick() {
    WriteIniValue(kWrapEntry.section, kWrapEntry.key, BooleanToNumberText(chkaydir->isChecked()));
}

void TfMain::cxzamanbicimiChosen() {
    WriteIniValue(kTimeFormatEntry.section, kTimeFormatEntry.key,
                  std::to_string(cxzamanbicimi->currentIndex()));
}

void TfMain::showTimeFormat() {
    logs_.setTimeFormat(static_cast<TimeFormat>(cxzamanbicimi->currentIndex()));
    // The lines are as long as their times now: the views start afresh.
    if (chzaman->isChecked())
        showTimestamps(true);
}

} // namespace km40r
