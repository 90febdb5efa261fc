#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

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
    // Only for a thread of its own (the badge's worker): the GUI thread uses startCheck.
    bool checkSoftwareVersion(int timeoutInSeconds);
    // The same check without waiting: `checkFinished` follows in this object's thread, and
    // the operator's input is never held meanwhile. A check already running is replaced.
    void startCheck(int timeoutInSeconds);
    bool checkRunning() const { return m_reply != nullptr; }
    QList<int> getLatestVersion() const { return m_latest; }
    QList<int> getCurrentVersion() const { return currentVersion(); }

    static QList<int> currentVersion() { return {1, 6, 3}; }
    // "1.6.3"
    static QString versionText(const QList<int> &version);
    // Exactly three decimal integers separated by full stops, blanks around each
    // allowed; nothing else.
    static std::optional<QList<int>> parseVersion(const QString &text);
    static bool isNewer(const QList<int> &latest, const QList<int> &own);

signals:
    void checkFinished(bool ok);

private:
    // Starts the request for the version file; null (the failure logged) when there is
    // no address to ask.
    QNetworkReply *request(QNetworkAccessManager &manager, int timeoutMs);
    // Reads a finished (or abandoned) reply: true when it held a version.
    bool takeReply(QNetworkReply *reply);
    void finishCheck();

    QList<int> m_latest{0, 0, 0};
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline = nullptr;
};
