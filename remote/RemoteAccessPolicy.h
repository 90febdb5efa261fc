#pragma once
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Who may talk to the remote server: peers on this computer or the local network only,
// and browser pages served by this computer's own HTTP server only, so a page opened
// elsewhere in a browser cannot drive the machine.
class RemoteAccessPolicy {
public:
    // The port of the HTTP server that serves the browser client.
    static constexpr int kClientPagePort = 8000;

    // This computer's names and addresses, read now.
    RemoteAccessPolicy();
    // Fixed names and addresses besides "localhost" (tests).
    RemoteAccessPolicy(const QStringList &names, const QList<QHostAddress> &addresses);

    // Loopback, private (10/8, 172.16/12, 192.168/16), link-local (169.254/16, fe80::/10)
    // and IPv6 unique-local (fc00::/7) addresses; an IPv4 address mapped into IPv6 counts
    // as itself.
    static bool peer_allowed(const QHostAddress &peer);

    // A handshake without an Origin header (not a browser) passes; with one, its scheme
    // must be http or https, its port the client page port (kClientPagePort) and its host one of this computer's
    // names or addresses.
    bool origin_allowed(const QString &origin) const;

    // The port pages must come from: the one the HTTP server really listens on (test
    // builds move it off kClientPagePort).
    void setClientPagePort(int port) { m_pagePort = port; }

private:
    int m_pagePort = kClientPagePort;
    QStringList m_names;
    QList<QHostAddress> m_addresses;
};
