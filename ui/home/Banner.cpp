#include "ui/home/Banner.h"

#include "ui/home/BrandingView.h"

#include <QHBoxLayout>

Banner::Banner(QWidget *parent, ControllerModel *controller, const VersionBadgeMaker &versionBadge) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    // The strip is its own margin: the room above and below goes to the page.
    layout->setContentsMargins(layout->contentsMargins().left(), 0, layout->contentsMargins().right(), 0);
    m_branding = new BrandingView(this, 60);
    m_branding->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_branding);
    layout->addStretch();
    if (versionBadge) {
        m_badge = versionBadge(this, controller);
        if (m_badge)
            layout->addWidget(m_badge);
    }
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}
