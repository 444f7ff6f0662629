// The TCP links' own options: the client link coming back by itself
// ("Otomatik bağlan" on the "TCP Client" page, client_reconnect.h), and who
// may connect to the server link ("Dinleme adresi" and the allow list
// behind the "Erişim" button of the "TCP Master" page, allow_list.h).
//
// The new controls sit in the room the pages' rows leave empty at their
// ends: each is laid over that room, outside the row's layout, so that the
// row's own controls keep their places at every width.
#include "app/client_reconnect.h"
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/allow_list.h"
#include "core/boolean.h"
#include "core/errors.h"
#include "core/ini_file.h"
#include "core/link_texts.h"
#include "core/settings_file.h"
#include "net/client_socket.h"
#include "net/server_socket.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace km40r {
namespace {

template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A check box whose caption goes on two lines when the room is too narrow
// for one (the smallest window), so that it is read whole at every width.
class WrappingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    QSize minimumSizeHint() const override {
        const QSize one = QCheckBox::sizeHint();
        const QRect two = twoLines(one.width());
        return {std::min(one.width(), textLeft() + two.width()),
                std::max(one.height(), two.height())};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (width() >= QCheckBox::sizeHint().width()) {
            QCheckBox::paintEvent(event);
            return;
        }
        QStyleOptionButton option;
        initStyleOption(&option);
        QStylePainter painter(this);
        QStyleOptionButton indicator = option;
        indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        indicator.rect.moveTop((height() - indicator.rect.height()) / 2);
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
        const QRect text(textLeft(), 0, width() - textLeft(), height());
        painter.drawItemText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                             isEnabled(), this->text(), QPalette::WindowText);
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    int textLeft() const {
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
    }
    // The caption's place on lines no wider than its longest word.
    QRect twoLines(int limit) const {
        int widest = 0;
        for (const QString& word : text().split(QLatin1Char(' ')))
            widest = std::max(widest, fontMetrics().horizontalAdvance(word));
        return fontMetrics().boundingRect(QRect(0, 0, std::min(widest, limit), 1000),
                                          Qt::TextWordWrap, text());
    }
};

const QString kAllAddresses = QStringLiteral("Tüm adresler");

// Keeps a widget over the empty room at the end of a page's row (its last
// item, a stretch), wherever the layout puts that room.
class SpareRoom : public QObject {
public:
    SpareRoom(QWidget* page, QLayoutItem* room, QWidget* overlay)
        : QObject(overlay), page_(page), room_(room), overlay_(overlay) {
        overlay->setParent(page);
        page->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The page's layout has set its items' places by the time the
        // filters see these events.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
            event->type() == QEvent::Show)
            place();
        return false;
    }

private:
    void place() { overlay_->setGeometry(room_->geometry()); }

    QWidget* page_;
    QLayoutItem* room_;
    QWidget* overlay_;
};

// The room at the end of `row`, covered by `overlay`.
void OverSpareRoom(QWidget* page, QBoxLayout* row, QWidget* overlay) {
    new SpareRoom(page, row->itemAt(row->count() - 1), overlay);
}

// The listening address a text names: 0 for every address.
std::uint32_t ListenAddress(const QString& shown) {
    const QString text = shown.trimmed();
    if (text.isEmpty() || text == kAllAddresses)
        return 0;
    const auto address = ParseIpv4Address(ToCp1254(text));
    if (!address)
        throw EConvertError(ToCp1254(QStringLiteral("Dinleme adresi geçersiz: '%1' (tüm adresler "
                                                    "ya da bu bilgisayarın bir IPv4 adresi)")
                                         .arg(shown)));
    return *address;
}

} // namespace

void TfMain::buildTcpLinkOptions(QBoxLayout* clientRow, QBoxLayout* masterRow) {
    // "TCP Client": the box at the start of the room after "Kes".
    chclientotobaglan =
        named(new WrappingCheckBox(QStringLiteral("Otomatik bağlan")), "chclientotobaglan");
    chclientotobaglan->setToolTip(
        QStringLiteral("Cihaz bağlantıyı kapatır ya da ağ koparsa artan aralıklarla (1 sn'den 30 "
                       "sn'ye) yeniden bağlanılır; \"Kes\" denemeleri bitirir"));
    {
        auto* room = new QWidget;
        auto* lay = new QHBoxLayout(room);
        lay->setContentsMargins(6, 0, 0, 0);
        lay->addWidget(chclientotobaglan, 1, Qt::AlignBottom);
        OverSpareRoom(tbclient, clientRow, room);
    }
    clientReconnect_ = new ClientReconnect(this);
    clientReconnect_->setObjectName(QStringLiteral("clientReconnect"));
    clientReconnect_->OnTry = [this] { clientReconnectTry(); };

    // "TCP Master": "Erişim" after the connection list opens the listening
    // address and the allow list.
    btnmastererisim = named(new QToolButton, "btnmastererisim");
    btnmastererisim->setText(QStringLiteral("Erişim"));
    masterAccess_ = named(new QFrame(btnmastererisim, Qt::Popup), "masterAccess");
    masterAccess_->setFrameShape(QFrame::StyledPanel);
    cxdinlemeadresi = named(new QComboBox, "cxdinlemeadresi");
    cxdinlemeadresi->setEditable(true);
    cxdinlemeadresi->setInsertPolicy(QComboBox::NoInsert);
    cxdinlemeadresi->setMinimumContentsLength(15);
    cxdinlemeadresi->addItem(kAllAddresses);
    cxdinlemeadresi->setEditText(kAllAddresses);
    cxizinliler = named(new QLineEdit, "cxizinliler");
    cxizinliler->setMaxLength(std::numeric_limits<int>::max());
    cxizinliler->setPlaceholderText(QStringLiteral("herkes"));
    cxizinliler->setMinimumWidth(cxizinliler->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                 30);
    cxizinliler->setToolTip(QStringLiteral(
        "Bağlanabilecek adresler ve ağlar, virgülle ayrılmış: 127.0.0.2, 10.1.0.0/16, fd00::/8. "
        "Boş: herkes. Başka yerden gelen bağlantı hemen kapatılır."));
    {
        auto* form = new QFormLayout(masterAccess_);
        form->addRow(QStringLiteral("Dinleme adresi"), cxdinlemeadresi);
        form->addRow(QStringLiteral("İzinliler"), cxizinliler);
        auto* room = new QWidget;
        auto* lay = new QHBoxLayout(room);
        lay->setContentsMargins(6, 0, 0, 0);
        lay->addWidget(btnmastererisim, 0, Qt::AlignLeft | Qt::AlignBottom);
        lay->addStretch(1);
        OverSpareRoom(tbmaster, masterRow, room);
    }
}

void TfMain::connectTcpLinkOptions() {
    connect(chclientotobaglan, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            Guarded([this] { cancelClientReconnect(); });
        showSendTarget();
    });
    // Stored when the user changes it, not when the program does.
    connect(chclientotobaglan, &QCheckBox::clicked, this, [this] {
        Guarded([this] {
            WriteIniValue(kClientReconnectEntry.section, kClientReconnectEntry.key,
                          BooleanToNumberText(chclientotobaglan->isChecked()));
        });
    });
    connect(btnmastererisim, &QToolButton::clicked, this, [this] { showMasterAccess(); });
}

void TfMain::showMasterAccess() {
    // The machine's addresses, offered each time (interfaces come and go).
    const QString shown = cxdinlemeadresi->currentText();
    while (cxdinlemeadresi->count() > 1)
        cxdinlemeadresi->removeItem(1);
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            cxdinlemeadresi->addItem(address.toString());
    cxdinlemeadresi->setEditText(shown);
    masterAccess_->adjustSize();
    masterAccess_->move(btnmastererisim->mapToGlobal(QPoint(0, btnmastererisim->height())));
    masterAccess_->show();
    cxizinliler->setFocus();
}

void TfMain::loadTcpLinkOptions(const SettingReader& stored) {
    {
        const QSignalBlocker quiet(chclientotobaglan);
        chclientotobaglan->setChecked(AddedOptionFlag(stored, kClientReconnectEntry));
    }
    const QString address = FromCp1254(stored(kListenAddressEntry));
    cxdinlemeadresi->setEditText(address.isEmpty() ? kAllAddresses : address);
    cxizinliler->setText(FromCp1254(stored(kAllowListEntry)));
}

// --- the client link coming back ---

void TfMain::clientLinkLost() {
    if (chclientotobaglan->isChecked() && !clientClosedByUser_) {
        clientReconnect_->Start();
        btnclientkes->setEnabled(true); // "Kes" ends the tries
    } else {
        clientReconnect_->Stop();
    }
}

void TfMain::clientAttemptEnded() {
    // The try failed, whichever way; the next one waits longer. Looked at
    // once the socket's event is over and the socket has settled.
    if (!clientReconnect_->Running())
        return;
    QMetaObject::invokeMethod(
        clientReconnect_,
        [this] {
            if (!clientReconnect_->Running() || CS1->Active())
                return;
            clientReconnect_->Next();
            btnclientkes->setEnabled(true); // "Kes" ends the tries
            showSendTarget();
        },
        Qt::QueuedConnection);
}

void TfMain::clientReconnectTry() {
    if (CS1->Active())
        return;
    try {
        CS1->Open(); // the host and port the link had
    } catch (...) {
        // Refused by the system at once: not a link that comes back.
        cancelClientReconnect();
        throw;
    }
    clientAttemptEnded(); // when it ended inside Open
    showSendTarget();
}

void TfMain::cancelClientReconnect() {
    if (!clientReconnect_->Running())
        return;
    clientReconnect_->Stop();
    if (!CS1->Connected())
        CS1->Close(); // a try under way is abandoned, silently
    btnclientkes->setEnabled(CS1->Connected());
}

QString TfMain::clientReconnectStatus() const {
    if (!clientReconnect_->Running())
        return {};
    if (!clientReconnect_->Waiting())
        return QStringLiteral("TCP Client: yeniden bağlanıyor");
    const long long seconds = (clientReconnect_->Remaining().count() + 999) / 1000;
    return QStringLiteral("TCP Client: yeniden bağlanılacak (%1:%2)")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- who may connect to the server link ---

void TfMain::applyMasterAccess() {
    const std::uint32_t address = ListenAddress(cxdinlemeadresi->currentText());
    AllowList allowed;
    try {
        allowed = AllowList::Parse(ToCp1254(cxizinliler->text()));
    } catch (const EAllowListError& e) {
        throw EConvertError(ToCp1254(
            QStringLiteral("İzinliler listesinde geçersiz giriş: '%1' (ADRES ya da ADRES/BİT, "
                           "örneğin 127.0.0.2 ya da 10.1.0.0/16)")
                .arg(FromCp1254(e.entry()))));
    }
    SS1->BindAddress = address;
    SS1->Allowed = std::move(allowed);
}

void TfMain::storeMasterAccess() {
    // Until the user sets one, the file stays as it always was.
    const auto store = [](const SettingEntry& entry, const std::string& value) {
        if (value != entry.defaultValue ||
            !ReadProfileString(IniFilePath({}), entry.section, entry.key).empty())
            WriteIniValue(entry.section, entry.key, value);
    };
    const QString address = cxdinlemeadresi->currentText().trimmed();
    store(kListenAddressEntry, address == kAllAddresses ? std::string() : ToCp1254(address));
    store(kAllowListEntry, ToCp1254(cxizinliler->text().trimmed()));
}

void TfMain::SS1ClientRefused(const std::string& address) {
    Bilgi(ServerRefusedStatus(address));
}

} // namespace km40r
