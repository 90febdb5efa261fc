#pragma once
#include <QList>
#include <QObject>

// The program's own version and the latest one the update server offers.
class SoftwareUpdate : public QObject {
    Q_OBJECT
public:
    explicit SoftwareUpdate(QObject *parent = nullptr);

    // Fetches the version file; true when the latest version was read.
    bool checkSoftwareVersion(int timeoutInSeconds);
    QList<int> getLatestVersion() const { return m_latest; }
    QList<int> getCurrentVersion() const { return currentVersion(); }

    static QList<int> currentVersion() { return {1, 6, 3}; }
    // "1.6.3"
    static QString versionText(const QList<int> &version);

private:
    QList<int> m_latest{0, 0, 0};
};
