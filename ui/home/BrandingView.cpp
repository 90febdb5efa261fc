/*
 * Shows the logo picture in a label of fixed height that takes the full width of the strip.
 */
#include "ui/home/BrandingView.h"

#include "core/ResourcePath.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

BrandingView::BrandingView(QWidget *parent, int height) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setFixedHeight(height);
    const QPixmap logo(resource_path(QStringLiteral("res/KORVL.png")));
    // A picture that failed to load is null and cannot be scaled, so the label is left blank.
    if (!logo.isNull())
        m_label->setPixmap(logo.scaledToHeight(height, Qt::SmoothTransformation));
    layout->addWidget(m_label, 1);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
