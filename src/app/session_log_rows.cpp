// The session log's controls on the "Ayarlar" page, their settings and
// their handlers (the log itself: session_log.h).
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/session_log.h"
#include "core/boolean.h"
#include "core/ini_file.h"
#include "core/settings_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

namespace km40r {

// The stopped signal reaches sessionLogStopped through Guarded, which unticks the box and shows
// the line.
QWidget* TfMain::buildSessionLogRows() {
    sessionLog_ = new SessionLog(logs_, this);
    connect(sessionLog_, &SessionLog::stopped, this,
            [this](const QString& line) { Guarded([this, line] { sessionLogStopped(line); }); });

    chkayitdosyasi = new QCheckBox(QStringLiteral("Kayıt dosyası"));
    chkayitdosyasi->setObjectName(QStringLiteral("chkayitdosyasi"));
    chkayitdosyasi->setToolTip(QStringLiteral(
        "İşaretliyken gelen veri ya da kayıtlar, geldikçe seçilen dosyanın sonuna eklenir"));
    cxkayiticerigi = new QComboBox;
    cxkayiticerigi->setObjectName(QStringLiteral("cxkayiticerigi"));
    cxkayiticerigi->addItems(
        {QStringLiteral("Gelen ham veri"), QStringLiteral("Görünen kayıtlar")});
    cxkayiticerigi->setToolTip(QStringLiteral(
        "Gelen ham veri: gelen baytlar olduğu gibi, tek dosyada. Görünen kayıtlar: altı kayıt "
        "ekranda göründüğü gibi (zaman damgasıyla), her biri adı \"-gelen-hex\" gibi biten "
        "kendi dosyasında"));
    cxkayitdosyasi = new QLineEdit;
    cxkayitdosyasi->setObjectName(QStringLiteral("cxkayitdosyasi"));
    // Without this, a long path would be cut at QLineEdit's default length.
    cxkayitdosyasi->setMaxLength(std::numeric_limits<int>::max());
    btnkayitdosyasi = new QToolButton;
    btnkayitdosyasi->setObjectName(QStringLiteral("btnkayitdosyasi"));
    btnkayitdosyasi->setText(QStringLiteral("..."));
    btnkayitdosyasi->setToolTip(QStringLiteral("Kayıt dosyasını seç"));

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("kayitDosyasi"));
    auto* lay = new QVBoxLayout(rows);
    lay->setContentsMargins(0, 4, 0, 0);
    lay->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->addWidget(chkayitdosyasi);
    top->addWidget(cxkayiticerigi, 1);
    lay->addLayout(top);
    auto* file = new QHBoxLayout;
    file->setSpacing(2);
    file->addWidget(cxkayitdosyasi, 1);
    file->addWidget(btnkayitdosyasi);
    lay->addLayout(file);
    return rows;
}

void TfMain::connectSessionLogHandlers() {
    // Stored when the user changes them, not when the program does.
    connect(chkayitdosyasi, &QCheckBox::clicked, this,
            [this] { Guarded([this] { chkayitdosyasiUserClick(); }); });
    connect(btnkayitdosyasi, &QToolButton::clicked, this,
            [this] { Guarded([this] { btnkayitdosyasiClick(); }); });
    // editingFinished fires on Enter and again on losing focus; cxkayitdosyasiChosen ignores the
    // repeat.
    connect(cxkayitdosyasi, &QLineEdit::editingFinished, this,
            [this] { Guarded([this] { cxkayitdosyasiChosen(); }); });
    // activated fires only on a user choice, so the program's setCurrentIndex stores and restarts
    // nothing.
    connect(cxkayiticerigi, &QComboBox::activated, this,
            [this] { Guarded([this] { cxkayiticerigiChosen(); }); });
}

// The file and content are set before the box, so applySessionLog decides once with all three;
// setChecked raises no clicked, so nothing is written back.
void TfMain::loadSessionLog(const SettingReader& stored) {
    cxkayitdosyasi->setText(FromCp1254(stored(kSessionLogFileEntry)));
    cxkayiticerigi->setCurrentIndex(AddedOptionNumber(stored, kSessionLogContentEntry, 0, 1));
    chkayitdosyasi->setChecked(AddedOptionFlag(stored, kSessionLogOnEntry));
    applySessionLog();
}

void TfMain::applySessionLog() {
    // An unticked box or an empty path stops the log.
    if (!chkayitdosyasi->isChecked() || cxkayitdosyasi->text().isEmpty()) {
        sessionLog_->stop();
        if (chkayitdosyasi->isChecked()) // a box ticked in a settings file, without a file
            chkayitdosyasi->setChecked(false);
        return;
    }
    // The combo's item order gives the enum: 0 Raw, 1 Shown. A failed start leaves no log running.
    const QString failure = sessionLog_->start(
        cxkayitdosyasi->text(), static_cast<SessionLog::Content>(cxkayiticerigi->currentIndex()),
        chzaman->isChecked());
    if (!failure.isEmpty())
        sessionLogStopped(failure);
}

void TfMain::sessionLogStopped(const QString& statusLine) {
    chkayitdosyasi->setChecked(false);
    Bilgi(ToCp1254(statusLine));
}

// Ticking with no file asks for one first, and the chosen path is stored at once.
void TfMain::chkayitdosyasiUserClick() {
    if (chkayitdosyasi->isChecked() && cxkayitdosyasi->text().isEmpty()) {
        const QString path = FileDialog::append(this, QStringLiteral("Kayıt dosyası"),
                                                QStringLiteral("oturum.log"), {});
        if (path.isEmpty()) {
            chkayitdosyasi->setChecked(false); // nothing chosen, nothing changed
            return;
        }
        cxkayitdosyasi->setText(path);
        WriteIniValue(kSessionLogFileEntry.section, kSessionLogFileEntry.key, ToCp1254(path));
    }
    applySessionLog();
    // What came of the click: a file that cannot be opened leaves it unticked.
    WriteIniValue(kSessionLogOnEntry.section, kSessionLogOnEntry.key,
                  BooleanToNumberText(chkayitdosyasi->isChecked()));
}

// The picker opens on the current path, or on "oturum.log"; a chosen path takes the same route as
// a typed one.
void TfMain::btnkayitdosyasiClick() {
    const QString path = FileDialog::append(
        this, QStringLiteral("Kayıt dosyası"),
        cxkayitdosyasi->text().isEmpty() ? QStringLiteral("oturum.log") : cxkayitdosyasi->text(),
        {});
    if (path.isEmpty())
        return;
    cxkayitdosyasi->setText(path);
    cxkayitdosyasiChosen();
}

void TfMain::cxkayitdosyasiChosen() {
    const std::string path = ToCp1254(cxkayitdosyasi->text());
    // Compared with the stored path, so an unchanged path neither rewrites the file nor restarts
    // the log.
    if (path ==
        ReadProfileString(IniFilePath({}), kSessionLogFileEntry.section, kSessionLogFileEntry.key))
        return; // nothing changed
    WriteIniValue(kSessionLogFileEntry.section, kSessionLogFileEntry.key, path);
    // Runs when ticked or running: an emptied path stops the log and unticks the box, and a new
    // one starts it again under the new names.
    if (chkayitdosyasi->isChecked() || sessionLog_->running())
        applySessionLog();
}

// The content is always stored; a running log is restarted, and start stops the old files before
// opening the new set.
void TfMain::cxkayiticerigiChosen() {
    WriteIniValue(kSessionLogContentEntry.section, kSessionLogContentEntry.key,
                  std::to_string(cxkayiticerigi->currentIndex()));
    if (sessionLog_->running())
        applySessionLog();
}

} // namespace km40r
