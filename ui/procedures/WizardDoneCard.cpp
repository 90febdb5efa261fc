/*
 * Builds the card from top to bottom: the picture, a gap, then an empty column that the owner
 * fills through body().
 */
#include "ui/procedures/WizardDoneCard.h"

#include "core/ResourcePath.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

WizardDoneCard::WizardDoneCard(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->addStretch();
    auto *check = new QLabel(this);
    check->setPixmap(QPixmap(resource_path(QStringLiteral("res/check.png")))
                         .scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Keeping the aspect ratio can leave the picture smaller than 200 on one side; the fixed size
    // holds its place.
    check->setFixedSize(200, 200);
    column->addWidget(check, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    m_body = new QVBoxLayout();
    column->addLayout(m_body);
    column->addStretch();
}
