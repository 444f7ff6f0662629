// What the device holds, in the window: the answer rule's settings, the
// "Cihazdaki değer" column after "Oku", "Tümünü Oku", and profiles, against
// a device on loopback over the TCP client link.
#include "app/catalogue_grid.h"
#include "app/cp1254_qt.h"
#include "app/file_dialog.h"
#include "app/link_window_fixture.h"
#include "core/ini_file.h"
#include "core/profile_file.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <QTimer>

#include <filesystem>
#include <map>
#include <set>

using namespace km40r;
using namespace km40r::test;

namespace {

using Code = std::pair<std::string, std::string>; // group, setting

// A device that keeps settings: "<OKU,G,S,>" is answered "<OK,G,S,VALUE>",
// "<YAZ,G,S,V>" stores V and is answered "<OK,G,S,V>". Chosen settings are
// refused ("<ERR,G,S,1>"), their reads never answered, or their writes
// answered as usual but not kept (as km40r-device-sim's options do).
class SettingsDevice {
public:
    // Each value is keyed by (group, setting). A read of a code never stored gets an empty value,
    // because operator[] inserts one.
    std::map<Code, std::string> values;
    // refused answers reads and writes with ERR. silent drops only reads, so writes are still
    // answered. ignoreWrite echoes a write but keeps the old value.
    std::set<Code> refused, silent, ignoreWrite;
    // Holds only well-formed OKU or YAZ frames, without their angle brackets. They are recorded
    // before the refusal and silence checks, so refused and unanswered commands are counted too.
    std::vector<std::string> frames; // every command frame, in order

    // Replaces the device's receive handler. received accumulates every byte, so seen_ marks how
    // far it has been consumed, and only the new tail goes to pending_.
    void attach(Device& device) {
        device.onReceive = [this](Device& d) {
            pending_ += d.received.substr(seen_);
            seen_ = d.received.size();
            // A frame split across two receives stays in pending_ until its '>' arrives. Each
            // complete frame is cut off and answered in arrival order.
            for (std::size_t end; (end = pending_.find('>')) != std::string::npos;) {
                // Only the last '<' before the '>' counts, so in "xx<OKU,01,01,>" the frame is
                // "OKU,01,01," and stray bytes are dropped. With no '<' at all, the frame is empty
                // and answer ignores it.
                const std::size_t start = pending_.rfind('<', end);
                const std::string frame =
                    start == std::string::npos ? "" : pending_.substr(start + 1, end - start - 1);
                pending_.erase(0, end + 1);
                answer(d, frame);
            }
        };
    }

private:
    // Splits on every comma, so "OKU,01,01," yields four fields, the last empty. "BASLA" or "EXIT"
    // yield one field, and a value holding a comma yields more than four; both are ignored without
    // an answer.
    void answer(Device& d, const std::string& frame) {
        std::vector<std::string> f;
        std::size_t from = 0;
        for (std::size_t comma; (comma = frame.find(',', from)) != std::string::npos;
             from = comma + 1)
            f.push_back(frame.substr(from, comma - from));
        f.push_back(frame.substr(from));
        if (f.size() != 4 || (f[0] != "OKU" && f[0] != "YAZ"))
            return;
        frames.push_back(frame);
        const Code code{f[1], f[2]};
        // Silence wins over refusal, but only for reads. A silent code's write falls through to
        // the YAZ branch and is answered.
        if (silent.count(code) && f[0] == "OKU")
            return;
        if (refused.count(code)) {
            d.Send("<ERR," + f[1] + "," + f[2] + ",1>");
            return;
        }
        if (f[0] == "YAZ") {
            // The answer echoes the written value even when the value is not kept. The write
            // therefore looks accepted, and only a later read shows the old value.
            if (!ignoreWrite.count(code))
                values[code] = f[3];
            d.Send("<OK," + f[1] + "," + f[2] + "," + f[3] + ">");
            return;
        }
        // For a code never stored, values[code] inserts an empty string, so the answer is
        // "<OK,G,S,>".
        d.Send("<OK," + f[1] + "," + f[2] + "," + values[code] + ">");
    }
    std::string pending_;
    std::size_t seen_ = 0;
};

// Five settings in two groups. Hız is the only list, with choices 1 and 3, so a device value of 3
// shows as "3:9600" and a profile value of 2 is not among the choices.
const char* kCatalogue = "id,grup,ayar,aciklama,tur,combo,grupaciklama\n"
                         "1,01,01,Adres,Text,,Haberleşme\n"
                         "2,01,02,Hız,Combo,\"1:1200,3:9600\",Haberleşme\n"
                         "3,02,01,Röle,Text,,Çıkışlar\n"
                         "4,02,02,Mod,Text,,Çıkışlar\n"
                         "5,02,03,Süre,Text,,Çıkışlar\n";

class DeviceValuesTest : public LinkWindowTest {
protected:
    // The file dialog is replaced by a chooser that returns chosenPath. Profile open and save then
    // need no user, and an empty chosenPath stands for a cancelled dialog.
    void SetUp() override {
        LinkWindowTest::SetUp();
        FileDialog::setChooser([this](FileDialog::Purpose, QWidget*, const QString&,
                                      const QString&) { return chosenPath; });
        installCatalogue(kCatalogue);
        device.values = {{{"01", "01"}, "7"},
                         {{"01", "02"}, "3"},
                         {{"02", "01"}, "1"},
                         {{"02", "02"}, "4"},
                         {{"02", "03"}, "60"}};
    }
    // The chooser is reset before the base teardown, so no later test calls a lambda that captured
    // this fixture.
    void TearDown() override {
        FileDialog::setChooser({});
        LinkWindowTest::TearDown();
    }
    // The window on the client link to the device, no CR LF, a short wait.
    TfMain& openDevice() {
        TfMain& w = openClient();
        // The device is attached after openClient, because the connection that accepted the client
        // is only then the last one the server holds.
        device.attach(*deviceServer.devices.back());
        w.chcrlf->setChecked(false);
        // Unanswered reads now end after 300 ms instead of the default 1000. This keeps the "cevap
        // yok" cases short.
        setWait(w, 300);
        return w;
    }
    static void setWait(TfMain& w, int ms) {
        w.cxcevapsure->setValue(ms);
        // setValue does not emit editingFinished, and the window applies the answer rule on that
        // signal (as the rule test shows), so it is emitted by hand.
        emit w.cxcevapsure->editingFinished();
    }
    // The row of a setting, by its description; clicking it shows it.
    QModelIndex row(const QString& description) {
        QAbstractItemModel* m = window->cxtv1->model();
        // Searches the description column recursively from the first top-level row and stops at
        // the first exact hit. Group rows and setting rows can both be found this way.
        const QModelIndexList found =
            m->match(m->index(0, CatalogueGridModel::ColAciklama), Qt::DisplayRole, description, 1,
                     Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(found.size(), 1) << description.toStdString();
        // value(0) returns an invalid index when nothing matched; the failed expectation above has
        // already been recorded.
        return found.value(0);
    }
    void choose(const QString& description) {
        const QModelIndex cell = row(description);
        // The group is expanded first so the setting row can become current. The click handler is
        // then called directly instead of through a mouse click.
        window->cxtv1->expand(cell.parent());
        window->cxtv1->setCurrentIndex(cell);
        window->cxtv1CellClick();
    }
    QString cell(const QString& description, int column) {
        // The same row in another column, so callers name a setting once and pick the column.
        return row(description).siblingAtColumn(column).data().toString();
    }
    QString deviceValue(const QString& description) {
        return cell(description, CatalogueGridModel::ColCihaz);
    }
    bool differs(const QString& description) {
        return row(description).data(CatalogueGridModel::DiffersRole).toBool();
    }
    // Waits until the run or the read under way has shown its outcome.
    bool shows(const QString& description, const QString& text) {
        // WaitUntil keeps the event loop running, so the reply or the answer timeout can reach the
        // grid. It returns false if the text never appears.
        return WaitUntil([&] { return deviceValue(description) == text; });
    }

    SettingsDevice device;
    QString chosenPath;
};

// --- the rule's settings ---

TEST_F(DeviceValuesTest, TheRuleIsReadWithoutWritingAndStoredByKaydetOnlyOnceChanged) {
    TfMain& w = open();
    // The settings file as written at start-up. It is compared later to show that neither reading
    // the rule nor changing it writes anything before "Kaydet".
    const std::string first = ReadFile(settingsPath());
    for (const char* key : {"cxcevapdeger", "cxcevaphata", "cxcevapsure"})
        EXPECT_EQ(first.find(key), std::string::npos) << key;
    EXPECT_EQ(w.cxcevapdeger->text(), "<[^,<>]*,{grup},{ayar},([^>]*)>");
    EXPECT_EQ(w.cxcevaphata->text(), "");
    EXPECT_EQ(w.cxcevapsure->value(), 1000);

    // A pattern that does not compile is refused with the rule's message,
    // and the rule in effect stays.
    w.cxcevapdeger->setText("<OK,([^>]*>");
    emit w.cxcevapdeger->editingFinished();
    ASSERT_EQ(errors.size(), 1);
    // The expected message is the one CheckAnswerRule itself throws for the same rule, converted
    // from CP1254 and ending with a period.
    try {
        CheckAnswerRule({"<OK,([^>]*>", "", 1000});
        ADD_FAILURE() << "the pattern compiled";
    } catch (const EAnswerRuleError& e) {
        EXPECT_EQ(errors[0], FromCp1254(e.message()) + '.');
    }
    EXPECT_EQ(w.cxcevapdeger->text(), "<[^,<>]*,{grup},{ayar},([^>]*)>");
    EXPECT_EQ(w.answerRule().valuePattern, "<[^,<>]*,{grup},{ayar},([^>]*)>");

    // Changed: only the changed key is written, by "Kaydet".
    w.cxcevapsure->setValue(250);
    emit w.cxcevapsure->editingFinished();
    EXPECT_EQ(ReadFile(settingsPath()), first);
    QTest::mouseClick(w.btnkaydet, Qt::LeftButton);
    const std::string saved = ReadFile(settingsPath());
    EXPECT_EQ(ProfileGet(saved, "ayar", "cxcevapsure"), "250");
    // Only cxcevapsure changed, so the two pattern keys stay absent from the file.
    EXPECT_EQ(saved.find("cxcevapdeger"), std::string::npos);
    EXPECT_EQ(saved.find("cxcevaphata"), std::string::npos);
    w.cxcevaphata->setText("<ERR,{grup},{ayar},[^>]*>");
    emit w.cxcevaphata->editingFinished();
    QTest::mouseClick(w.btnkaydet, Qt::LeftButton);
    EXPECT_EQ(ProfileGet(ReadFile(settingsPath()), "ayar", "cxcevaphata"),
              "<ERR,{grup},{ayar},[^>]*>");
    window.reset();

    TfMain& again = open();
    EXPECT_EQ(again.cxcevapsure->value(), 250);
    EXPECT_EQ(again.cxcevaphata->text(), "<ERR,{grup},{ayar},[^>]*>");
    EXPECT_EQ(again.answerRule().waitMs, 250);
    // The single error is still the one from the refused pattern. errors outlives the window, and
    // reopening with the saved rule adds none.
    EXPECT_EQ(errors.size(), 1) << errorText().toStdString();
}

TEST_F(DeviceValuesTest, AStoredRuleThatDoesNotHoldIsTheDefaultAndStaysAsItWas) {
    // "(" and "[" do not compile, and -3 is not a usable wait. Each value falls back to its
    // default without an error, and the stored lines are left as written.
    const std::string file = "[ayar]\r\ncxcevapdeger=(\r\ncxcevaphata=[\r\ncxcevapsure=-3\r\n";
    WriteFile(settingsPath(), file);
    TfMain& w = open();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    EXPECT_EQ(w.answerRule().valuePattern, "<[^,<>]*,{grup},{ayar},([^>]*)>");
    EXPECT_EQ(w.answerRule().refusalPattern, "");
    EXPECT_EQ(w.answerRule().waitMs, 1000);
    const std::string after = ReadFile(settingsPath());
    for (const char* key : {"cxcevapdeger", "cxcevaphata", "cxcevapsure"})
        EXPECT_EQ(ProfileGet(after, "ayar", key), ProfileGet(file, "ayar", key)) << key;
}

// --- "Oku" and the device's column ---

TEST_F(DeviceValuesTest, OkuShowsTheValueTheRefusalOrNoAnswerOnTheSettingsRow) {
    device.refused.insert({"02", "01"});
    device.silent.insert({"02", "02"});
    TfMain& w = openDevice();
    // Without a refusal pattern, the ERR answer would not count as a refusal. The rule is given
    // one that matches the device's ERR frames.
    w.cxcevaphata->setText("<ERR,{grup},{ayar},[^>]*>");
    emit w.cxcevaphata->editingFinished();

    choose("Adres");
    QTest::mouseClick(w.btnoku, Qt::LeftButton);
    EXPECT_TRUE(shows("Adres", "7")) << deviceValue("Adres").toStdString();
    EXPECT_FALSE(row("Adres")
                     .siblingAtColumn(CatalogueGridModel::ColCihaz)
                     .data(Qt::ToolTipRole)
                     .toString()
                     .isEmpty());
    // A list setting's value with its choice's text.
    choose("Hız");
    QTest::mouseClick(w.btnoku, Qt::LeftButton);
    EXPECT_TRUE(shows("Hız", "3:9600")) << deviceValue("Hız").toStdString();
    choose("Röle");
    QTest::mouseClick(w.btnoku, Qt::LeftButton);
    EXPECT_TRUE(shows("Röle", "reddedildi")) << deviceValue("Röle").toStdString();
    choose("Mod");
    QTest::mouseClick(w.btnoku, Qt::LeftButton);
    // The silent setting shows nothing while the 300 ms wait runs, and shows "cevap yok" only once
    // it has ended.
    EXPECT_EQ(deviceValue("Mod"), ""); // the wait has not ended yet
    EXPECT_TRUE(shows("Mod", "cevap yok")) << deviceValue("Mod").toStdString();

    // The bytes sent and the sent log are those of the commands alone.
    EXPECT_EQ(deviceServer.devices.back()->received,
              "<OKU,01,01,><OKU,01,02,><OKU,02,01,><OKU,02,02,>");
    EXPECT_TRUE(sentText().endsWith("<OKU,01,01,>\r\n<OKU,01,02,>\r\n<OKU,02,01,>\r\n"
                                    "<OKU,02,02,>\r\n"))
        << sentText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

// --- "Tümünü Oku" ---

TEST_F(DeviceValuesTest, TumunuOkuReadsTheSelectedGroupOneAfterTheOther) {
    device.refused.insert({"02", "01"});
    device.silent.insert({"02", "02"});
    TfMain& w = openDevice();
    w.cxcevaphata->setText("<ERR,{grup},{ayar},[^>]*>");
    emit w.cxcevaphata->editingFinished();
    // The group "Çıkışlar" chosen: its three settings only.
    w.cxtv1->setCurrentIndex(row("Röle").parent());
    EXPECT_TRUE(w.btntumunuoku->isEnabled());
    bool progressShown = false;
    QTimer watch;
    // click() returns only after the whole run, so the progress label is sampled by this 10 ms
    // timer from inside the run's event processing.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        progressShown |= !w.lbltumunuoku->isHidden() && !w.btntumunuokudur->isHidden() &&
                         w.lbltumunuoku->text().startsWith(QStringLiteral("Tümünü Oku: "));
    });
    watch.start(10);
    w.btntumunuoku->click();
    watch.stop();
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(w.lbltumunuoku->isHidden());
    EXPECT_EQ(deviceValue("Röle"), "reddedildi");
    EXPECT_EQ(deviceValue("Mod"), "cevap yok");
    EXPECT_EQ(deviceValue("Süre"), "60");
    EXPECT_EQ(deviceValue("Adres"), "");
    EXPECT_EQ(device.frames, (std::vector<std::string>{"OKU,02,01,", "OKU,02,02,", "OKU,02,03,"}));
    EXPECT_TRUE(w.btntumunuoku->isEnabled());

    // With the framing options, each read is an exchange of its own.
    device.frames.clear();
    w.chbaslangic->setChecked(true);
    w.chexit->setChecked(true);
    w.cxbaslangic->setText("<BASLA>");
    const std::size_t had = deviceServer.devices.back()->received.size();
    // A setting row is current, so the run reads every setting. The reads go in grid order,
    // Çıkışlar before Haberleşme, as the expected bytes show.
    choose("Adres"); // a setting row: the whole catalogue
    w.btntumunuoku->click();
    EXPECT_EQ(deviceValue("Adres"), "7");
    EXPECT_EQ(deviceValue("Hız"), "3:9600");
    // Each read is wrapped in its own start and end texts. The device ignores "<BASLA>" and
    // "<EXIT>", because they are not four-field OKU or YAZ frames.
    EXPECT_TRUE(deviceServer.devices.back()->Got(
        deviceServer.devices.back()->received.substr(0, had) +
        "<BASLA><OKU,02,01,><EXIT><BASLA><OKU,02,02,><EXIT><BASLA><OKU,02,03,><EXIT>"
        "<BASLA><OKU,01,01,><EXIT><BASLA><OKU,01,02,><EXIT>"))
        << deviceServer.devices.back()->received.substr(had);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(DeviceValuesTest, TumunuOkuStopsOnDurdurAndWhenTheLinkGoesDown) {
    // Every read goes unanswered, so each read waits the full 2000 ms. The stop at 100 ms
    // therefore falls within the first read.
    device.silent = {{"01", "01"}, {"01", "02"}, {"02", "01"}, {"02", "02"}, {"02", "03"}};
    TfMain& w = openDevice();
    setWait(w, 2000);
    QTimer::singleShot(100, [&] { w.btntumunuokudur->click(); });
    w.btntumunuoku->click();
    // Only the first read left before "Durdur", so the run does not go on to the next setting.
    EXPECT_EQ(device.frames.size(), 1u);
    EXPECT_FALSE(w.readingAll());
    EXPECT_TRUE(w.btntumunuokudur->isHidden());

    device.frames.clear();
    // Closing the device's side ends the link during the first read. The run stops, and the
    // traffic buttons are disabled with the link.
    QTimer::singleShot(100, [&] { deviceServer.devices.back()->Close(); });
    w.btntumunuoku->click();
    EXPECT_EQ(device.frames.size(), 1u);
    EXPECT_FALSE(w.readingAll());
    EXPECT_FALSE(w.btntumunuoku->isEnabled());
}

TEST_F(DeviceValuesTest, WhatTheRowHasNoRoomForIsInTheMenuOfItsCihazButton) {
    TfMain& w = openDevice();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* more = w.findChild<QToolButton*>("cihazAraclariDiger");
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible()); // the right area's designed width takes none of them
    EXPECT_TRUE(w.btntumunuoku->isHidden());
    // The menu's entries and their enabled states are taken when it is about to show, so that
    // signal is emitted before they are read.
    emit more->menu()->aboutToShow();
    QStringList texts;
    for (const QAction* a : more->menu()->actions())
        texts << a->text() + (a->isEnabled() ? "" : " (off)");
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Tümünü Oku"), QStringLiteral("Profil Aç"),
                                  "Profil Kaydet", "Profili Yaz (off)"}));
    more->menu()->actions().at(0)->trigger();
    // No row is current, and the triggered "Tümünü Oku" reads all five settings.
    EXPECT_EQ(device.frames.size(), 5u);
    EXPECT_EQ(deviceValue("Adres"), "7");
    // Widened, the row shows them all.
    w.cxSplitter1->setSizes({300, 700});
    ServePendingEvents();
    EXPECT_TRUE(w.btntumunuoku->isVisible());
    EXPECT_TRUE(w.btnprofilyaz->isVisible());
    EXPECT_FALSE(more->isVisible());
}

// --- profiles ---

TEST_F(DeviceValuesTest, AProfileSavedFromTheValuesReadOpensWithItsDifferencesMarked) {
    TfMain& w = openDevice();
    chosenPath = QString::fromStdString(dir.file("cihaz.csv"));
    // Nothing read yet: nothing to save, no file.
    w.btnprofilkaydet->click();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("cihaz.csv")));
    errors.clear();

    w.btntumunuoku->click();
    w.btnprofilkaydet->click();
    const Profile saved = ReadProfile(ReadFile(dir.file("cihaz.csv")));
    // The profile records the client link's address and port, and the catalogue file it was read
    // with.
    EXPECT_EQ(saved.device, "127.0.0.1:" + std::to_string(deviceServer.port()));
    EXPECT_NE(saved.catalogue.find("km400.kmd"), std::string::npos);
    EXPECT_FALSE(saved.time.empty());
    ASSERT_EQ(saved.entries.size(), 5u);
    const ProfileEntry* hiz = saved.find("01", "02");
    ASSERT_NE(hiz, nullptr);
    EXPECT_EQ(hiz->value, "3");
    // The description is stored in the profile in the window's single-byte code page, not in
    // UTF-8.
    EXPECT_EQ(hiz->description, "H\xFDz");

    // Another profile: one value differs.
    Profile other = saved;
    for (ProfileEntry& e : other.entries)
        if (e.group == "02" && e.setting == "03")
            e.value = "90";
    WriteFile(dir.file("diger.csv"), WriteProfile(other));
    chosenPath = QString::fromStdString(dir.file("diger.csv"));
    // "Profili Yaz" stays disabled until a profile is open.
    EXPECT_FALSE(w.btnprofilyaz->isEnabled());
    w.btnprofilac->click();
    EXPECT_FALSE(w.cxtv1->isColumnHidden(CatalogueGridModel::ColProfil));
    EXPECT_EQ(cell("Süre", CatalogueGridModel::ColProfil), "90");
    // The profile column shows a list value with its choice text, just as the device's column
    // does.
    EXPECT_EQ(cell("Hız", CatalogueGridModel::ColProfil), "3:9600");
    // Only Süre differs: the profile has 90 and the device was read as 60.
    EXPECT_TRUE(differs("Süre"));
    for (const char* same : {"Adres", "Hız", "Röle", "Mod"})
        EXPECT_FALSE(differs(QString::fromUtf8(same))) << same;
    EXPECT_TRUE(w.btnprofilyaz->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(DeviceValuesTest, ProfiliYazWritesWhatDiffersReadsItBackAndSumsUp) {
    device.ignoreWrite.insert({"02", "02"});
    // Röle's read goes unanswered during "Tümünü Oku", so its value on the device is unknown when
    // the profile is written.
    device.silent.insert({"02", "01"});
    TfMain& w = openDevice();
    w.btntumunuoku->click();
    Profile profile;
    profile.entries = {{"01", "01", "Adres", "7"},  // as the device holds it
                       {"01", "02", "Hız", "1"},    // written
                       {"02", "01", "Röle", "0"},   // the device does not answer
                       {"02", "02", "Mod", "5"},    // the device keeps 4
                       {"02", "03", "Süre", "60"}}; // as the device holds it
    WriteFile(dir.file("p.csv"), WriteProfile(profile));
    chosenPath = QString::fromStdString(dir.file("p.csv"));
    w.btnprofilac->click();
    device.frames.clear();
    w.btnprofilyaz->click();
    // Adres and Süre match the values read and are skipped. Each setting that is written is read
    // back right away, before the next write.
    EXPECT_EQ(device.frames, (std::vector<std::string>{"YAZ,01,02,1", "OKU,01,02,", "YAZ,02,01,0",
                                                       "OKU,02,01,", "YAZ,02,02,5", "OKU,02,02,"}));
    EXPECT_EQ(cell("Hız", CatalogueGridModel::ColYazma), QStringLiteral("yazıldı"));
    EXPECT_EQ(cell("Röle", CatalogueGridModel::ColYazma), "cevap yok");
    // Mod's write was echoed but not kept. The read-back returns 4 against the profile's 5, so the
    // row shows "farklı" and stays marked as differing.
    EXPECT_EQ(cell("Mod", CatalogueGridModel::ColYazma), QStringLiteral("farklı"));
    EXPECT_EQ(cell("Adres", CatalogueGridModel::ColYazma), "");
    EXPECT_EQ(deviceValue("Hız"), "1:1200");
    EXPECT_TRUE(differs("Mod"));
    EXPECT_FALSE(differs("Hız"));
    // The summary counts the three settings written, the one whose read-back differed and the one
    // whose read went unanswered.
    EXPECT_TRUE(
        sentText().endsWith(QStringLiteral("Profil yazıldı: 3 ayar, 1 farklı, 1 cevapsız\r\n")))
        << sentText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(DeviceValuesTest, AListValueNotAmongTheChoicesIsRefusedBeforeAnythingIsSent) {
    TfMain& w = openDevice();
    Profile profile;
    // Hız takes only 1 or 3, so the value 2 refuses the whole profile, including the valid Adres
    // entry.
    profile.entries = {{"01", "01", "Adres", "8"}, {"01", "02", "Hız", "2"}};
    WriteFile(dir.file("p.csv"), WriteProfile(profile));
    chosenPath = QString::fromStdString(dir.file("p.csv"));
    w.btnprofilac->click();
    const std::size_t sentBefore = deviceServer.devices.back()->received.size();
    const QString logBefore = sentText();
    w.btnprofilyaz->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("01,02")) << errorText().toStdString();
    EXPECT_TRUE(errors[0].contains("'2'")) << errorText().toStdString();
    // The short wait lets any bytes that had been sent arrive before the received size is
    // compared.
    QTest::qWait(50);
    EXPECT_EQ(deviceServer.devices.back()->received.size(), sentBefore);
    EXPECT_EQ(sentText(), logBefore);
}

} // namespace

// --- against the device simulator ---

// The whole round against km40r-device-sim over the client link: a profile
// written to a device that refuses one setting, keeps silent on another and
// does not keep a third, then everything read back with "Tümünü Oku".
TEST_F(DeviceValuesTest, AProfileIsWrittenToTheSimulatorAndReadBackWithTumunuOku) {
    QProcess sim;
    sim.setProgram(QStringLiteral(KM40R_DEVICE_SIM));
    // Port 0 lets the simulator pick a free port, which it prints as its first line. The empty
    // password matches the catalogue installed without one.
    sim.setArguments({"--listen", "0", "--catalogue", QString::fromStdString(dir.file("km400.kmd")),
                      "--password", "", "--refuse", "02,02", "--no-answer", "02,01",
                      "--ignore-write", "02,03"});
    sim.start();
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return sim.canReadLine(); })) << sim.readAllStandardError().data();
    const QString address = QString::fromUtf8(sim.readLine()).trimmed(); // ADDR:PORT
    // The last colon separates the port, so an address whose host part holds colons still splits
    // correctly.
    const qsizetype colon = address.lastIndexOf(':');
    ASSERT_GT(colon, 0) << address.toStdString();

    TfMain& w = open();
    w.chcrlf->setChecked(false);
    setWait(w, 300);
    w.cxcevaphata->setText("<ERR,{grup},{ayar},[^>]*>");
    emit w.cxcevaphata->editingFinished();
    w.cxclientip->setText(address.left(colon));
    w.cxclientport->setText(address.mid(colon + 1));
    QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kConnected); }))
        << sentText().toStdString() << errorText().toStdString();

    Profile profile;
    profile.entries = {{"01", "01", "Adres", "7"},   // written and kept
                       {"01", "02", "Hız", "3"},     // a list setting's value
                       {"02", "01", "Röle", "1"},    // the device does not answer reads
                       {"02", "02", "Mod", "4"},     // the device refuses it
                       {"02", "03", "Süre", "60"}};  // the device does not keep it
    WriteFile(dir.file("p.csv"), WriteProfile(profile));
    chosenPath = QString::fromStdString(dir.file("p.csv"));
    w.btnprofilac->click();
    // No values have been read, so nothing is known to match and all five settings are written.
    w.btnprofilyaz->click(); // the device's values unknown: every setting
    EXPECT_EQ(cell("Adres", CatalogueGridModel::ColYazma), QStringLiteral("yazıldı"));
    EXPECT_EQ(cell("Hız", CatalogueGridModel::ColYazma), QStringLiteral("yazıldı"));
    EXPECT_EQ(cell("Röle", CatalogueGridModel::ColYazma), "cevap yok");
    // Süre is written but not kept, so the read-back gives "farklı".
    EXPECT_EQ(cell("Süre", CatalogueGridModel::ColYazma), QStringLiteral("farklı"));
    EXPECT_TRUE(sentText().contains(QStringLiteral("Profil yazıldı: 5 ayar, 2 farklı, 1 cevapsız")))
        << sentText().toStdString();

    choose("Adres"); // a setting row: the whole catalogue
    w.btntumunuoku->click();
    EXPECT_EQ(deviceValue("Adres"), "7");
    EXPECT_EQ(deviceValue("Hız"), "3:9600");
    EXPECT_EQ(deviceValue("Röle"), "cevap yok");
    EXPECT_EQ(deviceValue("Mod"), "reddedildi");
    // The simulator did not keep 60, and its own value for Süre shows empty; the row differs from
    // the profile.
    EXPECT_EQ(deviceValue("Süre"), ""); // what the device kept
    EXPECT_TRUE(differs("Süre"));
    EXPECT_FALSE(differs("Adres"));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    // The simulator is stopped and waited for, so it does not outlive the test.
    sim.kill();
    sim.waitForFinished();
}
