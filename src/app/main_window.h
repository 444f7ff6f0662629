// TfMain: the program's one window.
//
// Principles of operation: the window owns every control (each a member named
// as designed, with that name as its objectName) and runs every handler on the
// user-interface thread. Each handler is connected through Guarded(), so an
// error ends the handler and shows in the error box. The constructor builds
// the layout in its designed state and then runs FormCreate: caption with the
// file version, the catalogue, ComboItems, the 48 settings keys in table
// order, the first page of each page control. A failing step shows its error
// and skips the rest; the window opens anyway.
#pragma once

#include "catalogue/catalogue.h"
#include "core/answer_rule.h"
#include "core/exchange.h"
#include "core/link_settings.h"
#include "core/modem_lines.h"
#include "core/profile_file.h"
#include "core/send_pacing.h"
#include "core/traffic_log.h"
#include "net/socket_connection.h"

#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QBoxLayout;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QKeyEvent;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;

namespace km40r {

class ByteCounter;
class CatalogueGridModel;
class ClientReconnect;
class FileSender;
class LogView;
class PortReturnWatch;
class SessionLog;
class TComPort;
class TClientSocket;
class TServerSocket;

class TfMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kMacroCount = 33;
    // The top of macro row n (1 to 33; 34 is where the last row ends) in the
    // macro list, from the first row's top: the rows are 26 or 27 pixels
    // apart, the last one 846 pixels below the first.
    static constexpr int MacroRowTop(int n) { return ((n - 1) * 846 * 2 + 32) / 64; }
    static constexpr int kMinOuterWidth = 768;
    static constexpr int kMinOuterHeight = 570;

    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // Whether a proposed outer window size is accepted.
    static bool FormCanResize(int newOuterWidth, int newOuterHeight);

    void EnableButtons();
    void DisableButtons();

    // Handlers.
    void FormCreate();
    void FormClose();
    void Timer1Timer();
    void Timer2Timer();
    void btnkaydetClick();
    void btntemizleClick();

    // The traffic logs. Texts and bytes are code page 1254.
    void Bilgi(std::string_view text);          // a status line in MemoGiden
    void AppendReceived(std::string_view chunk); // one received chunk, all three received logs
    void LogSent(std::string_view bytes);        // sent data, by the link in LinkMode
    void AddFramingLine(std::string_view text);  // start text or "<EXIT>", MemoGiden alone
    const TrafficLogs& trafficLogs() const { return logs_; }
    TrafficLogs& trafficLogs() { return logs_; } // its memory budget and spill folder

    // The bytes a text becomes with the options ticked right now.
    std::string TransformOutgoing(std::string_view text) const;
    // The exchange options as the "Ayarlar" page shows them right now.
    ExchangeOptions exchangeOptions() const;

    // The send routine: one exchange over the link LinkMode names (start
    // text, pause, data, pause, "<EXIT>" as the options say). Text is code
    // page 1254; it is transformed, sent and logged.
    void Gonder(std::string_view text);
    // Processes events until Timer1 has ticked twice (100 to 200 ms).
    void WaitTwoTicks();
    void btngonderClick();
    void cxveriKeyDown(const QKeyEvent& key);
    // The one handler of the 33 macro buttons; the slot is the sender's Tag.
    void btnm1Click(QObject* sender);

    // Repeat send: while chtekrar is ticked, the input line goes out through
    // Gonder every cxtekrarms milliseconds, as "Gönder" sends it. Ticking
    // sends at once when a link is up, then every period, counted from the
    // start of one send to the start of the next; ticks while no link is up
    // (the traffic buttons off) or while a send is under way are skipped.
    // While it runs, lbltekrar in the status bar shows "Tekrar: N ms". The
    // link going down, or the first error of a send (shown once), unticks
    // the box and writes "Tekrar durdu" in the sent-text log.
    void chtekrarClick();
    void tekrarTimerTimer();
    // The user ticked or unticked a box of the terminal's own options, or
    // chose a period: the option is stored at once.
    void chtekrarUserClick();
    void chzamanUserClick();
    void cxtekrarmsChosen();
    static constexpr int kRepeatDefaultMs = km40r::kRepeatDefaultMs;
    static constexpr int kRepeatMinMs = km40r::kRepeatMinMs;
    static constexpr int kRepeatMaxMs = km40r::kRepeatMaxMs;

    // Sends the bytes of a file the user chooses over the link the send
    // routine would use, exactly as they are (file_send.h).
    void btndosyagonderClick();
    // The file send under way, or nullptr.
    FileSender* fileSender() const { return fileSender_; }
    // The file send's pauses (cxsatirbekleme, cxkarakterbekleme; 0: none),
    // stored when the user ends an entry that changed one (send_pacing_rows.cpp).
    void pacingChosen();

    // The session log ("Kayıt dosyası", session_log.h): while
    // chkayitdosyasi is ticked, what cxkayiticerigi names goes to the file
    // cxkayitdosyasi names (btnkayitdosyasi picks it). Ticking without a file
    // asks for one. Each change is stored at once; a file that cannot be
    // opened or written unticks the box with a line in the sent-text log.
    void chkayitdosyasiUserClick();
    void btnkayitdosyasiClick();
    void cxkayitdosyasiChosen();
    void cxkayiticerigiChosen();
    SessionLog* sessionLog() const { return sessionLog_; }

    // The serial link.
    void btncombaglanClick();
    void btncomkesClick();
    void btnsearchClick();
    // "Otomatik bağlan" changed: stored at once; unticked, it ends a wait.
    void chotobaglanClick();
    void CP1PortOpen();
    void CP1PortClose();
    void CP1Error();
    void CP1ReceiveCallBack(const std::string& data);
    // The TCP client link (CS1) and the TCP server link (SS1).
    void btnclientbaglanClick();
    void btnclientkesClick();
    void CS1Connecting();
    void CS1Connect();
    void CS1Disconnect();
    void CS1Read(TSocketConnection* Socket);
    void CS1Error(TErrorEvent ErrorEvent, int& ErrorCode);
    void btnmasterbaglanClick();
    void btnmasterkesClick();
    void SS1ClientConnect();
    void SS1ClientDisconnect();
    void SS1ClientRead(TSocketConnection* Socket);
    // A device that the allow list turned away: its status line.
    void SS1ClientRefused(const std::string& address);
    // Lists SS1's connections in cxsocket, as "<address> (<socket number>)",
    // and selects the first.
    void masterlisteguncelle();
    // The catalogue page: the grid's events, the setting editor, the commands.
    void cxtv1CellClick();
    void cxtv1KeyUp();
    // Makes the grid's focused row the record set's current record (at
    // start-up, so that the grid and the editor agree).
    void focusCurrentRecord();
    void ayargoster();
    void btnyazClick();
    void btnokuClick();
    void btnayarbaslangicClick();
    void btnayarsonClick();
    std::string writeCommand() const;
    std::string readCommand() const;

    // What the device holds (device_values.cpp). The answer rule in effect
    // is the one the "Ayarlar" page shows once its entry ended; a pattern
    // that does not compile is refused there with the rule's message.
    const AnswerRule& answerRule() const { return answerRule_; }
    void answerRuleEdited();
    // Reads every setting of the catalogue, or of the group whose row is
    // the grid's current one, one exchange after the other.
    void btntumunuokuClick();
    // Ends a "Tümünü Oku" (or a profile's write) after the exchange under way.
    void btntumunuokudurClick();
    bool readingAll() const { return runActive_; }
    void btnprofilkaydetClick();
    void btnprofilacClick();
    void btnprofilyazClick();
    // The profile opened last, if any.
    const std::optional<Profile>& openedProfile() const { return profile_; }

    // The data module with the catalogue connection, and the record set.
    Tfm fm;
    CatalogueRecordSet tayar{fm.DB};

    // Where the port search looks for the system's devices ("/sys").
    void setSystemRoot(std::string root) { sysRoot_ = std::move(root); }

    // The wait for a serial device that went away (chotobaglan ticked): its
    // time limit and clock are seams for tests.
    PortReturnWatch& portReturnWatch() { return *portReturn_; }
    // The client link coming back by itself (chclientotobaglan ticked): its
    // schedule, clock and timer are seams for tests.
    ClientReconnect& clientReconnect() { return *clientReconnect_; }

    // The macro button and edit of slot n (1..33).
    QPushButton* macroButton(int n) const { return macroButtons_[n - 1]; }
    QLineEdit* macroEdit(int n) const { return macroEdits_[n - 1]; }

    // Link page control and its pages.
    QTabWidget* PC1;
    QWidget* tbcom;
    QComboBox* cxcomport;
    QToolButton* btnsearch;
    QComboBox* cxbaud;
    QComboBox* cxdatabit;
    QComboBox* cxparity;
    QComboBox* cxstopbit;
    QPushButton* btncombaglan;
    QPushButton* btncomkes;
    QLabel* lblmodem; // CTS, DSR, DCD and RI while the port is open
    QCheckBox* chdtr; // DTR held high
    QCheckBox* chrts; // RTS held high
    QWidget* tbclient;
    QLineEdit* cxclientip;
    QLineEdit* cxclientport;
    QPushButton* btnclientbaglan;
    QPushButton* btnclientkes;
    QCheckBox* chclientotobaglan; // the link comes back by itself when lost
    QWidget* tbmaster;
    QLineEdit* cxmasterport;
    QPushButton* btnmasterbaglan;
    QPushButton* btnmasterkes;
    QComboBox* cxsocket;
    QToolButton* btnmastererisim; // opens the two below
    QComboBox* cxdinlemeadresi;   // the address listened on
    QLineEdit* cxizinliler;       // who may connect

    // Input strip.
    QLineEdit* cxveri;
    QPushButton* btngonder;
    QPushButton* btntemizle;
    QPushButton* btndosyagonder; // in the corner of PC3's tab bar,
    QPushButton* btndosyabekleme; // and left of it, the file send's pauses

    // Log page control and the six logs.
    QTabWidget* PC3;
    QWidget* tbascii;
    QWidget* tbhex;
    QWidget* tbdec;
    LogView* MemoGiden;
    LogView* MemoGelen;
    LogView* memogidenhex;
    LogView* memogelenhex;
    LogView* memogidendec;
    LogView* memogelendec;

    QSplitter* cxSplitter1;

    // Settings page control.
    QTabWidget* PC2;
    QWidget* tbcihazayar;
    QFrame* cxGrid1;
    QTreeView* cxtv1;
    QGroupBox* cxGroupBox1;
    QComboBox* cxayarcombo;
    QLineEdit* cxayartext;
    QPushButton* btnoku;
    QPushButton* btnyaz;
    QLabel* lblayaraciklama;
    QScrollArea* lblayaraciklamaAlani; // the label's place, scrolling a long text
    QPushButton* btnayarbaslangic;
    QPushButton* btnayarson;
    QPushButton* btntumunuoku;
    QPushButton* btnprofilkaydet;
    QPushButton* btnprofilac;
    QPushButton* btnprofilyaz;
    QWidget* tbmakro;
    QScrollArea* ScrollBox1;
    QWidget* tbayar;
    QCheckBox* chenter;
    QCheckBox* chcrlf;
    QCheckBox* chdec;
    QCheckBox* chhex;
    QLineEdit* cxbaslangic;
    QCheckBox* chbaslangic;
    QCheckBox* chexit;
    QPushButton* btnkaydet;
    QCheckBox* chzaman; // every line of the logs starts with its time
    QComboBox* cxzamanbicimi; // the times' format: of day, date and time, or since the line before
    QCheckBox* chkaydir;      // long lines wrap at the logs' width
    QCheckBox* chotobaglan; // reopen the serial link when its device comes back
    QCheckBox* chtekrar;
    QSpinBox* cxtekrarms;
    QLineEdit* cxcevapdeger; // the answer rule: value pattern,
    QLineEdit* cxcevaphata;  // refusal pattern
    QSpinBox* cxcevapsure;   // and wait (ms)
    QCheckBox* chkayitdosyasi;    // the session log: on,
    QComboBox* cxkayiticerigi;    // what it holds,
    QLineEdit* cxkayitdosyasi;    // its file
    QToolButton* btnkayitdosyasi; // and the button that picks it
    QSpinBox* cxsatirbekleme;    // the file send's pause after each line end (ms)
    QSpinBox* cxkarakterbekleme; // and after each byte (ms)

    QLabel* StatusText;
    QLabel* lblsayac;    // bytes received and sent since the link came up or "Temizle"
    QLabel* lblbaglanti; // the link sends go to, and whether it is up
    QLabel* lbltekrar;   // the repeat's period while it runs; hidden otherwise
    QLabel* lbltumunuoku;         // a run's progress; hidden otherwise
    QToolButton* btntumunuokudur; // stops the run; hidden otherwise

    QTimer* Timer1;
    QTimer* Timer2;

    TComPort* CP1;
    TClientSocket* CS1;
    TServerSocket* SS1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Says once, in the sent-text log, that the logs' temporary file failed.
    void reportLogFileTrouble();
    // Shows a setting's description (and its choices) in lblayaraciklama.
    void showDescription(const QString& text);
    // Shows in lblbaglanti the link that LinkMode names and its state (empty
    // before any connect action).
    void showSendTarget();
    QWidget* buildLinkPages();
    QWidget* buildInputStrip();
    QWidget* buildLogPages();
    QWidget* buildSettingsPages();
    QWidget* buildCatalogPage();
    QWidget* buildMacroPage();
    QWidget* buildOptionsPage();
    QLayout* buildRepeatRow();
    QLayout* buildLogViewOptions();
    void connectLogViewOptions();
    void loadLogViewOptions(const SettingReader& stored);
    void chkaydirUserClick();
    void cxzamanbicimiChosen();
    void showTimeFormat();
    void connectHandlers();
    void loadSettings();
    void applyMinimumSize();
    // The answer rule's controls and their settings (device_values.cpp).
    QWidget* buildAnswerRuleRows();
    QLayout* buildDeviceValueButtons();
    void buildRunProgress();
    void connectDeviceValueHandlers();
    void loadAnswerRule(const SettingReader& stored);
    // "Kaydet": the rule's entries the user changed.
    void storeAnswerRule();
    // The file send's pauses: their rows, and their values from the settings.
    QWidget* buildPacingRows();
    // The pop-up "Bekleme" opens, holding those rows.
    void buildPacingPopup();
    QFrame* pacingPopup_ = nullptr;
    void loadPacing(const SettingReader& stored);
    void setDeviceValueButtons(bool linkUp);
    // The session log's controls and their settings (session_log_rows.cpp).
    QWidget* buildSessionLogRows();
    void connectSessionLogHandlers();
    void loadSessionLog(const SettingReader& stored);
    // (Re)starts the session log as the controls say, or stops it.
    void applySessionLog();
    void sessionLogStopped(const QString& statusLine);

    // What a read of one setting gave.
    struct DeviceReading {
        enum class Kind { Value, Refused, NoAnswer };
        Kind kind = Kind::NoAnswer;
        std::string value; // code page 1254
        QDateTime time;
    };
    struct AnswerWatch {
        std::size_t record;
        AnswerMatcher matcher;
        std::string received; // since the read was handed to Gonder
        bool quiet = false;   // a write's answer: awaited, not shown
    };
    // Watches the received data for the answer to a read of `record`, from
    // now on; the wait starts with startAnswerWait().
    void beginAnswerWatch(std::size_t record, bool quiet = false);
    void startAnswerWait();
    void answerArrived(std::string_view chunk);
    void answerWaitEnded();
    void endAnswerWatch(DeviceReading reading);
    // Processes events until the watch has ended; false when a stop came first.
    bool awaitAnswer();
    // One read through Gonder, waiting for its answer; nothing when stopped.
    std::optional<DeviceReading> readSetting(std::size_t record);
    void showReading(std::size_t record, const DeviceReading& reading);
    // The text a value shows with: a list setting's choice, else as it is.
    std::string shownValue(std::size_t record, const std::string& value) const;
    void showProfileValues();
    void showProgress(const QString& text);
    // The records in the grid's order: of the current group row, or all.
    std::vector<std::size_t> recordsToRead() const;
    std::string deviceName() const;

    using SendTarget = std::function<void(std::string_view bytes)>;
    // The transmission of the link LinkMode names; empty when there is none.
    SendTarget chooseTarget();
    SendTarget clientTarget();
    SendTarget masterTarget();
    // The server connection sends go to: the one whose socket number the
    // text of cxsocket names, else the first. Throws when there is none.
    TSocketConnection* masterConnection();
    // The traffic buttons were turned on or off: the repeat starts or stops.
    void repeatLinkUp();
    void repeatLinkDown();
    // The repeat stopped without the user unticking it: unticked, and said.
    void repeatStopped();
    // Shows or hides lbltekrar as the repeat runs or not.
    void showRepeat();
    void createSerialPort();
    // The modem lines' controls (modem_lines_page.cpp): built in the link
    // pages' corner, CP1's modem events shown, the boxes' stored values, and
    // lblmodem set as the port opens or closes.
    void buildModemControls();
    void connectModemLines();
    void loadModemLines(const SettingReader& stored);
    void showModemLines();
    // The serial link's device went away: with chotobaglan ticked, waits for
    // it to come back (PortReturnWatch) and reopens CP1 with its settings.
    void awaitPortReturn();
    // Ends a wait for the serial device, if one runs.
    void cancelPortReturn();
    // One try to reopen CP1 while its device is back; true once it is open.
    bool reopenSerialPort();
    // The wait's time limit passed.
    void portReturnGivenUp();
    void createTcpSockets();
    // The TCP links' own options (tcp_link_options.cpp): built over the
    // room at the end of the pages' rows, connected, read at start-up.
    void buildTcpLinkOptions(QBoxLayout* clientRow, QBoxLayout* masterRow);
    void connectTcpLinkOptions();
    void loadTcpLinkOptions(const SettingReader& stored);
    void showMasterAccess();
    // The open client link was lost: with chclientotobaglan ticked and not
    // by "Kes", the tries to bring it back begin.
    void clientLinkLost();
    // A connection attempt of the client link ended without connecting.
    void clientAttemptEnded();
    void clientReconnectTry();
    // Ends the tries, if they run, and abandons one under way.
    void cancelClientReconnect();
    // The status bar's text while the tries run; empty otherwise.
    QString clientReconnectStatus() const;
    // Takes the listening address and the allow list into SS1; throws for
    // a text that is neither, before anything is opened.
    void applyMasterAccess();
    // Stores the two, once the user has set them.
    void storeMasterAccess();
    // Releases CS1 and SS1 quietly, before the window's state goes.
    void releaseTcpSockets();
    void setUpCatalogueGrid();
    void showCatalogue();
    void sentLogsChanged();
    void receivedLogsChanged();
    // Shows the logs with or without the time of each line.
    void showTimestamps(bool shown);

    TrafficLogs logs_;
    QTimer* tekrarTimer_ = nullptr;
    bool trafficUp_ = false;              // the traffic buttons are on
    ByteCounter* byteCounter_ = nullptr;  // lblsayac's counts
    int sendDepth_ = 0;                   // exchanges of Gonder under way
    int storedPeriod_ = kRepeatDefaultMs; // the period the settings file gave or was given
    FileSender* fileSender_ = nullptr;
    SessionLog* sessionLog_ = nullptr;
    SendPacing storedPacing_; // as the settings file gave it or was given
    std::optional<DeviceModemLines> modemLines_; // as lblmodem shows them
    CatalogueGridModel* catalogueModel_ = nullptr;
    std::string sysRoot_ = "/sys";
    PortReturnWatch* portReturn_ = nullptr;
    ClientReconnect* clientReconnect_ = nullptr;
    bool clientClosedByUser_ = false; // "Kes" is closing the client link
    bool clientOpen_ = false;         // between CS1Connect and CS1Disconnect
    QFrame* masterAccess_ = nullptr;  // the popup of btnmastererisim
    std::string portReturnFailure_; // why the last reopen of this wait failed
    AnswerRule answerRule_;         // in effect
    AnswerRule storedAnswerRule_;   // as the settings file gave it or was given
    std::unique_ptr<AnswerWatch> answerWatch_;
    QTimer* answerTimer_ = nullptr;
    std::map<std::size_t, DeviceReading> deviceValues_; // by record
    std::optional<Profile> profile_;
    bool runActive_ = false;
    bool runStop_ = false;
    std::array<QPushButton*, kMacroCount> macroButtons_{};
    std::array<QLineEdit*, kMacroCount> macroEdits_{};
};

} // namespace km40r
