#pragma once
#include <QObject>
#include <QSettings>
#include <QString>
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
    void write();

    RecoveryInfo recovery;

private:
    std::unique_ptr<QSettings> m_store;
};

// Keeps the job-recovery record in two stores written in turn, so a record torn by a
// crash or power cut mid-write still leaves the other one readable.
class RecoveryState : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<double()>;

    explicit RecoveryState(QObject *parent = nullptr, WallClock clock = {});

    void save_state();
    RecoveryInfo get_state() const;
    void set_file_name(const QString &filename);
    void set_line_number(int linenum);
    void set_state(const QString &state);

    Recovery recov_a{QStringLiteral("A")};
    Recovery recov_b{QStringLiteral("B")};
    Recovery *active_recov = &recov_a;

private:
    WallClock m_clock;
};
