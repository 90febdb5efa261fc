#pragma once
#include <QList>
#include <QMetaObject>
#include <QObject>

// Drops every connection in `links` and forgets them; a second call does nothing.
inline void dropLinks(QList<QMetaObject::Connection> &links)
{
    for (const auto &link : std::as_const(links))
        QObject::disconnect(link);
    links.clear();
}
