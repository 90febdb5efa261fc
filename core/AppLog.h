#pragma once
#include <QLoggingCategory>
#include <QObject>
#include <QString>

// The application's one logger, "QMX1". Levels map as DEBUG, INFO, WARNING, ERROR
// to qCDebug, qCInfo, qCWarning, qCCritical.
Q_DECLARE_LOGGING_CATEGORY(lcQmx)

#define LOG_DEBUG() qCDebug(lcQmx).noquote()
#define LOG_INFO() qCInfo(lcQmx).noquote()
#define LOG_WARNING() qCWarning(lcQmx).noquote()
#define LOG_ERROR() qCCritical(lcQmx).noquote()

// Sink of the "QMX1" logger once `setup_logging` ran: "app.log" from DEBUG, standard
// error from INFO, and every record offered to observers (the diagnostics page).
class AppLog : public QObject {
    Q_OBJECT
public:
    static AppLog *instance();

    // Default log file: "app.log" in the application's local data folder (for
    // "Korvel"/"QMX-X" on Linux: ~/.local/share/Korvel/QMX-X).
    static QString default_log_path();

    // Creates the folder, empties the file and installs the formatter. Returns false
    // when the file can't be opened (the console channel still works).
    bool setup_logging(const QString &path = default_log_path());
    QString log_path() const { return m_path; }

    // One formatted line: "{asctime} {threadName:>11} {levelname} {message}".
    static QString format_line(const QString &levelName, const QString &message);

    // Names a plain (non-Qt) thread for the log's thread column.
    static void set_thread_name(const QString &name);
    static QString current_thread_name();

signals:
    // Emitted for every record from any thread; connect queued.
    void record(const QString &line, const QString &levelName, const QString &message);

private:
    AppLog() = default;
    QString m_path;
};
