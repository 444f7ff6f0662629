// What the device holds: the answer rule's controls on the "Ayarlar" page,
// the values read into the settings grid, "Tümünü Oku", and profiles.
//
// A read of a setting ("Oku", a run, a profile's read-back) starts an answer
// watch before the read command is handed to Gonder: every chunk received
// from then on is added to the watch's bytes and judged by the answer rule;
// the wait (the rule's milliseconds) starts when the exchange has ended.
// The first verdict, or the wait's end, shows on the setting's row. The
// bytes sent and the logs are those of the same commands sent by hand.
#include "app/catalogue_grid.h"
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/device_command.h"
#include "core/errors.h"
#include "core/settings_file.h"
#include "core/split.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace km40r {
namespace {

// The texts shown in a setting's cell when the wait ended without a verdict, or when the device
// refused the read; the profile write's column uses them too.
const QString kNoAnswer = QStringLiteral("cevap yok");
const QString kRefused = QStringLiteral("reddedildi");

// Builds one of the bar's buttons: named so it can be found by object name, 25 px high like the
// bar, and no wider than its caption needs.
QPushButton* deviceButton(const QString& caption, const char* name, const QString& tip) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    // As wide as its caption, no wider: the row keeps its room for Oku and Yaz.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(caption) + 12);
    // Maximum lets the layout shrink it but never stretch it past its hint.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    b->setFixedHeight(25);
    return b;
}

// A row of buttons, right-aligned, that shows as many as its width takes,
// in the order given; the others are in the menu of its "Cihaz" button. Its
// minimum width is that button's, so it never asks its row for more room.
class OverflowBar : public QWidget {
public:
    // The bar takes the buttons over as its children; their order decides which ones stay visible
    // when room runs short.
    explicit OverflowBar(std::vector<QPushButton*> buttons) : buttons_(std::move(buttons)) {
        more_ = new QToolButton(this);
        more_->setObjectName(QStringLiteral("cihazAraclariDiger"));
        more_->setText(QStringLiteral("Cihaz"));
        more_->setToolTip(QStringLiteral("Tümünü Oku ve profil komutları"));
        more_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more_);
        more_->setMenu(menu);
        // The menu is rebuilt each time it opens, so it lists just the buttons the last resize
        // hid, with their current enabled state; choosing an item clicks the hidden button, which
        // runs its usual handler.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            for (QPushButton* b : buttons_)
                if (b->isHidden()) {
                    QAction* a = menu->addAction(b->text(), b, &QPushButton::click);
                    a->setEnabled(b->isEnabled());
                    a->setToolTip(b->toolTip());
                }
        });
        for (QPushButton* b : buttons_)
            b->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Asks for every button's width plus spacing, the width at which none goes to the menu.
    QSize sizeHint() const override {
        int width = 0;
        for (const QPushButton* b : buttons_)
            width += b->minimumWidth() + kSpacing;
        return {width, 25};
    }
    // The least the bar needs is the Cihaz button alone, since every other button can move into
    // its menu.
    QSize minimumSizeHint() const override { return {moreWidth(), 25}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Right to left: the first button nearest "Oku".
        const int available = width();
        int used = 0;
        std::size_t shown = 0;
        // Counts how many buttons fit from the start of the list, keeping room for the Cihaz
        // button unless the button being checked is the last one, since when all fit no menu is
        // needed. E.g. width 200, buttons 80, 70, 60, 50, Cihaz 40: 80+42=122 fits (used 82),
        // 82+70+42=194 fits (used 154), 154+60+42=256 does not, so two show.
        for (; shown < buttons_.size(); ++shown) {
            const int need = used + buttons_[shown]->minimumWidth() +
                             (shown + 1 < buttons_.size() ? moreWidth() + kSpacing : 0);
            if (need > available)
                break;
            used += buttons_[shown]->minimumWidth() + kSpacing;
        }
        // Places the shown buttons from the right edge leftwards, so the first one ends at the
        // bar's right edge; in the example they span 120–200 and 48–118, and the Cihaz button
        // takes 6–46.
        int right = available;
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            QPushButton* b = buttons_[i];
            b->setVisible(i < shown);
            if (i < shown) {
                right -= b->minimumWidth();
                b->setGeometry(right, 0, b->minimumWidth(), 25);
                right -= kSpacing;
            }
        }
        more_->setVisible(shown < buttons_.size());
        if (shown < buttons_.size())
            more_->setGeometry(right - moreWidth(), 0, moreWidth(), 25);
    }

private:
    static constexpr int kSpacing = 2;
    // Its text's width plus 24 px; minimumSizeHint and resizeEvent both use this, so they agree on
    // its room.
    int moreWidth() const { return more_->fontMetrics().horizontalAdvance(more_->text()) + 24; }
    std::vector<QPushButton*> buttons_;
    QToolButton* more_;
};

// One fixed format for a reading's time, in code page 1254 bytes: it stamps grid cells and is a
// saved profile's time.
std::string ReadingTime(const QDateTime& time) {
    return ToCp1254(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

} // namespace

// --- the answer rule on the "Ayarlar" page ---

QWidget* TfMain::buildAnswerRuleRows() {
    cxcevapdeger = new QLineEdit;
    cxcevapdeger->setObjectName(QStringLiteral("cxcevapdeger"));
    // Without this, QLineEdit would cut a long pattern at its default limit of 32767 characters.
    cxcevapdeger->setMaxLength(std::numeric_limits<int>::max());
    // The default rule until the settings file is read (a start whose
    // catalogue fails to open reads no settings).
    cxcevapdeger->setText(FromCp1254(std::string(kDefaultAnswerValuePattern)));
    cxcevapdeger->setToolTip(QStringLiteral(
        "Okuma cevabının düzenli ifadesi; ilk grubu ayarın değeridir. {grup} ve {ayar} "
        "okunan ayarın kodlarıdır"));
    cxcevaphata = new QLineEdit;
    cxcevaphata->setObjectName(QStringLiteral("cxcevaphata"));
    cxcevaphata->setMaxLength(std::numeric_limits<int>::max());
    cxcevaphata->setToolTip(
        QStringLiteral("Cihazın okumayı reddettiği cevabın düzenli ifadesi (boş: ret yok)"));
    cxcevapsure = new QSpinBox;
    cxcevapsure->setObjectName(QStringLiteral("cxcevapsure"));
    // Zero is a valid wait.
    cxcevapsure->setRange(0, kMaxAnswerWaitMs);
    cxcevapsure->setValue(kDefaultAnswerWaitMs);
    cxcevapsure->setSuffix(QStringLiteral(" ms"));
    // With keyboard tracking off, the value changes only when typing ends, not on each digit.
    cxcevapsure->setKeyboardTracking(false);
    cxcevapsure->setToolTip(QStringLiteral("Cevap için en çok bu kadar beklenir"));

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("cevapKurali"));
    auto* lay = new QVBoxLayout(rows);
    lay->setContentsMargins(0, 4, 0, 0);
    lay->setSpacing(2);
    lay->addWidget(new QLabel(QStringLiteral("Cevap değeri deseni :")));
    lay->addWidget(cxcevapdeger);
    lay->addWidget(new QLabel(QStringLiteral("Cevap ret deseni :")));
    lay->addWidget(cxcevaphata);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Cevap süresi :")));
    row->addWidget(cxcevapsure, 1);
    lay->addLayout(row);
    return rows;
}

// Each part of the rule falls back on its own, so a bad value pattern does not cost a good refusal
// pattern. The refusal is checked against whichever value pattern was kept, and a part that fails
// its check keeps AnswerRule's initial value.
void TfMain::loadAnswerRule(const SettingReader& stored) {
    // Read by the rule of the added options: a missing entry, or one that
    // does not hold, is the default; nothing is written back.
    AnswerRule rule;
    const std::string value = SettingOrDefault(stored, kAnswerValueEntry);
    const std::string refusal = stored(kAnswerRefusalEntry);
    try {
        // Checked alone, with no refusal pattern, so only the value pattern can fail here.
        CheckAnswerRule({value, {}, kDefaultAnswerWaitMs});
        rule.valuePattern = value;
    } catch (const EAnswerRuleError&) {
    }
    try {
        CheckAnswerRule({rule.valuePattern, refusal, kDefaultAnswerWaitMs});
        rule.refusalPattern = refusal;
    } catch (const EAnswerRuleError&) {
    }
    // The wait is read within 0..kMaxAnswerWaitMs.
    rule.waitMs = AddedOptionNumber(stored, kAnswerWaitEntry, 0, kMaxAnswerWaitMs);
    // Both copies are set, so a later storeAnswerRule writes only what the user changes
    // afterwards.
    answerRule_ = storedAnswerRule_ = rule;
    // The blockers keep the controls' signals from firing while they are filled, so no edit
    // handler runs on loaded values.
    const QSignalBlocker a(cxcevapdeger), b(cxcevaphata), c(cxcevapsure);
    cxcevapdeger->setText(FromCp1254(rule.valuePattern));
    cxcevaphata->setText(FromCp1254(rule.refusalPattern));
    cxcevapsure->setValue(rule.waitMs);
}

// Takes the three controls as one rule. An unchanged rule returns at once, so leaving a field
// without editing it checks nothing.
void TfMain::answerRuleEdited() {
    const AnswerRule rule{ToCp1254(cxcevapdeger->text()), ToCp1254(cxcevaphata->text()),
                          cxcevapsure->value()};
    if (rule.valuePattern == answerRule_.valuePattern &&
        rule.refusalPattern == answerRule_.refusalPattern && rule.waitMs == answerRule_.waitMs)
        return;
    try {
        CheckAnswerRule(rule);
    } catch (const EAnswerRuleError&) {
        // The rule in effect stays, and the page shows it again.
        const QSignalBlocker a(cxcevapdeger), b(cxcevaphata), c(cxcevapsure);
        cxcevapdeger->setText(FromCp1254(answerRule_.valuePattern));
        cxcevaphata->setText(FromCp1254(answerRule_.refusalPattern));
        cxcevapsure->setValue(answerRule_.waitMs);
        // Rethrown so the guard around the handler shows the check's message in the error box.
        throw;
    }
    // Only a rule that passed its check replaces the one in effect, which every later answer watch
    // uses.
    answerRule_ = rule;
}

// Takes any pending edit first, so a bad rule throws before anything is written. It then writes
// only the parts that differ from what the settings file last held.
void TfMain::storeAnswerRule() {
    answerRuleEdited();
    if (answerRule_.valuePattern != storedAnswerRule_.valuePattern)
        WriteIniValue(kAnswerValueEntry.section, kAnswerValueEntry.key, answerRule_.valuePattern);
    if (answerRule_.refusalPattern != storedAnswerRule_.refusalPattern)
        WriteIniValue(kAnswerRefusalEntry.section, kAnswerRefusalEntry.key,
                      answerRule_.refusalPattern);
    if (answerRule_.waitMs != storedAnswerRule_.waitMs)
        WriteIniValue(kAnswerWaitEntry.section, kAnswerWaitEntry.key,
                      std::to_string(answerRule_.waitMs));
    // Now matches the file, so the next store writes nothing unless the rule changes again.
    storedAnswerRule_ = answerRule_;
}

// --- the buttons and the status bar ---

QLayout* TfMain::buildDeviceValueButtons() {
    btnprofilkaydet =
        deviceButton(QStringLiteral("Profil Kaydet"), "btnprofilkaydet",
                     QStringLiteral("Okunan değerleri bir profil dosyasına kaydeder"));
    btnprofilac =
        deviceButton(QStringLiteral("Profil Aç"), "btnprofilac",
                     QStringLiteral("Bir profil dosyasını açar ve cihazdakiyle karşılaştırır"));
    btnprofilyaz =
        deviceButton(QStringLiteral("Profili Yaz"), "btnprofilyaz",
                     QStringLiteral("Profilde farklı olan ayarları cihaza yazar ve geri okur"));
    btntumunuoku =
        deviceButton(QStringLiteral("Tümünü Oku"), "btntumunuoku",
                     QStringLiteral("Katalogdaki (ya da seçili gruptaki) bütün ayarları okur"));
    // The buttons take the room left of "Oku" and "Yaz": what does not fit
    // (the right area is narrow unless the user widens it) is in the menu
    // of a "Cihaz" button, so nothing else on the page moves.
    auto* bar = new OverflowBar({btntumunuoku, btnprofilac, btnprofilkaydet, btnprofilyaz});
    bar->setObjectName(QStringLiteral("cihazAraclari"));
    auto* lay = new QHBoxLayout;
    lay->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the bar all of the row's spare width, which its resizeEvent fills from the
    // right.
    lay->addWidget(bar, 1);
    return lay;
}

// The run's counter and its stop button sit in the status bar, hidden until showProgress gives
// them text.
void TfMain::buildRunProgress() {
    lbltumunuoku = new QLabel;
    lbltumunuoku->setObjectName(QStringLiteral("lbltumunuoku"));
    lbltumunuoku->hide();
    statusBar()->addWidget(lbltumunuoku);
    btntumunuokudur = new QToolButton;
    btntumunuokudur->setObjectName(QStringLiteral("btntumunuokudur"));
    btntumunuokudur->setText(QStringLiteral("Durdur"));
    btntumunuokudur->hide();
    statusBar()->addWidget(btntumunuokudur);
}

void TfMain::connectDeviceValueHandlers() {
    // One timer serves every answer watch; a precise timer keeps the wait close to the rule's
    // milliseconds rather than allowing the coarse default's slack.
    answerTimer_ = new QTimer(this);
    answerTimer_->setSingleShot(true);
    answerTimer_->setTimerType(Qt::PreciseTimer);
    connect(answerTimer_, &QTimer::timeout, this,
            [this] { Guarded([this] { answerWaitEnded(); }); });
    // The rule is taken when a field's editing ends, not on every keystroke, so a half-typed
    // pattern is never checked.
    for (QLineEdit* e : {cxcevapdeger, cxcevaphata})
        connect(e, &QLineEdit::editingFinished, this,
                [this] { Guarded([this] { answerRuleEdited(); }); });
    connect(cxcevapsure, &QSpinBox::editingFinished, this,
            [this] { Guarded([this] { answerRuleEdited(); }); });
    connect(btntumunuoku, &QPushButton::clicked, this,
            [this] { Guarded([this] { btntumunuokuClick(); }); });
    connect(btntumunuokudur, &QToolButton::clicked, this,
            [this] { Guarded([this] { btntumunuokudurClick(); }); });
    connect(btnprofilkaydet, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnprofilkaydetClick(); }); });
    connect(btnprofilac, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnprofilacClick(); }); });
    connect(btnprofilyaz, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnprofilyazClick(); }); });
}

// Reading all and writing a profile need the link and no run, and writing also needs a loaded
// profile. Opening a profile needs no link but is blocked while a run is under way.
void TfMain::setDeviceValueButtons(bool linkUp) {
    if (!linkUp && runActive_)
        runStop_ = true; // the run ends after the exchange under way
    btntumunuoku->setEnabled(linkUp && !runActive_);
    btnprofilyaz->setEnabled(linkUp && !runActive_ && profile_.has_value());
    btnprofilac->setEnabled(!runActive_);
}

// Empty text hides both the counter and its stop button.
void TfMain::showProgress(const QString& text) {
    lbltumunuoku->setText(text);
    lbltumunuoku->setVisible(!text.isEmpty());
    btntumunuokudur->setVisible(!text.isEmpty());
}

void TfMain::btntumunuokudurClick() {
    // Only a flag: the run loops check it before each setting, and awaitAnswer stops waiting once
    // it is set.
    runStop_ = true;
}

// --- watching for an answer ---

void TfMain::beginAnswerWatch(std::size_t record, bool quiet) {
    // at() throws for a record outside the catalogue, before any state changes.
    const CatalogueRecord& r = tayar.records().at(record);
    // Stopping the timer first keeps an earlier wait's timeout from ending this new watch.
    answerTimer_->stop();
    // Replaces any earlier watch, and its bytes start empty. A quiet watch waits like any other
    // but leaves the grid and the stored readings alone.
    answerWatch_ = std::make_unique<AnswerWatch>(
        AnswerWatch{record, AnswerMatcher(answerRule_, r.grup, r.ayar), {}, quiet});
}

// Called after the command is sent, so the wait counts from the exchange's end; when the watch has
// already ended, no timer starts.
void TfMain::startAnswerWait() {
    if (answerWatch_)
        answerTimer_->start(answerWatch_->matcher.waitMs());
}

// Chunks are added up and the whole is judged again each time, so an answer split over several
// chunks still matches. Chunks that arrive with no watch are dropped.
void TfMain::answerArrived(std::string_view chunk) {
    if (!answerWatch_)
        return;
    answerWatch_->received.append(chunk);
    AnswerVerdict verdict = answerWatch_->matcher.judge(answerWatch_->received);
    if (verdict.kind == AnswerVerdict::Kind::Pending)
        return;
    DeviceReading reading;
    // Every verdict other than Pending and Value counts as a refusal.
    reading.kind = verdict.kind == AnswerVerdict::Kind::Value ? DeviceReading::Kind::Value
                                                              : DeviceReading::Kind::Refused;
    reading.value = std::move(verdict.value);
    endAnswerWatch(std::move(reading));
}

void TfMain::answerWaitEnded() {
    // A timeout with no watch left does nothing; otherwise the watch ends with a default-made
    // reading.
    if (answerWatch_)
        endAnswerWatch({});
}

void TfMain::endAnswerWatch(DeviceReading reading) {
    // The record and quiet flag are copied out first, and the watch is dropped before anything is
    // shown, so later chunks find no watch.
    const std::size_t record = answerWatch_->record;
    const bool quiet = answerWatch_->quiet;
    answerWatch_.reset();
    answerTimer_->stop();
    if (quiet)
        return;
    // The reading is stamped here, when its verdict or timeout came.
    reading.time = QDateTime::currentDateTime();
    deviceValues_[record] = reading;
    showReading(record, reading);
}

// Reads one setting and waits for it. The watch starts before the command goes out, so no chunk of
// the exchange is missed. Returns the reading stored for the record, or nothing when the wait was
// stopped.
std::optional<TfMain::DeviceReading> TfMain::readSetting(std::size_t record) {
    const CatalogueRecord& r = tayar.records().at(record);
    beginAnswerWatch(record);
    try {
        Gonder(ReadCommand(r.grup, r.ayar));
    } catch (...) {
        // A failed send drops the watch so that later chunks are not taken as this setting's
        // answer; then the error goes on.
        answerWatch_.reset();
        throw;
    }
    startAnswerWait();
    if (!awaitAnswer())
        return std::nullopt;
    return deviceValues_.at(record);
}

bool TfMain::awaitAnswer() {
    // Runs the event loop here, sleeping until events come. It stops when the watch ends by
    // verdict or timeout, or when the stop flag is set by a handler run meanwhile, such as the
    // stop button or a lost link.
    while (answerWatch_ && !runStop_)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!answerWatch_)
        return true;
    // A stopped wait shows nothing: the watch and its timer are dropped and the caller gets false.
    answerWatch_.reset(); // stopped while waiting
    answerTimer_->stop();
    return false;
}

// For a Combo setting, the device's value is shown as the first choice whose ChoiceValue equals
// it. Any other value, or a setting of another type, shows as read.
std::string TfMain::shownValue(std::size_t record, const std::string& value) const {
    const CatalogueRecord& r = tayar.records().at(record);
    if (r.tur == "Combo") {
        std::vector<std::string> choices;
        Split(',', r.combo, choices);
        for (const std::string& choice : choices)
            if (ChoiceValue(choice) == value)
                return choice;
    }
    return value;
}

void TfMain::showReading(std::size_t record, const DeviceReading& reading) {
    QString text;
    switch (reading.kind) {
    case DeviceReading::Kind::Value:
        text = FromCp1254(shownValue(record, reading.value));
        break;
    case DeviceReading::Kind::Refused:
        text = kRefused;
        break;
    case DeviceReading::Kind::NoAnswer:
        text = kNoAnswer;
        break;
    }
    catalogueModel_->setCell(record, CatalogueGridModel::ColCihaz, text,
                             FromCp1254(ReadingTime(reading.time)));
    // With a profile loaded, a row is marked as differing only when a value was read and the
    // profile holds another value for it. A refusal, no answer or no entry clears the mark.
    if (profile_) {
        const CatalogueRecord& r = tayar.records().at(record);
        const ProfileEntry* entry = profile_->find(r.grup, r.ayar);
        catalogueModel_->setDiffers(record, entry && reading.kind == DeviceReading::Kind::Value &&
                                                reading.value != entry->value);
    }
}

// --- "Tümünü Oku" ---

std::vector<std::size_t> TfMain::recordsToRead() const {
    // A selected group row limits the run to the records under it; a selected setting row or no
    // selection reads them all.
    const QModelIndex current = cxtv1->currentIndex();
    if (current.isValid() && !CatalogueGridModel::recordOf(current))
        return catalogueModel_->recordsUnder(current);
    return catalogueModel_->allRecords();
}

void TfMain::btntumunuokuClick() {
    // No second run starts while one is under way.
    if (runActive_)
        return;
    const std::vector<std::size_t> records = recordsToRead();
    runActive_ = true;
    runStop_ = false;
    setDeviceValueButtons(trafficUp_);
    // However the run ends, by a stop, a finished list or an error thrown by a read, the guard
    // clears the run state, hides the counter and re-enables the buttons.
    const auto ended = qScopeGuard([this] {
        runActive_ = false;
        showProgress({});
        setDeviceValueButtons(trafficUp_);
    });
    for (std::size_t i = 0; i < records.size() && !runStop_; ++i) {
        showProgress(QStringLiteral("Tümünü Oku: %1/%2").arg(i + 1).arg(records.size()));
        // Nothing comes back only when the run was stopped during a wait.
        if (!readSetting(records[i]))
            break;
    }
}

// --- profiles ---

std::string TfMain::deviceName() const {
    // Names the device by the current link's controls; any other link mode gives an empty name.
    if (LinkMode == "com")
        return ToCp1254(cxcomport->currentText());
    if (LinkMode == "client")
        return ToCp1254(cxclientip->text() + QLatin1Char(':') + cxclientport->text());
    if (LinkMode == "master")
        return ToCp1254(cxsocket->currentText());
    return {};
}

void TfMain::btnprofilkaydetClick() {
    Profile profile;
    profile.device = deviceName();
    profile.catalogue = ExecutableDirectory() + std::string(kCatalogueFileName);
    profile.time = ReadingTime(QDateTime::currentDateTime());
    // Only settings read as a value go into the profile; refused and unanswered ones are left out.
    for (std::size_t record : catalogueModel_->allRecords()) {
        const auto reading = deviceValues_.find(record);
        if (reading == deviceValues_.end() || reading->second.kind != DeviceReading::Kind::Value)
            continue;
        const CatalogueRecord& r = tayar.records().at(record);
        profile.entries.push_back({r.grup, r.ayar, r.aciklama, reading->second.value});
    }
    // Thrown before the dialog opens, so the user is not asked for a path that would get an empty
    // profile.
    if (profile.entries.empty())
        throw Error("Profile kaydedilecek okunmu\xFE de\xF0"
                    "er yok: \xF6nce ayarlar\xFD okuyun");
    const QString path =
        FileDialog::save(this, QStringLiteral("Profil Kaydet"), QStringLiteral("profil.csv"),
                         QStringLiteral("Profil (*.csv);;Tüm dosyalar (*)"));
    if (path.isEmpty())
        return;
    const std::string bytes = WriteProfile(profile);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit())
        throw Error(
            ToCp1254(QStringLiteral("Profil kaydedilemedi: %1: %2").arg(path, file.errorString())));
}

void TfMain::btnprofilacClick() {
    const QString path = FileDialog::open(this, QStringLiteral("Profil Aç"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(ToCp1254(
            QStringLiteral("Profil dosyası açılamadı: %1: %2").arg(path, file.errorString())));
    const QByteArray bytes = file.readAll();
    // Assigned only after ReadProfile returns, so a file it rejects leaves the loaded profile in
    // place.
    profile_ =
        ReadProfile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    showProfileValues();
    // With a profile now loaded, the profile write button can be enabled.
    setDeviceValueButtons(trafficUp_);
}

void TfMain::showProfileValues() {
    // Cleared first so no value of an earlier profile stays in the column.
    catalogueModel_->clearColumn(CatalogueGridModel::ColProfil);
    cxtv1->setColumnHidden(CatalogueGridModel::ColProfil, false);
    for (std::size_t record : catalogueModel_->allRecords()) {
        const CatalogueRecord& r = tayar.records().at(record);
        const ProfileEntry* entry = profile_->find(r.grup, r.ayar);
        if (entry == nullptr)
            continue;
        catalogueModel_->setCell(record, CatalogueGridModel::ColProfil,
                                 FromCp1254(shownValue(record, entry->value)));
        // Shown again so that the differing marks follow the new profile.
        if (const auto reading = deviceValues_.find(record); reading != deviceValues_.end())
            showReading(record, reading->second);
    }
}

// Works in two passes. Every entry is checked first and all problems are gathered, so one bad
// entry means nothing is sent. Then each remaining write is sent, its answer awaited, and the
// setting read back.
void TfMain::btnprofilyazClick() {
    if (runActive_ || !profile_)
        return;
    struct Write {
        std::size_t record;
        std::string value;
    };
    std::vector<Write> writes;
    std::string problems;
    const auto problem = [&](const ProfileEntry& e, const std::string& why) {
        problems += (problems.empty() ? "" : "; ") + e.group + "," + e.setting + ": " + why;
    };
    const std::vector<CatalogueRecord>& records = tayar.records();
    for (const ProfileEntry& entry : profile_->entries) {
        std::optional<std::size_t> record;
        // The first catalogue record with the entry's group and setting is used.
        for (std::size_t i = 0; i < records.size() && !record; ++i)
            if (records[i].grup == entry.group && records[i].ayar == entry.setting)
                record = i;
        if (!record) {
            problem(entry, "katalogda yok");
            continue;
        }
        const auto reading = deviceValues_.find(*record);
        // Skipped only when the last reading of this setting was a value equal to the profile's;
        // an unread, refused or unanswered setting is written.
        if (reading != deviceValues_.end() && reading->second.kind == DeviceReading::Kind::Value &&
            reading->second.value == entry.value)
            continue; // the device holds it already
        const CatalogueRecord& r = records[*record];
        if (r.tur == "Combo") {
            std::vector<std::string> choices;
            Split(',', r.combo, choices);
            // A Combo value must equal one of the choices' values, the same mapping shownValue
            // uses.
            if (std::none_of(choices.begin(), choices.end(),
                             [&](const std::string& c) { return ChoiceValue(c) == entry.value; })) {
                problem(entry, "'" + entry.value +
                                   "' se\xE7"
                                   "eneklerde yok");
                continue;
            }
        }
        writes.push_back({*record, entry.value});
    }
    if (!problems.empty())
        throw Error("Profil yaz\xFDlmad\xFD, hi\xE7"
                    "bir \xFE"
                    "ey g\xF6nderilmedi: " +
                    problems);

    runActive_ = true;
    runStop_ = false;
    setDeviceValueButtons(trafficUp_);
    // As in the read-all run, an error mid-write still clears the run state.
    const auto ended = qScopeGuard([this] {
        runActive_ = false;
        showProgress({});
        setDeviceValueButtons(trafficUp_);
    });
    // The write column is shown and emptied so it holds only this run's marks.
    cxtv1->setColumnHidden(CatalogueGridModel::ColYazma, false);
    catalogueModel_->clearColumn(CatalogueGridModel::ColYazma);
    // written counts commands sent, differing the read-backs that were refused or unequal, and
    // silent those with no answer.
    int written = 0, differing = 0, silent = 0;
    const auto summary = [&](std::string_view what) {
        Bilgi(std::string(what) + ": " + std::to_string(written) + " ayar, " +
              std::to_string(differing) + " farkl\xFD, " + std::to_string(silent) + " cevaps\xFDz");
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Checked before each write as well as in each wait.
        if (runStop_)
            break;
        showProgress(QStringLiteral("Profili Yaz: %1/%2").arg(i + 1).arg(writes.size()));
        const Write& w = writes[i];
        const CatalogueRecord& r = records[w.record];
        // The write's own answer is awaited first, so that it is not taken
        // for the read-back's (a device may answer a write with the value
        // it was sent, kept or not).
        beginAnswerWatch(w.record, true);
        try {
            Gonder(WriteCommand(r.grup, r.ayar, w.value));
        } catch (...) {
            answerWatch_.reset();
            // The summary reports what got through before the error, and then the error itself
            // goes on to the error box.
            summary("Profil yazma yar\xFD"
                    "da kald\xFD");
            throw;
        }
        // Counted once sent, whatever its answer turns out to be.
        ++written;
        startAnswerWait();
        // Stopped during the write's own wait, so no read-back is made.
        if (!awaitAnswer())
            break;
        // The read-back is an ordinary watch, so it also refreshes the setting's device cell and
        // its differing mark.
        const std::optional<DeviceReading> back = readSetting(w.record);
        if (!back)
            break;
        QString mark;
        if (back->kind == DeviceReading::Kind::NoAnswer) {
            mark = kNoAnswer;
            ++silent;
        } else if (back->kind == DeviceReading::Kind::Value && back->value == w.value) {
            mark = QStringLiteral("yazıldı");
        } else {
            // A different value, or a read-back the device refused: not
            // known to hold the profile's value.
            mark = back->kind == DeviceReading::Kind::Refused ? kRefused : QStringLiteral("farklı");
            ++differing;
        }
        catalogueModel_->setCell(w.record, CatalogueGridModel::ColYazma, mark);
    }
    // awaitAnswer and readSetting fail only once the stop flag is set, so every break above leaves
    // it set and a stopped write always gives the stopped summary.
    summary(runStop_ ? "Profil yazma durduruldu" : "Profil yaz\xFDld\xFD");
}

} // namespace km40r
