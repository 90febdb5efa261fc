#pragma once
#include <QThread>
#include <atomic>

// Copies an update archive (and the signature "<source>.sig" beside it, when there is
// one) into the update folder, in a thread of its own, with progress.
class FileCopier : public QThread {
    Q_OBJECT
public:
    static constexpr qint64 kChunkBytes = 1048576;

    FileCopier(QObject *parent, const QString &source, const QString &target);

    void cancel() { m_cancel = true; }

signals:
    void setTotalProgress(int size);
    void setCurrentProgress(int copied);
    void success();
    void fail(const QString &reason);

protected:
    void run() override;

private:
    QString copy();

    QString m_source;
    QString m_target;
    std::atomic<bool> m_cancel{false};
};
