/*
 * A dialog with a label, a progress bar and a Cancel button, whose caller drives it through the
 * setters. show turns the blur on, and both accept and reject turn it off before the dialog
 * closes.
 */
#include "ui/job/LoadFileDialog.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

LoadFileDialog::LoadFileDialog(QWidget *parent) : QDialog(parent)
{
    make_kit_modal(this);
    auto *layout = new QVBoxLayout(this);
    label = new QLabel(QStringLiteral("Placeholder"));
    label->setObjectName(QStringLiteral("LoadFileLabel"));
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    progressBar = new QProgressBar();
    progressBar->setObjectName(QStringLiteral("LoadFileProgressBar"));
    // Sizes of millions of bytes: the bar's own percentage, never a raw count.
    progressBar->setMinimumWidth(480);
    progressBar->setMinimumHeight(48);
    layout->addWidget(progressBar);
    auto *buttons = new QVBoxLayout();
    buttons->setAlignment(Qt::AlignRight);
    button = new QPushButton(QStringLiteral("Cancel"));
    button->setObjectName(QStringLiteral("LoadFileButton"));
    button->setMinimumSize(160, 64);
    buttons->addWidget(button);
    layout->addLayout(buttons);
    // Cancel ends in the same reject as the Escape key, so the blur goes off either way.
    connect(button, &QPushButton::clicked, this, &LoadFileDialog::reject);
}

void LoadFileDialog::show()
{
    // QWidget::show is not virtual: a call through a base class pointer would skip this.
    _enableBlur();
    QDialog::show();
}

void LoadFileDialog::reject()
{
    _disableBlur();
    QDialog::reject();
}

void LoadFileDialog::accept()
{
    _disableBlur();
    QDialog::accept();
}

void LoadFileDialog::setValue(int value)
{
    // QProgressBar ignores a value outside its range, so set the range first; 500 in 0 to 2000
    // reads 25%.
    progressBar->setValue(value);
}

void LoadFileDialog::setMinimum(int value)
{
    progressBar->setMinimum(value);
}

void LoadFileDialog::setMaximum(int value)
{
    // Minimum and maximum both 0 turn the bar into a busy indicator.
    progressBar->setMaximum(value);
}

void LoadFileDialog::setLabelText(const QString &text)
{
    label->setText(text);
}
