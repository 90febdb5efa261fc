#pragma once
#include <QByteArray>
#include <QMetaObject>
#include <QString>

class CommPort;

// What the board search needs of the link: the serial child in the program, a scripted
// device in tests. Frames of the command set go out through transmit() as well.
class SearchLink {
public:
    virtual ~SearchLink() = default;
    // Opens `port`; blocks up to 1 s without processing events.
    virtual bool open(const QString &port) = 0;
    // Bytes that waited on the port when it opened, dropped unread.
    virtual qint64 droppedAtOpen() const { return 0; }
    virtual void close() = 0;
    // Any thread; never blocks.
    virtual void transmit(const QByteArray &bytes) = 0;
    // The same, ahead of whatever still waits to go out (stop commands).
    virtual void transmitUrgent(const QByteArray &bytes) { transmit(bytes); }
    // Delivers every received chunk to `port`'s handleIdentResponse, queued into its
    // thread, until the connection is undone.
    virtual QMetaObject::Connection listen(CommPort *port) = 0;
};
