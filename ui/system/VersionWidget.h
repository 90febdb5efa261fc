#pragma once
#include "ui/system/SoftwareUpdate.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class ClickableLabel;
class ClickableSvgWidget;
class ControllerModel;
class QThread;
class SoftwareCheckWorker;

// The version badge: the own version, the outcome of a background check for a newer
// one as an icon, and (five taps on the version) the switch of the developer tab.
class VersionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStartDelayMs = 1000;
    // The icon's side in landscape, where the status bar gives it a fixed place.
    static constexpr int kLandscapeIconSide = 40;

    VersionWidget(QWidget *parent, ControllerModel *controller);
    ~VersionWidget() override;

    ControllerModel *controller;
    ClickableLabel *version_label = nullptr;
    ClickableSvgWidget *status_icon = nullptr;
    const QString checking_icon = QStringLiteral("res/sync_blue.svg");
    const QString current_icon = QStringLiteral("res/green_check.svg");
    const QString error_icon = QStringLiteral("res/sync_problem.svg");
    const QString update_icon = QStringLiteral("res/update_available_icon.svg");
    bool update_available = false;

    // The resource the icon shows now ("" while empty).
    QString shownIcon() const { return m_shown; }
    // True from a check's start (the icon tapped) until its result.
    bool checkRunning() const { return !m_thread.isNull(); }

public slots:
    void check_software();
    void handle_software_result(SoftwareVersionResult result);

private:
    void showIcon(const QString &resource);
    void offerDownloadPage();

    QPointer<QThread> m_thread;
    QPointer<SoftwareCheckWorker> m_worker;
    QString m_shown;
};
