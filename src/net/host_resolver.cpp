/*
 * Builds the default name resolver. Some inputs are answered without a lookup through a zero-delay
 * timer, so done always runs after the call returns; the rest go to QHostInfo. Both paths are tied
 * to the context object, so neither calls done once that object has been destroyed.
 */
#include "net/host_resolver.h"

#include "core/cp1254.h"
#include "net/socket_errors.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <arpa/inet.h>

namespace km40r {

THostResolver SystemHostResolver() {
    return [](const std::string& name, QObject* context, TResolveDone done) {
        if (name == "localhost") {
            QTimer::singleShot(0, context, [done] { done(0x7F000001u, 0); });
            return;
        }
        // The C library would read these as addresses in a looser form than
        // the dotted one; they are no names either.
        in_addr loose{};
        // inet_aton accepts looser forms such as "127.1", and text after a space, that the strict
        // dotted check upstream rejected; these are reported as host not found.
        if (name.find('\0') == std::string::npos && ::inet_aton(name.c_str(), &loose) != 0) {
            QTimer::singleShot(0, context, [done] { done(0, kSocketHostNotFound); });
            return;
        }
        // Host holds code page 1254 bytes, converted to UTF-8 for Qt.
        const QString host = QString::fromStdString(Cp1254ToUtf8(name));
        QHostInfo::lookupHost(host, context, [done](const QHostInfo& info) {
            if (info.error() == QHostInfo::NoError)
                for (const QHostAddress& address : info.addresses())
                    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                        done(address.toIPv4Address(), 0);
                        return;
                    }
            // Only UnknownError maps to kSocketLookupFailed; every other failure, and a success
            // with no IPv4 address, maps to host not found.
            done(0, info.error() == QHostInfo::UnknownError ? kSocketLookupFailed
                                                            : kSocketHostNotFound);
        });
    };
}

} // namespace km40r
