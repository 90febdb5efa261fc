#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

// Owns the serial child process and the queues to it, and forwards what the child
// reports as Qt signals (emitted from plain threads, so receivers get them queued).
class CommProcess : public QObject {
    Q_OBJECT
public:
    explicit CommProcess(QObject *parent = nullptr);
    ~CommProcess() override;

    void shutdown();
    // Blocks up to 1 s for the child's answer; processes no events meanwhile.
    bool openSerialPort(const QString &port);
    void closeSerialPort();
    // Any thread; never blocks.
    void transmit(const QByteArray &txData);

    // Where a streamer process reaches the sender and acknowledgement queues.
    QString streamerSocketPath() const;

signals:
    void data_received(const QByteArray &data);
    void comm_error();
};
