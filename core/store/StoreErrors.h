#pragma once
#include <QObject>
#include <QSet>
#include <QString>
#include <mutex>

// Where a store that could not be written says so. Each thing not saved is told once
// (a store written ten times a second on a full disk tells it once, not ten times a
// second) until a write of that store succeeds again. Any thread may report; the
// signal reaches its receivers in their own thread.
class StoreErrors : public QObject {
    Q_OBJECT
public:
    static StoreErrors &instance();

    // `store` names the file, `what` the thing that was not saved, `why` the reason.
    void failed(const QString &store, const QString &what, const QString &why);
    void succeeded(const QString &store);

    // The operator's text for one failure.
    static QString text(const QString &store, const QString &what, const QString &why);

signals:
    void save_failed(const QString &text);

private:
    std::mutex m_mutex;
    QSet<QString> m_told; // store + '\n' + what
};
