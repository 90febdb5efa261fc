/*
 * Builds the first page once, from the screen orientation found at construction, and hands each
 * panel the same controller model. The two orientations create different members, so code outside
 * must expect `banner` or `shortcuts` to be null. Nothing here reacts to events; the panels do
 * that themselves.
 */
#include "ui/home/HomePage.h"

#include "core/ControllerModel.h"
#include "ui/home/AccessoryPanel.h"
#include "ui/home/ShortcutPanel.h"
#include "ui/home/StatusWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

HomePage::HomePage(QWidget *parent, ControllerModel *controller, const VersionBadgeMaker &versionBadge)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    status = new StatusWidget(this, controller);
    status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    accessories = new AccessoryPanel(this, controller);
    accessories->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    if (ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT) {
        auto *layout = new QVBoxLayout(this);
        // The page's height goes to finger-sized rows, not to margins.
        const QMargins margins = layout->contentsMargins();
        layout->setContentsMargins(margins.left(), 0, margins.right(), 0);
        layout->setSpacing(2);
        banner = new Banner(this, controller, versionBadge);
        layout->addWidget(banner, 1);
        layout->addWidget(status, 6);
        // The stretches share the height as 1 to 6 to 10, so the tab set gets about ten
        // seventeenths of it.
        layout->addWidget(accessories, 10);
    } else {
        auto *layout = new QHBoxLayout(this);
        shortcuts = new ShortcutPanel(this, controller);
        auto *left = new QVBoxLayout;
        left->addWidget(status, 1);
        left->addWidget(shortcuts, 1);
        // Equal stretches give each side half the width.
        layout->addLayout(left, 1);
        layout->addWidget(accessories, 1);
    }
}
