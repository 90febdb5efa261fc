#pragma once
#include "ui/system/SoftwareUpdate.h"

#include <QObject>

// Runs one version check in the thread it was moved to.
class SoftwareCheckWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutSeconds = 5;

    using QObject::QObject;

public slots:
    void run();

signals:
    void result(SoftwareVersionResult result);
};
