// The serial link: the "Seri Port" page, the handlers of CP1, and the wait
// for a device that went away ("Otomatik bağlan").
//
// The wait: when CP1 closes itself because its device went away (a hang-up
// or a failed read; PortLost) and chotobaglan is ticked, the window watches
// the port's device path (PortReturnWatch) for up to ten minutes. When the
// device is back, CP1 opens again with the settings it had, which writes the
// usual "Com Port Bağlandı". A device node that cannot be opened yet is tried
// again at each look, without a word; if the time runs out after the device
// came back but never opened, the last reason is shown once. While the wait
// runs, the status bar counts it down and "Kes" stays enabled to end it;
// unticking the box or any link's connect button ends it too.
#include "app/cp1254_qt.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/port_return_watch.h"
#include "app/port_search.h"
#include "core/boolean.h"
#include "core/errors.h"
#include "core/ini_file.h"
#include "core/integer.h"
#include "core/link_settings.h"
#include "core/settings_file.h"
#include "serial/com_port.h"
#include "serial/comm_thread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace km40r {

void TfMain::createSerialPort() {
    CP1 = new TComPort(this);
    CP1->setObjectName(QStringLiteral("CP1"));
    CP1->Port = "COM1";
    CP1->Baud = 9600;
    CP1->DataBits = 8;
    CP1->Parity = ptNONE;
    CP1->StopBits = sbONE;
    CP1->WinQSizeIn = 8192;
    CP1->WinQSizeOut = 8192;
    CP1->ReceiveMode = rmRAW;
    CP1->SetTerminator("#13#10");
    CP1->OnPortOpen = [this](TComPort*) { CP1PortOpen(); };
    CP1->OnPortClose = [this](TComPort*) { CP1PortClose(); };
    CP1->ReceiveCallBack = [this](const std::string& data) { CP1ReceiveCallBack(data); };
    CP1->OnError = [this](TComPort*) { CP1Error(); };
    connectModemLines();

    portReturn_ = new PortReturnWatch(this);
    portReturn_->setObjectName(QStringLiteral("portReturn"));
    portReturn_->OnBack = [this] { return reopenSerialPort(); };
    portReturn_->OnGiveUp = [this] { portReturnGivenUp(); };
}

void TfMain::btncombaglanClick() {
    cancelPortReturn();
    cancelClientReconnect(); // the user chose a link
    LinkMode = "com";
    const std::string port = ToCp1254(cxcomport->currentText());
    const std::string baud = ToCp1254(cxbaud->currentText());
    const std::string databit = ToCp1254(cxdatabit->currentText());
    const std::string parity = ToCp1254(cxparity->currentText());
    const std::string stopbit = ToCp1254(cxstopbit->currentText());

    // Each setting in turn: a text that does not convert ends the connect
    // with the settings before it already taken (the reconnect watch reads
    // the port's name).
    CP1->Port = port;
    AssignLineSettings(*CP1, baud, databit, parity, stopbit);
    CP1->Open();

    WriteIniValue("com", "port", port);
    WriteIniValue("com", "baud", baud);
    WriteIniValue("com", "databit", databit);
    WriteIniValue("com", "parity", parity);
    WriteIniValue("com", "stopbit", stopbit);
    // Until the box is first used, the file stays as it always was.
    if (chotobaglan->isChecked() ||
        !ReadProfileString(IniFilePath({}), kReconnectEntry.section, kReconnectEntry.key).empty())
        WriteIniValue(kReconnectEntry.section, kReconnectEntry.key,
                      BooleanToNumberText(chotobaglan->isChecked()));
}

void TfMain::btncomkesClick() {
    cancelPortReturn();
    CP1->Close();
}

void TfMain::chotobaglanClick() {
    if (!chotobaglan->isChecked())
        cancelPortReturn();
    WriteIniValue(kReconnectEntry.section, kReconnectEntry.key,
                  BooleanToNumberText(chotobaglan->isChecked()));
}

void TfMain::btnsearchClick() {
    const QString shown = cxcomport->currentText();
    cxcomport->clear(); // the list only: the text stays until a port is found
    cxcomport->setEditText(shown);
    const std::vector<std::string> ports = ListSerialPorts(sysRoot_);
    if (ports.empty())
        throw EListError::outOfBounds(0);
    for (const std::string& port : ports)
        cxcomport->addItem(FromCp1254(port));
    cxcomport->setEditText(FromCp1254(ports.front()));
}

void TfMain::CP1PortOpen() {
    portReturn_->Stop(); // the port is open again, whoever opened it
    btncomkes->setEnabled(true);
    btncombaglan->setEnabled(false);
    EnableButtons();
    Bilgi("Com Port Ba\xF0land\xFD");
    showModemLines();
}

void TfMain::CP1PortClose() {
    Bilgi("Com Port Ba\xF0lant\xFD Kesildi");
    btncomkes->setEnabled(false);
    btncombaglan->setEnabled(true);
    DisableButtons();
    showModemLines();
    if (CP1->PortLost() && chotobaglan->isChecked())
        awaitPortReturn();
}

void TfMain::awaitPortReturn() {
    portReturnFailure_.clear();
    portReturn_->Start(DevicePath(CP1->Port));
    btncomkes->setEnabled(true); // "Kes" ends the wait
    showSendTarget();
}

void TfMain::cancelPortReturn() {
    if (!portReturn_->Waiting())
        return;
    portReturn_->Stop();
    btncomkes->setEnabled(CP1->IsOpen());
}

bool TfMain::reopenSerialPort() {
    if (CP1->IsOpen())
        return true;
    try {
        CP1->Open(); // the settings the port had; "Com Port Bağlandı" as always
    } catch (const EComError& e) {
        if (CP1->IsOpen())
            throw;
        portReturnFailure_ = e.what(); // not yet: tried again at the next look
        return false;
    }
    showSendTarget();
    return true;
}

void TfMain::portReturnGivenUp() {
    btncomkes->setEnabled(CP1->IsOpen());
    showSendTarget();
    if (!portReturnFailure_.empty()) {
        const std::string failure = std::move(portReturnFailure_);
        portReturnFailure_.clear();
        throw EComError(failure);
    }
}

void TfMain::CP1Error() {
    Bilgi("Com Port Hata");
}

void TfMain::CP1ReceiveCallBack(const std::string& data) {
    AppendReceived(data);
}

} // namespace km40r
