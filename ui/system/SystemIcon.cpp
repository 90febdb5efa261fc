/*
 * Renders a picture through QIcon into a label of fixed size, centring one that does not fill the
 * square.
 */
#include "ui/system/SystemIcon.h"

#include "core/ResourcePath.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>

QLabel *systemIcon(const QString &resource, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const QPixmap picture = QIcon(resource_path(resource)).pixmap(QSize(side, side));
    label->setPixmap(picture);
    label->setFixedSize(side, side);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
