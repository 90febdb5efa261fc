#pragma once
#include "ui/system/Downloader.h"
#include "ui/system/FileCopier.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class Clock;
class ControllerModel;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedLayout;
class ResizablePushButton;
class Settings;
class SoftwareUpdate;
class SvgButton;

// The software update page: checks the update server for a newer version, downloads
// its archive or copies one from a file, checks the archive's signature and hands it to
// the maker's updater (Linux) or opens the update folder (elsewhere).
class MessageSoftwareUpdate : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 200;
    static constexpr int kFontSize = 32;
    static constexpr int kCheckDelayMs = 1000;
    static constexpr int kCheckTimeoutSeconds = 5;

    // `controller`: whose machine state allows or refuses an update (none: always allowed).
    explicit MessageSoftwareUpdate(QWidget *parent, ControllerModel *controller = nullptr);
    ~MessageSoftwareUpdate() override;

    ControllerModel *controller = nullptr;
    Settings *settings = nullptr;
    SoftwareUpdate *updater = nullptr;

    QStackedLayout *stack = nullptr;
    QWidget *picker_page = nullptr;
    QWidget *progress_page = nullptr;
    QLabel *picker_title = nullptr;
    SvgButton *download_button = nullptr;
    SvgButton *usb_button = nullptr;
    SvgButton *cancel_button = nullptr;
    QLabel *progress_title = nullptr;
    QPlainTextEdit *log = nullptr;
    QProgressBar *progress_bar = nullptr;
    ResizablePushButton *close_button = nullptr;

    // Where update files are picked on Linux (the USB stick).
    QString usb_root = QStringLiteral("/media/usb");
    // Times the downloads (the system's clock when null).
    const Clock *clock = nullptr;
    // What ends the program once the updater runs.
    std::function<void()> quit_application;

    Downloader *downloader() const { return m_downloader; }
    FileCopier *copier() const { return m_copier; }
    QString logText() const;
    bool transferRunning() const;

    // "<n>.<n>.<n>" and nothing else: the only text that may name an archive.
    static bool isVersionText(const QString &text);
    // "1024.00 KB/s", "1.50 MB/s".
    static QString speedText(double bytesPerSecond);

public slots:
    void check_update();
    void force_update(const QString &version);
    void handle_download();
    void handle_usb();
    // Copies a chosen update file (steps after the file choice).
    void take_update_file(const QString &path);
    void close_dialog();

    void setFileSize(int size);
    void updateSpeed(double speed);
    void downloadComplete();
    void downloadFail();
    void copyComplete();
    void copyFail(const QString &reason);
    // The outcome of the version check started by check_update.
    void versionChecked(bool ok);

signals:
    void dismiss();

private:
    void appendLog(const QString &text);
    void repaintLog();
    void setButton(const QString &text, bool enabled);
    void enableButton();
    bool prepareFolder(QString &folder);
    QString targetFile(const QString &folder) const;
    void installArchive();
    void handOver();
    void releaseThread(QThread *thread);
    // Logs the refusal when the machine is neither idle nor offline; true then.
    bool refuseWhileBusy();

    QPointer<Downloader> m_downloader;
    QPointer<FileCopier> m_copier;
    QString m_archive;
    bool m_checking = false;
};
