/*
 * Builds and runs the program's main window. The constructor lays out the link tabs (serial port,
 * TCP client, TCP server), the input strip and the three log pages on the left, and the settings
 * pages on the right of a splitter. It then creates the port and sockets, connects the handlers,
 * and lets FormCreate load the catalogue and the stored settings into the widgets. Bytes that come
 * in or go out, and the program's own lines, are written into logs_. The views showing them are
 * then told through contentChanged, and any trouble with the logs' file is reported as a line of
 * the sent log. Most handlers run inside Guarded, and the destructor takes things down in a fixed
 * order.
 */
#include "app/main_window.h"
#include "core/log_export.h"

#include "app/application.h"
#include "app/byte_counter.h"
#include "app/client_reconnect.h"
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_send.h"
#include "app/globals.h"
#include "app/log_view.h"
#include "app/port_return_watch.h"
#include "app/session_log.h"
#include "app/tab_corner.h"
#include "core/boolean.h"
#include "core/file_version.h"
#include "core/ini_file.h"
#include "core/link_settings.h"
#include "core/outgoing.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "net/client_socket.h"
#include "net/server_socket.h"
#include "serial/com_port.h"
#include "serial/line_settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <limits>
#include <utility>

namespace km40r {
namespace {

// The window palette's background colour.
const QColor kBackground(243, 248, 255);
// The window's first client size in pixels.
constexpr int kClientWidth = 1008;
constexpr int kClientHeight = 730;
// The right-hand settings area's first width, and the least width its tabs may shrink to.
constexpr int kRightAreaWidth = 260;
constexpr int kRightAreaMinWidth = 240;
// The first height of each log page's sent-log pane.
constexpr int kSentLogHeight = 161;
constexpr int kSplitterWidth = 4;

// Sets the object name and returns the same widget, so a control can be created, named and stored
// in one expression.
template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* button(const QString& caption, const char* name) {
    return named(new QPushButton(caption), name);
}

// A link button: as wide as the style likes, but narrower when space is short.
QPushButton* linkButton(const QString& caption, const char* name) {
    // The minimum width is the caption's text width plus 20 pixels, so the caption still fits when
    // the row is squeezed.
    auto* b = button(caption, name);
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(caption) + 20);
    return b;
}

// On a list-only combo, setCurrentText selects an item only if one matches. Stored values are
// applied later through setComboText, which also handles values missing from the list.
QComboBox* listCombo(const char* name, const QStringList& items, const QString& text,
                     int minimumCharacters) {
    auto* box = named(new QComboBox, name);
    box->addItems(items);
    box->setMinimumContentsLength(minimumCharacters);
    box->setCurrentText(text);
    return box;
}

// An edit takes text of any length: what the settings file holds, and more.
QLineEdit* unlimited(QLineEdit* edit) {
    // QLineEdit's default length limit would otherwise cut longer text.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QLineEdit* edit(const char* name, const QString& text = {}) {
    return unlimited(named(new QLineEdit(text), name));
}

QCheckBox* check(const QString& caption, const char* name) {
    auto* box = named(new QCheckBox(caption), name);
    box->setChecked(true); // all six options are ticked as designed
    return box;
}

// The view keeps only a pointer to the content, so the content must outlive the view; here the
// logs belong to logs_, a member of the window.
LogView* log(const char* name, const LogContent& content) {
    auto* view = named(new LogView, name);
    view->setContent(&content);
    return view;
}

// Shows a stored text in a combo box. A list-only combo that lacks the text
// gets it as an extra item, so that a stored setting is never hidden.
void setComboText(QComboBox* box, const QString& text) {
    // An editable combo shows the text as given. A list-only combo selects an exact,
    // case-sensitive match, or else appends the text as a new last item and selects it. Example: a
    // stored baud rate missing from the choices shows up at the end of the list.
    if (box->isEditable()) {
        box->setEditText(text);
        return;
    }
    int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        box->addItem(text);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// Puts the caption above the control with no margins and 1 pixel between them.
QWidget* labelled(const QString& caption, QWidget* control) {
    auto* box = new QWidget;
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    lay->addWidget(new QLabel(caption));
    lay->addWidget(control);
    return box;
}

} // namespace

// The order matters. The widgets are built first, because the handlers connect to them;
// DisableButtons sets the state with no link; the port and sockets are created before their
// handlers are connected. FormCreate runs after the connections, so the settings it loads reach
// the handlers that react to changes. The timers start last.
TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("KM40R Ayar Programı"));
    setFont(DesignFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(buildLinkPages());
    leftLayout->addWidget(buildInputStrip());
    leftLayout->addWidget(buildLogPages(), 1);

    cxSplitter1 = named(new QSplitter(Qt::Horizontal), "cxSplitter1");
    cxSplitter1->setHandleWidth(kSplitterWidth);
    cxSplitter1->setChildrenCollapsible(false);
    cxSplitter1->addWidget(left);
    cxSplitter1->addWidget(buildSettingsPages());
    cxSplitter1->setStretchFactor(0, 1);
    cxSplitter1->setStretchFactor(1, 0);
    // The left area gets what the right area and the handle leave: 1008 - 260 - 4 = 744 pixels.
    cxSplitter1->setSizes({kClientWidth - kRightAreaWidth - kSplitterWidth, kRightAreaWidth});
    setCentralWidget(cxSplitter1);

    StatusText = named(new QLabel(QStringLiteral("www.km40r.example")), "StatusText");
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setFixedHeight(20);
    // Stretch 1 lets the status text take the width left over; the labels added after it sit at
    // the right end.
    statusBar()->addWidget(StatusText, 1);
    // The bytes on the wire: room taken from the stretching panel's end.
    lblsayac = named(new QLabel, "lblsayac");
    statusBar()->addWidget(lblsayac);
    // The counter writes its numbers into lblsayac.
    byteCounter_ = new ByteCounter(lblsayac, this);
    // Where sends go: the link of the last connect action, and its state.
    lblbaglanti = named(new QLabel, "lblbaglanti");
    statusBar()->addWidget(lblbaglanti);
    // While a repeat runs: its period.
    lbltekrar = named(new QLabel, "lbltekrar");
    lbltekrar->hide();
    statusBar()->addWidget(lbltekrar);
    buildRunProgress();

    // Every tick of Timer1 counts TickCount up and refreshes the link status text.
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(100);
    Timer1->setTimerType(Qt::PreciseTimer); // a pause of two ticks is never under 100 ms
    Timer2 = named(new QTimer(this), "Timer2");
    Timer2->setInterval(5000);

    // Initial control states, before any link is opened.
    DisableButtons();
    // These disconnect buttons are not covered by DisableButtons, so they are turned off here
    // until a link opens.
    btncomkes->setEnabled(false);
    btnclientkes->setEnabled(false);
    btnmasterkes->setEnabled(false);

    createSerialPort();
    createTcpSockets();
    connectHandlers();

    resize(kClientWidth, kClientHeight);
    // Centres the window on the primary screen's free area; with no primary screen it stays where
    // it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Frame margins may still be unknown here, so this is repeated in showEvent and resizeEvent.
    applyMinimumSize();

    // Program-wide state starts afresh with the window.
    LinkMode.clear();
    TickCount = 0;
    LastConnectionCount = 0;
    ComboItems.reset();

    // The check boxes' toggled handlers are connected by now, so loading, for example, "Zaman
    // damgası" as ticked already switches the views to the timed logs.
    FormCreate();

    Timer1->start();
    Timer2->start();
}

// The file send ends first. The session log is deleted while logs_ still exists. Cancelling the
// port's return watch and clearing every port callback before deleting the port means closing it
// calls nothing back into the window being destroyed. The sockets go last.
TfMain::~TfMain() {
    // A file send under way ends without a word.
    delete fileSender_;
    fileSender_ = nullptr;
    // The session log writes what is left while the logs are still there.
    delete sessionLog_;
    sessionLog_ = nullptr;
    // The port closes before the window's state goes, and tells nobody.
    cancelPortReturn();
    portReturn_->OnBack = nullptr;
    portReturn_->OnGiveUp = nullptr;
    CP1->OnPortClose = nullptr;
    CP1->OnPortOpen = nullptr;
    CP1->ReceiveCallBack = nullptr;
    CP1->OnError = nullptr;
    delete CP1;
    releaseTcpSockets();
}

QWidget* TfMain::buildLinkPages() {
    PC1 = named(new QTabWidget, "PC1");
    // A fixed vertical size keeps the link tabs at their height, so the log pages take the
    // window's remaining height.
    PC1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Serial port.
    tbcom = named(new QWidget, "tbcom");
    cxcomport = named(new QComboBox, "cxcomport");
    // The port name can be typed freely; COM1 is shown until loadSettings puts the stored name in.
    cxcomport->setEditable(true);
    unlimited(cxcomport->lineEdit());
    cxcomport->setEditText(QStringLiteral("COM1"));
    cxcomport->setMinimumContentsLength(6);
    btnsearch = named(new QToolButton, "btnsearch");
    btnsearch->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnsearch->setToolTip(QStringLiteral("Portları ara"));
    // Turns a list of Latin-1 string views into combo items.
    const auto choices = [](const auto& texts) {
        QStringList items;
        for (const std::string_view text : texts)
            items << QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        return items;
    };
    // First choices only; loadSettings replaces them with the stored ones.
    cxbaud = listCombo("cxbaud", choices(kBaudChoices), "9600", 6);
    cxdatabit = listCombo("cxdatabit", choices(kDataBitChoices), "8", 1);
    cxparity = listCombo("cxparity", choices(kParityChoices), "Yok", 4);
    cxstopbit = listCombo("cxstopbit", choices(kStopBitChoices), "1", 1);
    btncombaglan = linkButton(QStringLiteral("Baglan"), "btncombaglan");
    btncomkes = linkButton(QStringLiteral("Kes"), "btncomkes");
    {
        // The port combo and the search button share the "Comport" cell. Stretch factors 2, 2, 1,
        // 1, 1 share the row's width. The buttons are bottom-aligned so they line up with the
        // controls under the captions.
        auto* port = new QWidget;
        auto* portRow = new QHBoxLayout(port);
        portRow->setContentsMargins(0, 0, 0, 0);
        portRow->setSpacing(2);
        portRow->addWidget(cxcomport, 1);
        portRow->addWidget(btnsearch);
        auto* lay = new QHBoxLayout(tbcom);
        lay->setContentsMargins(6, 3, 6, 3);
        lay->setSpacing(4);
        lay->addWidget(labelled(QStringLiteral("Comport"), port), 2);
        lay->addWidget(labelled(QStringLiteral("Baudrate"), cxbaud), 2);
        lay->addWidget(labelled(QStringLiteral("Data Bit"), cxdatabit), 1);
        lay->addWidget(labelled(QStringLiteral("Parity"), cxparity), 1);
        lay->addWidget(labelled(QStringLiteral("Stop Bit"), cxstopbit), 1);
        lay->addWidget(btncombaglan, 0, Qt::AlignBottom);
        lay->addWidget(btncomkes, 0, Qt::AlignBottom);
    }
    PC1->addTab(tbcom, QStringLiteral("Seri Port"));

    // TCP client.
    QBoxLayout* clientRow = nullptr;
    tbclient = named(new QWidget, "tbclient");
    cxclientip = edit("cxclientip", QStringLiteral("127.0.0.1"));
    cxclientport = edit("cxclientport", QStringLiteral("7890"));
    btnclientbaglan = linkButton(QStringLiteral("Baglan"), "btnclientbaglan");
    btnclientkes = linkButton(QStringLiteral("Kes"), "btnclientkes");
    {
        auto* lay = new QHBoxLayout(tbclient);
        lay->setContentsMargins(6, 3, 6, 3);
        lay->addWidget(labelled(QStringLiteral("Hedef IP"), cxclientip), 3);
        lay->addWidget(labelled(QStringLiteral("Port"), cxclientport), 1);
        lay->addWidget(btnclientbaglan, 0, Qt::AlignBottom);
        lay->addWidget(btnclientkes, 0, Qt::AlignBottom);
        lay->addStretch(2);
        // The client row is kept so that buildTcpLinkOptions can add to it as well as to the
        // server row.
        clientRow = lay;
    }
    PC1->addTab(tbclient, QStringLiteral("TCP Client"));

    // TCP server.
    tbmaster = named(new QWidget, "tbmaster");
    cxmasterport = edit("cxmasterport", QStringLiteral("7890"));
    btnmasterbaglan = linkButton(QStringLiteral("Aktif"), "btnmasterbaglan");
    btnmasterkes = linkButton(QStringLiteral("Pasif"), "btnmasterkes");
    cxsocket = named(new QComboBox, "cxsocket");
    cxsocket->setEditable(true);
    unlimited(cxsocket->lineEdit());
    cxsocket->setMinimumContentsLength(12);
    {
        auto* lay = new QHBoxLayout(tbmaster);
        lay->setContentsMargins(6, 3, 6, 3);
        lay->addWidget(labelled(QStringLiteral("Port"), cxmasterport), 1);
        lay->addWidget(btnmasterbaglan, 0, Qt::AlignBottom);
        lay->addWidget(btnmasterkes, 0, Qt::AlignBottom);
        lay->addWidget(labelled(QStringLiteral("Socket"), cxsocket), 3);
        lay->addStretch(1);
        buildTcpLinkOptions(clientRow, lay); // over the room the rows leave
    }
    PC1->addTab(tbmaster, QStringLiteral("TCP Master"));
    buildModemControls();
    return PC1;
}

QWidget* TfMain::buildInputStrip() {
    auto* strip = named(new QWidget, "InputStrip");
    // Fixed height: the strip never takes room from the logs; the data edit stretches across the
    // width.
    strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    strip->setMinimumHeight(32);
    cxveri = edit("cxveri");
    btngonder = button(QStringLiteral("Gönder"), "btngonder");
    btntemizle = button(QStringLiteral("Temizle"), "btntemizle");
    auto* lay = new QHBoxLayout(strip);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->addWidget(cxveri, 1);
    lay->addWidget(btngonder);
    lay->addWidget(btntemizle);
    return strip;
}

QWidget* TfMain::buildLogPages() {
    PC3 = named(new QTabWidget, "PC3");
    // Tabs at the bottom, which is why the corner widget goes to the bottom-right corner.
    PC3->setTabPosition(QTabWidget::South);
    using Log = TrafficLogs::Log;
    MemoGiden = log("MemoGiden", logs_.log(Log::MemoGiden));
    MemoGelen = log("MemoGelen", logs_.log(Log::MemoGelen));
    memogidenhex = log("memogidenhex", logs_.log(Log::memogidenhex));
    memogelenhex = log("memogelenhex", logs_.log(Log::memogelenhex));
    memogidendec = log("memogidendec", logs_.log(Log::memogidendec));
    memogelendec = log("memogelendec", logs_.log(Log::memogelendec));
    // The received logs can also be saved as the bytes arrived.
    const LogView::RawBytes received{
        [this] { return logs_.receivedBytes(); },
        [this](std::uint64_t from, std::uint64_t count, std::string& out) {
            logs_.copyReceived(from, count, out);
        },
        [this] { return logs_.receivedExport(); }};
    for (LogView* view : {MemoGelen, memogelenhex, memogelendec}) {
        view->setRawBytes(received);
        view->setDirection(QStringLiteral("gelen"));
    }
    for (LogView* view : {MemoGiden, memogidenhex, memogidendec})
        view->setDirection(QStringLiteral("giden"));
    // Bytes that cannot be read back from the logs' temporary file are found
    // while a view paints or a save writes: said once, after that.
    logs_.setReadTroubleListener([this] {
        QMetaObject::invokeMethod(
            this, [this] { reportLogFileTrouble(); }, Qt::QueuedConnection);
    });

    // Each page holds its sent log above its received log in a vertical splitter. Only the
    // received pane stretches, so extra height goes to it, and the handles cannot collapse either
    // pane.
    const auto page = [](const char* name, QWidget* sent, QWidget* received) {
        auto* w = named(new QWidget, name);
        auto* split = new QSplitter(Qt::Vertical);
        split->setObjectName(QLatin1String(name) + QStringLiteral("Splitter"));
        split->setHandleWidth(kSplitterWidth);
        split->setChildrenCollapsible(false);
        split->addWidget(sent);
        split->addWidget(received);
        split->setStretchFactor(0, 0);
        split->setStretchFactor(1, 1);
        split->setSizes({kSentLogHeight, 400});
        auto* lay = new QVBoxLayout(w);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(split);
        return w;
    };
    tbascii = page("tbascii", MemoGiden, MemoGelen);
    tbhex = page("tbhex", memogidenhex, memogelenhex);
    tbdec = page("tbdec", memogidendec, memogelendec);
    PC3->addTab(tbascii, QStringLiteral("ASCII"));
    PC3->addTab(tbhex, QStringLiteral("HEX"));
    PC3->addTab(tbdec, QStringLiteral("DEC"));
    // Beside the tabs, where it takes no room from the logs: the file send,
    // and left of it "Bekleme", which opens the file send's pauses.
    btndosyagonder =
        named(new TabCorner<QPushButton>(PC3->tabBar(), QStringLiteral("Dosya Gönder")),
              "btndosyagonder");
    btndosyabekleme = named(new TabCorner<QPushButton>(PC3->tabBar(), QStringLiteral("Bekleme")),
                            "btndosyabekleme");
    auto* corner = named(new QWidget, "dosyaGonderKosesi");
    auto* cornerLay = new QHBoxLayout(corner);
    cornerLay->setContentsMargins(0, 0, 0, 0);
    cornerLay->setSpacing(2);
    cornerLay->addWidget(btndosyabekleme);
    cornerLay->addWidget(btndosyagonder);
    // The corner widget holds "Bekleme" left of "Dosya Gönder" beside the log tabs.
    PC3->setCornerWidget(corner, Qt::BottomRightCorner);
    buildPacingPopup();
    return PC3;
}

QWidget* TfMain::buildSettingsPages() {
    PC2 = named(new QTabWidget, "PC2");
    // The settings tabs never get narrower than kRightAreaMinWidth, even when the splitter is
    // dragged.
    PC2->setMinimumWidth(kRightAreaMinWidth);
    PC2->addTab(buildCatalogPage(), QStringLiteral("Cihaz Ayarlari"));
    PC2->addTab(buildMacroPage(), QStringLiteral("Makrolar"));
    PC2->addTab(buildOptionsPage(), QStringLiteral("Ayarlar"));
    return PC2;
}

QWidget* TfMain::buildCatalogPage() {
    tbcihazayar = named(new QWidget, "tbcihazayar");

    // The catalogue's tree view fills a frame with no margins; the group box below it keeps a
    // fixed 255-pixel height.
    cxGrid1 = named(new QFrame, "cxGrid1");
    cxtv1 = named(new QTreeView(cxGrid1), "cxtv1");
    setUpCatalogueGrid();
    {
        auto* lay = new QVBoxLayout(cxGrid1);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(cxtv1);
    }

    cxGroupBox1 = named(new QGroupBox(QStringLiteral("Ayar Degeri")), "cxGroupBox1");
    cxGroupBox1->setFixedHeight(255);
    cxayarcombo = named(new QComboBox, "cxayarcombo");
    cxayarcombo->setEditable(true);
    // Typed text stays as typed: no completion from the items, and Enter
    // adds no item (only ayargoster changes the items).
    cxayarcombo->setCompleter(nullptr);
    cxayarcombo->setInsertPolicy(QComboBox::NoInsert);
    // The setting value can be as long as the edit holds.
    unlimited(cxayarcombo->lineEdit());
    cxayartext = edit("cxayartext");
    btnoku = button(QStringLiteral("Oku"), "btnoku");
    btnyaz = button(QStringLiteral("Yaz"), "btnyaz");
    for (QPushButton* b : {btnoku, btnyaz})
        b->setFixedSize(75, 25);
    lblayaraciklama = named(new QLabel(QStringLiteral("Ayar Açiklama Metni")), "lblayaraciklama");
    lblayaraciklama->setWordWrap(true);
    lblayaraciklama->setTextFormat(Qt::PlainText); // the catalogue's text as it is
    lblayaraciklama->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // 90 pixels high; a longer text (a list setting's many choices) scrolls
    // within them.
    lblayaraciklamaAlani = named(new QScrollArea, "lblayaraciklamaAlani");
    lblayaraciklamaAlani->setFixedHeight(90);
    lblayaraciklamaAlani->setFrameShape(QFrame::NoFrame);
    lblayaraciklamaAlani->setWidgetResizable(true);
    lblayaraciklamaAlani->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lblayaraciklamaAlani->viewport()->setAutoFillBackground(false);
    lblayaraciklamaAlani->setWidget(lblayaraciklama);
    btnayarbaslangic = button(QStringLiteral("Baslangiç Metni"), "btnayarbaslangic");
    btnayarson = button(QStringLiteral("Sonlandirma Metni"), "btnayarson");
    {
        auto* lay = new QVBoxLayout(cxGroupBox1);
        lay->setContentsMargins(6, 6, 6, 6);
        lay->addWidget(cxayarcombo);
        lay->addWidget(cxayartext);
        auto* rw = new QHBoxLayout;
        rw->addLayout(buildDeviceValueButtons(), 1);
        rw->addWidget(btnoku);
        rw->addWidget(btnyaz);
        lay->addLayout(rw);
        lay->addWidget(lblayaraciklamaAlani);
        lay->addStretch(1);
        auto* frame = new QHBoxLayout;
        frame->addWidget(btnayarbaslangic);
        frame->addStretch(1);
        frame->addWidget(btnayarson);
        lay->addLayout(frame);
    }

    auto* lay = new QVBoxLayout(tbcihazayar);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->addWidget(cxGrid1, 1);
    lay->addWidget(cxGroupBox1);
    return tbcihazayar;
}

QWidget* TfMain::buildMacroPage() {
    tbmakro = named(new QWidget, "tbmakro");
    ScrollBox1 = named(new QScrollArea, "ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(true);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("ScrollBox1Contents"));
    rows->setAutoFillBackground(false);
    auto* lay = new QVBoxLayout(rows);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setSpacing(0);
    for (int n = 1; n <= kMacroCount; ++n) {
        // Slots 1..18 have buttons btnm1..btnm18; slots 19..33 cxButton1..cxButton15.
        const QString name = n <= 18 ? QStringLiteral("btnm%1").arg(n)
                                     : QStringLiteral("cxButton%1").arg(n - 18);
        // The caption is "M" with the slot number, and the button stores that number in its "Tag"
        // property.
        auto* b = new QPushButton(QStringLiteral("M%1").arg(n));
        b->setObjectName(name);
        b->setProperty("Tag", n);
        b->setFixedSize(38, 20);
        auto* e = unlimited(new QLineEdit);
        e->setObjectName(QStringLiteral("cxmakro%1").arg(n));
        // Slot n is stored at index n - 1.
        macroButtons_[n - 1] = b;
        macroEdits_[n - 1] = e;
        // Each row is as high as the distance to the next one.
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("macroRow%1").arg(n));
        row->setFixedHeight(MacroRowTop(n + 1) - MacroRowTop(n));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        rowLayout->addWidget(b, 0, Qt::AlignTop);
        rowLayout->addWidget(e, 1, Qt::AlignTop);
        lay->addWidget(row);
    }
    lay->addStretch(1);
    ScrollBox1->setWidget(rows);
    auto* pageLayout = new QVBoxLayout(tbmakro);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(ScrollBox1);
    return tbmakro;
}

QWidget* TfMain::buildOptionsPage() {
    tbayar = named(new QWidget, "tbayar");
    // check() ticks every box by default; loadSettings then sets the stored states.
    chenter = check(QStringLiteral("Enter Tuslandiginda Gönder"), "chenter");
    chcrlf = check(QStringLiteral("Veri sonuna CR+LF Ekle"), "chcrlf");
    chdec = check(QStringLiteral("# sonraki üç karaker Byte deger"), "chdec");
    chhex = check(QStringLiteral("$ sonraki iki karakter HEX deger"), "chhex");
    cxbaslangic = edit("cxbaslangic", QStringLiteral("<BASLA>"));
    chbaslangic = check(QStringLiteral("Her iletisimde baslangiç metni gönder"), "chbaslangic");
    chexit = check(QStringLiteral("Her iletisim sonrasi EXIT metni gönder"), "chexit");
    btnkaydet = button(QStringLiteral("Kaydet"), "btnkaydet");
    // chzaman must exist before buildLogViewOptions, which places it in the time-format row.
    chzaman = named(new QCheckBox(QStringLiteral("Zaman damgası")), "chzaman");

    auto* lay = new QVBoxLayout(tbayar);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->addWidget(chenter);
    lay->addWidget(chcrlf);
    lay->addWidget(chdec);
    lay->addWidget(chhex);
    lay->addSpacing(6);
    lay->addWidget(new QLabel(QStringLiteral("Ayar Baslangiç Metni :")));
    lay->addWidget(cxbaslangic);
    lay->addSpacing(6);
    lay->addWidget(chbaslangic);
    lay->addWidget(chexit);
    lay->addSpacing(6);
    lay->addWidget(btnkaydet, 0, Qt::AlignRight);
    // The terminal's own options, below what the page held before.
    lay->addSpacing(6);
    // buildLogViewOptions also creates chkaydir, so it must run before chkaydir is added to the
    // options row below.
    lay->addLayout(buildLogViewOptions());
    // The serial link's own option, kept when it changes (not by "Kaydet").
    chotobaglan = named(new QCheckBox(QStringLiteral("Otomatik bağlan")), "chotobaglan");
    chotobaglan->setToolTip(QStringLiteral(
        "Seri port cihazı çıkarılıp 10 dakika içinde geri takılırsa bağlantı aynı ayarlarla "
        "yeniden açılır"));
    lay->addLayout(buildRepeatRow());
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(chotobaglan);
    optionsRow->addWidget(chkaydir);
    optionsRow->addStretch(1);
    lay->addLayout(optionsRow);
    lay->addWidget(buildAnswerRuleRows());
    lay->addWidget(buildSessionLogRows());
    lay->addStretch(1);
    return tbayar;
}

// Every handler runs through Guarded. The link buttons and the auto-reconnect box then refresh the
// status text, outside the guarded call.
void TfMain::connectHandlers() {
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { Guarded([this] { Timer2Timer(); }); });
    connect(btnkaydet, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnkaydetClick(); }); });
    connect(btntemizle, &QPushButton::clicked, this,
            [this] { Guarded([this] { btntemizleClick(); }); });
    connect(btngonder, &QPushButton::clicked, this,
            [this] { Guarded([this] { btngonderClick(); }); });
    connect(btncombaglan, &QPushButton::clicked, this, [this] {
        Guarded([this] { btncombaglanClick(); });
        showSendTarget();
    });
    connect(btnyaz, &QPushButton::clicked, this, [this] { Guarded([this] { btnyazClick(); }); });
    connect(btnoku, &QPushButton::clicked, this, [this] { Guarded([this] { btnokuClick(); }); });
    connect(btnayarbaslangic, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnayarbaslangicClick(); }); });
    connect(btnayarson, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnayarsonClick(); }); });
    connect(btncomkes, &QPushButton::clicked, this, [this] {
        Guarded([this] { btncomkesClick(); });
        showSendTarget();
    });
    connect(btnsearch, &QToolButton::clicked, this,
            [this] { Guarded([this] { btnsearchClick(); }); });
    // toggled also fires when the program itself sets the box, which is why loadSettings blocks
    // this box's signals while it loads it.
    connect(chotobaglan, &QCheckBox::toggled, this, [this] {
        Guarded([this] { chotobaglanClick(); });
        showSendTarget();
    });
    connect(btnclientbaglan, &QPushButton::clicked, this, [this] {
        Guarded([this] { btnclientbaglanClick(); });
        showSendTarget();
    });
    connect(btnclientkes, &QPushButton::clicked, this, [this] {
        Guarded([this] { btnclientkesClick(); });
        showSendTarget();
    });
    connect(btnmasterbaglan, &QPushButton::clicked, this, [this] {
        Guarded([this] { btnmasterbaglanClick(); });
        showSendTarget();
    });
    connect(btnmasterkes, &QPushButton::clicked, this, [this] {
        Guarded([this] { btnmasterkesClick(); });
        showSendTarget();
    });
    connect(chtekrar, &QCheckBox::toggled, this, [this] { Guarded([this] { chtekrarClick(); }); });
    // Stored when the user changes them, not when the program does.
    connect(chtekrar, &QCheckBox::clicked, this,
            [this] { Guarded([this] { chtekrarUserClick(); }); });
    connect(chzaman, &QCheckBox::clicked, this,
            [this] { Guarded([this] { chzamanUserClick(); }); });
    // The period is stored once editing finishes; every change of the value is shown right away.
    connect(cxtekrarms, &QSpinBox::editingFinished, this,
            [this] { Guarded([this] { cxtekrarmsChosen(); }); });
    connect(cxtekrarms, &QSpinBox::valueChanged, this, [this] { showRepeat(); });
    connect(tekrarTimer_, &QTimer::timeout, this,
            [this] { Guarded([this] { tekrarTimerTimer(); }); });
    connect(btndosyagonder, &QPushButton::clicked, this,
            [this] { Guarded([this] { btndosyagonderClick(); }); });
    // Every macro button calls the same handler and passes itself.
    for (QPushButton* b : macroButtons_)
        connect(b, &QPushButton::clicked, this, [this, b] { Guarded([this, b] { btnm1Click(b); }); });
    // Ticking or unticking switches the views, whoever changes the box; only a click stores the
    // state (chzamanUserClick).
    connect(chzaman, &QCheckBox::toggled, this, [this](bool on) { showTimestamps(on); });
    connectLogViewOptions();
    // The window's eventFilter sees these two edits' events before the edits do.
    cxveri->installEventFilter(this);
    cxayarcombo->lineEdit()->installEventFilter(this);
    connectDeviceValueHandlers();
    connectSessionLogHandlers();
    connectTcpLinkOptions();
}

void TfMain::FormCreate() {
    Guarded([this] {
        // The title gets the executable's version text, read as code page 1254.
        setWindowTitle(windowTitle() + QStringLiteral("    V: ") +
                       FromCp1254(FileVersionText(ExecutablePath())));
        fm.DBBaglan(ExecutableDirectory() + std::string(kCatalogueFileName));
        // If the catalogue's reader cannot be opened, the error is shown and start-up goes on with
        // an empty grid.
        try {
            tayar.open();
        } catch (const ECatalogueReaderError& e) {
            // Not the catalogue's fault: the program was copied without its
            // reader. Say so, and start up with an empty grid.
            ErrorBox::show(e);
        }
        showCatalogue();
        // ComboItems is created before settings and the first record are shown.
        ComboItems = std::make_unique<std::vector<std::string>>();
        loadSettings();
        PC1->setCurrentIndex(0);
        PC2->setCurrentIndex(0);
        PC3->setCurrentIndex(0);
        // Select the catalogue's first record and show its setting.
        tayar.first();
        focusCurrentRecord();
        ayargoster();
    });
}

void TfMain::loadSettings() {
    // Each entry is read with its default and turned from code page 1254 into a QString; truth
    // ticks a box from the stored boolean text.
    const auto text = [](const SettingEntry& entry) {
        return FromCp1254(ReadIniValue(entry.section, entry.key, entry.defaultValue));
    };
    const auto truth = [](QCheckBox* box, const SettingEntry& entry) {
        box->setChecked(ParseBoolean(ReadIniValue(entry.section, entry.key, entry.defaultValue)));
    };

    setComboText(cxcomport, text(kComPortEntry));
    setComboText(cxbaud, text(kComBaudEntry));
    setComboText(cxdatabit, text(kComDataBitEntry));
    setComboText(cxparity, text(kComParityEntry));
    setComboText(cxstopbit, text(kComStopBitEntry));
    cxclientip->setText(text(kClientIpEntry));
    cxclientport->setText(text(kClientPortEntry));
    cxmasterport->setText(text(kMasterPortEntry));
    truth(chenter, kEnterEntry);
    truth(chcrlf, kCrlfEntry);
    truth(chhex, kHexEntry);
    truth(chdec, kDecEntry);
    truth(chbaslangic, kStartTextOnEntry);
    truth(chexit, kExitTextOnEntry);
    cxbaslangic->setText(text(kStartTextEntry));
    for (int n = 1; n <= kMacroCount; ++n) {
        // Macros are stored in the "makro" section under keys makro1, makro2 and so on, empty when
        // missing.
        const std::string key = "makro" + std::to_string(n);
        macroEdit(n)->setText(FromCp1254(ReadIniValue("makro", key, "")));
    }
    // The options added since are read by their own rule (AddedOptionFlag):
    // never written back, and a value that does not convert is the default.
    const SettingReader stored = [](const SettingEntry& entry) {
        return ReadProfileString(IniFilePath({}), entry.section, entry.key);
    };
    {
        // Blocked so that loading does not run chotobaglanClick, which acts on changes to the box.
        const QSignalBlocker quiet(chotobaglan);
        chotobaglan->setChecked(AddedOptionFlag(stored, kReconnectEntry));
    }
    // The time format is set before chzaman. The format's change shows timestamps only if chzaman
    // is already ticked, which it is not yet; ticking chzaman next then shows the times in the
    // format just loaded.
    loadLogViewOptions(stored);
    chzaman->setChecked(AddedOptionFlag(stored, kTimestampsEntry));
    storedPeriod_ = AddedOptionNumber(stored, kRepeatPeriodEntry, kRepeatMinMs, kRepeatMaxMs);
    // The spin box gets the period before chtekrar is ticked, so a repeat switched on while
    // loading already uses the stored period.
    cxtekrarms->setValue(storedPeriod_);
    chtekrar->setChecked(AddedOptionFlag(stored, kRepeatOnEntry));
    loadAnswerRule(stored);
    loadSessionLog(stored);
    loadPacing(stored);
    loadModemLines(stored);
    loadTcpLinkOptions(stored);
}

// Writes only the original options of the "ayar" section, flags as number text. The start text is
// converted to code page 1254 and passed through TrimControl. The options added later are stored
// when they change, not here.
void TfMain::btnkaydetClick() {
    const auto flag = [](QCheckBox* box) { return BooleanToNumberText(box->isChecked()); };
    WriteIniValue("ayar", "chenter", flag(chenter));
    WriteIniValue("ayar", "chcrlf", flag(chcrlf));
    WriteIniValue("ayar", "chhex", flag(chhex));
    WriteIniValue("ayar", "chdec", flag(chdec));
    WriteIniValue("ayar", "cxbaslangic", TrimControl(ToCp1254(cxbaslangic->text())));
    WriteIniValue("ayar", "chbaslangic", flag(chbaslangic));
    WriteIniValue("ayar", "chexit", flag(chexit));
    storeAnswerRule();
}

void TfMain::chzamanUserClick() {
    WriteIniValue(kTimestampsEntry.section, kTimestampsEntry.key,
                  BooleanToNumberText(chzaman->isChecked()));
}

// The session log is told both before and after the logs are emptied. Every view then starts its
// search afresh, and a save under way finishes the log it holds.
void TfMain::btntemizleClick() {
    sessionLog_->beforeClear();
    logs_.clear();
    sessionLog_->afterClear();
    byteCounter_->reset();
    for (LogView* view : {MemoGelen, memogelendec, memogelenhex, MemoGiden, memogidendec, memogidenhex})
        view->contentCleared();
}

// An information line goes into the sent text log, so only MemoGiden is told of the change.
void TfMain::Bilgi(std::string_view text) {
    logs_.addSentTextLine(text);
    MemoGiden->contentChanged();
    reportLogFileTrouble();
}

void TfMain::reportLogFileTrouble() {
    // Once: the logs go on in memory, and the stream is not held up.
    const std::string notice = logs_.spillNotice();
    if (!notice.empty())
        Bilgi("Kay\xFDt dosyas\xFD yaz\xFDlam\xFDyor (" + notice +
              "), kay\xFDtlar bellekte tutuluyor");
    const std::string unread = logs_.readNotice();
    if (!unread.empty())
        Bilgi("Kay\xFDt dosyas\xFD okunam\xFDyor (" + unread +
              "), okunamayan k\xFDs\xFDm s\xFD"
              "f\xFDr olarak g\xF6"
              "steriliyor");
}

// A framing line is written to the sent text log and is also counted as bytes sent.
void TfMain::AddFramingLine(std::string_view text) {
    logs_.addSentTextLine(text);
    byteCounter_->addSent(text.size());
    MemoGiden->contentChanged();
    reportLogFileTrouble();
}

// An empty chunk changes nothing. The logs, the session log, the byte counter and the received
// views are brought up to date before answerArrived sees the chunk.
void TfMain::AppendReceived(std::string_view chunk) {
    if (chunk.empty())
        return;
    logs_.appendReceived(chunk);
    sessionLog_->received(chunk);
    byteCounter_->addReceived(chunk.size());
    receivedLogsChanged();
    reportLogFileTrouble();
    answerArrived(chunk);
}

void TfMain::LogSent(std::string_view bytes) {
    // The second argument is true only in the TCP modes ("client" and "master"). Sent and received
    // views are both told of a change afterwards.
    logs_.logSent(bytes, LinkMode == "client" || LinkMode == "master");
    byteCounter_->addSent(bytes.size());
    sentLogsChanged();
    receivedLogsChanged();
    reportLogFileTrouble();
}

// Each view switches between the plain log and the timed one. Each view's setContent gets the new
// content, and the session log learns whether times are shown.
void TfMain::showTimestamps(bool shown) {
    using Log = TrafficLogs::Log;
    const std::pair<LogView*, Log> views[] = {
        {MemoGiden, Log::MemoGiden},       {MemoGelen, Log::MemoGelen},
        {memogidenhex, Log::memogidenhex}, {memogelenhex, Log::memogelenhex},
        {memogidendec, Log::memogidendec}, {memogelendec, Log::memogelendec}};
    for (const auto& [view, which] : views)
        view->setContent(shown ? &logs_.timedLog(which) : &logs_.log(which));
    sessionLog_->setTimesShown(shown);
}

void TfMain::sentLogsChanged() {
    for (LogView* view : {MemoGiden, memogidendec, memogidenhex})
        view->contentChanged();
}

void TfMain::receivedLogsChanged() {
    for (LogView* view : {MemoGelen, memogelendec, memogelenhex})
        view->contentChanged();
}

// The three options are, in order: add CR+LF, "#" with three digits as a byte value, and "$" with
// two hex digits as a byte value.
std::string TfMain::TransformOutgoing(std::string_view text) const {
    return km40r::TransformOutgoing(
        text, {chcrlf->isChecked(), chdec->isChecked(), chhex->isChecked()});
}

void TfMain::EnableButtons() {
    for (QPushButton* b : {btngonder, btnoku, btnyaz, btnayarbaslangic, btnayarson, btndosyagonder})
        b->setEnabled(true);
    setDeviceValueButtons(true);
    // std::exchange returns the old state, so the counter reset and repeatLinkUp happen only when
    // the link goes from down to up. Further calls while it is up only refresh the repeat display.
    if (!std::exchange(trafficUp_, true)) {
        byteCounter_->reset(); // a link came up: its bytes count from zero
        repeatLinkUp();
    }
    showRepeat();
}

void TfMain::DisableButtons() {
    for (QPushButton* b : {btngonder, btnoku, btnyaz, btnayarbaslangic, btnayarson, btndosyagonder})
        b->setEnabled(false);
    setDeviceValueButtons(false);
    // Likewise, repeatLinkDown runs only on the change from up to down.
    if (std::exchange(trafficUp_, false))
        repeatLinkDown();
    showRepeat();
}

void TfMain::Timer1Timer() {
    ++TickCount;
    showSendTarget();
}

// The text depends on the mode of the last connect action; with no mode it stays empty. The label
// is set only when the text differs from what it shows.
void TfMain::showSendTarget() {
    QString text;
    if (LinkMode == "com") {
        if (CP1->IsOpen()) {
            text = QStringLiteral("Seri Port: bağlı");
        } else if (portReturn_->Waiting()) {
            // Milliseconds are rounded up to whole seconds. Example: 61001 ms gives 62 s, shown as
            // "1:02".
            const long long seconds = (portReturn_->Remaining().count() + 999) / 1000;
            text = QStringLiteral("Seri Port: cihaz bekleniyor (%1:%2)")
                       .arg(seconds / 60)
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        } else {
            text = QStringLiteral("Seri Port: bağlı değil");
        }
    } else if (LinkMode == "client") {
        text = CS1->Connected()                   ? QStringLiteral("TCP Client: bağlı")
               : clientReconnect_->Running() ? clientReconnectStatus()
                                                  : QStringLiteral("TCP Client: bağlı değil");
    } else if (LinkMode == "master") {
        // Connections are counted only while the server is active.
        const int devices = SS1->Active() ? SS1->ActiveConnections() : 0;
        text = !SS1->Active() ? QStringLiteral("TCP Master: pasif")
               : devices > 0  ? QStringLiteral("TCP Master: %1 cihaz bağlı").arg(devices)
                              : QStringLiteral("TCP Master: cihaz bağlı değil");
    }
    if (lblbaglanti->text() != text)
        lblbaglanti->setText(text);
}

void TfMain::FormClose() {
    // The return watch and the client reconnect are cancelled before the port closes, so nothing
    // opens a link again as the window closes.
    cancelPortReturn();
    cancelClientReconnect();
    CP1->Close();
    ComboItems.reset();
}

void TfMain::closeEvent(QCloseEvent* event) {
    // The send is stopped first, while its link is still open.
    if (fileSender_ != nullptr) // the send ends before its link closes
        fileSender_->stop(QStringLiteral("pencere kapatıldı"));
    runStop_ = true; // a run of reads ends after the exchange under way
    Guarded([this] { FormClose(); });
    QMainWindow::closeEvent(event);
}

bool TfMain::FormCanResize(int newOuterWidth, int newOuterHeight) {
    // Both outer sizes must reach the minimum; a size just at the limit is allowed.
    return newOuterWidth >= kMinOuterWidth && newOuterHeight >= kMinOuterHeight;
}

void TfMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    applyMinimumSize(); // the frame's size is known once the window is shown
}

void TfMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    applyMinimumSize(); // window managers may report the frame late
}

// The inner minimum is the outer limit less the frame. Example: frames of 8 pixels at the sides,
// 31 at the top and 8 at the bottom give kMinOuterWidth - 16 by kMinOuterHeight - 39. With no
// window handle the margins are zero, and the inner minimum equals the outer limits.
void TfMain::applyMinimumSize() {
    // The limits apply to the outer window; Qt's minimum size is the inner one.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    setMinimumSize(kMinOuterWidth - frame.left() - frame.right(),
                   kMinOuterHeight - frame.top() - frame.bottom());
}

} // namespace km40r
