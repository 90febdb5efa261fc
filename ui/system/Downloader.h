#pragma once
#include <QThread>
#include <QUrl>
#include <atomic>

class Clock;

// Fetches an update archive over verified HTTPS into a file, in a thread of its own,
// with progress and speed; then its signature "<address>.sig" into "<file>.sig" (a
// missing signature is left to the verification to refuse).
class Downloader : public QThread {
    Q_OBJECT
public:
    static constexpr qint64 kChunkBytes = 65536;
    static constexpr int kSpeedPeriodMs = 500;
    // How often the cancel flag and the inactivity deadline are looked at while no data comes.
    static constexpr int kPollMs = 100;

    // `clock` times the speed and the inactivity deadline (the system's when null).
    Downloader(QObject *parent, const QUrl &address, const QString &target, const Clock *clock = nullptr);

    void cancel() { m_cancel = true; }

signals:
    void setTotalProgress(int size);
    void setCurrentProgress(int received);
    void setCurrentSpeed(double bytesPerSecond);
    void success();
    void fail();

protected:
    void run() override;

private:
    bool fetchArchive();
    void fetchSignature();

    QUrl m_address;
    QString m_target;
    const Clock *m_clock;
    std::atomic<bool> m_cancel{false};
};
