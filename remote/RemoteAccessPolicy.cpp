/*
 * Decides from addresses and names alone whether a peer or a browser page's origin is accepted.
 * Both constructors fill the lists of own names, in lower case, and own addresses, passed through
 * plain(). origin_allowed puts the origin's host into the same forms before comparing, while
 * peer_allowed uses fixed ranges and no stored state.
 */
#include "remote/RemoteAccessPolicy.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUrl>

namespace {

QHostAddress plain(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    QHostAddress copy = address;
    copy.setScopeId(QString());
    return copy;
}

bool inSubnet(const QHostAddress &a, const char *net, int bits)
{
    return a.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits);
}

} // namespace

RemoteAccessPolicy::RemoteAccessPolicy()
{
    const QString host = QHostInfo::localHostName().toLower();
    m_names << QStringLiteral("localhost");
    if (!host.isEmpty()) {
        m_names << host << host + QStringLiteral(".local");
        const QString domain = QHostInfo::localDomainName().toLower();
        if (!domain.isEmpty())
            m_names << host + QLatin1Char('.') + domain;
    }
    // Read once: an address this computer gets later is unknown to this object.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        m_addresses << plain(a);
}

RemoteAccessPolicy::RemoteAccessPolicy(const QStringList &names, const QList<QHostAddress> &addresses)
{
    m_names << QStringLiteral("localhost");
    for (const QString &n : names)
        m_names << n.toLower();
    for (const QHostAddress &a : addresses)
        m_addresses << plain(a);
}

bool RemoteAccessPolicy::peer_allowed(const QHostAddress &peer)
{
    const QHostAddress a = plain(peer);
    if (a.isNull())
        return false;
    if (a.isLoopback())
        return true;
    if (a.protocol() == QAbstractSocket::IPv4Protocol)
        return inSubnet(a, "10.0.0.0", 8) || inSubnet(a, "172.16.0.0", 12) || inSubnet(a, "192.168.0.0", 16)
            || inSubnet(a, "169.254.0.0", 16);
    return inSubnet(a, "fe80::", 10) || inSubnet(a, "fc00::", 7);
}

bool RemoteAccessPolicy::origin_allowed(const QString &origin) const
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (url.port() != m_pagePort || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    if (m_names.contains(host))
        return true;
    // This parses address literals only and looks nothing up, so a host name missing from m_names
    // ends as a null address and is refused.
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    const QHostAddress a = plain(address);
    if (a.isLoopback())
        return true;
    for (const QHostAddress &own : m_addresses) {
        if (own.isEqual(a, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}
