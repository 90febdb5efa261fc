/*
 * Runs one version check and emits exactly one result; a failed check reports Error without
 * comparing the two versions.
 */
#include "ui/system/SoftwareCheckWorker.h"

void SoftwareCheckWorker::run()
{
    SoftwareUpdate updater;
    if (!updater.checkSoftwareVersion(kTimeoutSeconds))
        emit result(SoftwareVersionResult::Error);
    else if (SoftwareUpdate::isNewer(updater.getLatestVersion(), updater.getCurrentVersion()))
        emit result(SoftwareVersionResult::UpdateAvailable);
    else
        emit result(SoftwareVersionResult::Current);
}
