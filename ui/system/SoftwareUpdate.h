#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <optional>

// The outcome of a background version check.
enum class SoftwareVersionResult { Current = 1, Error, UpdateAvailable };
Q_DECLARE_METATYPE(SoftwareVersionResult)

// The program's own version and the latest one the update server offers.
class SoftwareUpdate : public QObject {
    Q_OBJECT
public:
    // The largest version file read; the real one is a dozen bytes.
    static constexpr qint64 kMaxVersionFileBytes = 1024;

    explicit SoftwareUpdate(QObject *parent = nullptr);

    // Fetches the version file ("/qmx1.version", or "/qmx1-beta.version" with beta
    // updates chosen) over verified HTTPS; true when the latest version was read. Blocks
    // for up to the time-out (a local event loop that takes no user input).
    bool checkSoftwareVersion(int timeoutInSeconds);
    QList<int> getLatestVersion() const { return m_latest; }
    QList<int> getCurrentVersion() const { return currentVersion(); }

    static QList<int> currentVersion() { return {1, 6, 3}; }
    // "1.6.3"
    static QString versionText(const QList<int> &version);
    // Exactly three decimal integers separated by full stops, blanks around each
    // allowed; nothing else.
    static std::optional<QList<int>> parseVersion(const QString &text);
    static bool isNewer(const QList<int> &latest, const QList<int> &own);

private:
    QList<int> m_latest{0, 0, 0};
};
