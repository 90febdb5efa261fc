#pragma once
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

// The last program file run and the last line the board executed.
struct RecoveryInfo {
    double last_time = 0; // seconds since the epoch; 0 means never saved
    QString last_state = QStringLiteral("Ready");
    int last_line = 0;
    QString last_file;
};

// One of the two job-recovery stores ("QMX-RecoveryA" / "QMX-RecoveryB").
class Recovery {
public:
    explicit Recovery(const QString &id);
    // Writes `info` to the store `id` and waits until it is on the disk; any thread.
    static void write(const QString &id, const RecoveryInfo &info);

    const QString &id() const { return m_id; }

    RecoveryInfo recovery;

private:
    QString m_id;
};

// Keeps the job-recovery record in two stores written in turn, so a record torn by a
// crash or power cut mid-write still leaves the other one readable.
class RecoveryState : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<double()>;

    explicit RecoveryState(QObject *parent = nullptr, WallClock clock = {});
    ~RecoveryState() override;

    // The record is written by a worker, in order: each write waits for the disk (twice),
    // which held the GUI thread for tens of milliseconds on a busy SD card.
    void save_state();
    // Returns once every save asked for so far is on the disk.
    void wait_written();
    RecoveryInfo get_state() const;
    void set_file_name(const QString &filename);
    void set_line_number(int linenum);
    void set_state(const QString &state);

    Recovery recov_a{QStringLiteral("A")};
    Recovery recov_b{QStringLiteral("B")};
    Recovery *active_recov = &recov_a;

private:
    WallClock m_clock;
    QThreadPool m_writer;
};
