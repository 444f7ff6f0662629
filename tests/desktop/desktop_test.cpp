// What a desktop shows of the window: the title bar's text is the window's
// _NET_WM_NAME property, as the X server holds it.
#include "app/error_box.h"
#include "app/window_fixture.h"
#include "support/serial_support.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace km40r;
using namespace km40r::test;

namespace {

// Reads a window's UTF-8 property from the X server, over a connection of its
// own (what a window manager reads).
class XServer {
public:
    XServer() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XServer() { xcb_disconnect(connection_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }

    QString utf8Property(WId window, const char* name) {
        const xcb_atom_t property = atom(name);
        const xcb_atom_t type = atom("UTF8_STRING");
        const auto cookie = xcb_get_property(connection_, 0, static_cast<xcb_window_t>(window),
                                             property, type, 0, 4096);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply)
            return {};
        const QString value =
            QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

private:
    xcb_atom_t atom(const char* name) {
        const auto cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    xcb_connection_t* connection_;
};

class DesktopTest : public WindowTest {
protected:
    // The title bar's text of a shown window, once the server has it.
    QString titleBar(QWidget& window, const QString& expected) {
        QString shown;
        WaitUntil(
            [&] {
                shown = server.utf8Property(window.winId(), "_NET_WM_NAME");
                return shown == expected;
            },
            std::chrono::seconds(5));
        return shown;
    }

    XServer server;
};

} // namespace

TEST_F(DesktopTest, TheTitleBarShowsTheCaptionAsItIs) {
    ASSERT_TRUE(server.connected());
    std::filesystem::copy_file(VERSION_FIXTURE_2_10_3_7, dir.file("km40r"));
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString caption = QStringLiteral("KM40R Ayar Programı    V: 2.10.3");
    EXPECT_EQ(w.windowTitle(), caption);
    EXPECT_EQ(titleBar(w, caption).toStdString(), caption.toStdString());
}

TEST_F(DesktopTest, TheErrorBoxIsTitledWithTheProgramsName) {
    ASSERT_TRUE(server.connected());
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The real error box this time, closed once its title has been read.
    ErrorBox::setRecorder({});
    QString title;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        if (!QTest::qWaitForWindowExposed(box))
            return;
        title = titleBar(*box, QStringLiteral("KM40R Ayar Programı"));
        box->close();
    });
    ErrorBox::showMessage(QStringLiteral("Com Port Hata."));
    EXPECT_EQ(title.toStdString(), "KM40R Ayar Programı");
}
