/*
 * Shows one centred line saying that the settings named by the given title are unavailable, with
 * equal stretches above and below it.
 */
#include "ui/settings/SettingsPlaceholder.h"

#include "ui/kit/ResizableLabel.h"

#include <QVBoxLayout>

SettingsPlaceholder::SettingsPlaceholder(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new ResizableLabel(title + QStringLiteral(" settings are not available in this version."));
    label->setObjectName(QStringLiteral("SettingsSub"));
    label->setMaxFontSize(20);
    label->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(label, 1);
    layout->addStretch(1);
}
