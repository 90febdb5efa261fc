/*
 * Stacks a title, a message, a slider and a cancel button in a modal dialog, and ends it from
 * either of the two controls. A confirmed slide leads to ok() and the button to cancel(), and
 * their result comes back through exec(). The blur goes on in the constructor and off in
 * getAnswer(), so a dialog that is built must also be run.
 */
#include "ui/kit/ConfirmationSliderDialog.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationSlider.h"
#include "ui/kit/ModalFlags.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QVBoxLayout>

ConfirmationSliderDialog::ConfirmationSliderDialog(QWidget *parent, const QString &title, const QString &msgText)
    : QDialog(parent)
{
    _enableBlur();
    make_kit_modal(this);
    setWindowTitle(title);

    // The layout and the widgets have the dialog as parent and are deleted with it.
    auto *layout = new QVBoxLayout(this);
    m_title = new ResizableLabel(title, this);
    m_title->setMaxFontSize(26);
    m_title->setObjectName(QStringLiteral("MdiTitle"));
    m_message = new ResizableLabel(msgText, this);
    m_message->setMaxFontSize(26);
    m_message->setObjectName(QStringLiteral("MdiTitle"));
    m_slider = new ConfirmationSlider(this);
    m_slider->setMinimumSize(400, 100);
    m_cancel = new ResizablePushButton(QStringLiteral("Cancel"), this);
    m_cancel->setMaxFontSize(32);
    m_cancel->setMinimumHeight(60);
    m_cancel->setObjectName(QStringLiteral("JogButton"));
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addWidget(m_slider);
    layout->addWidget(m_cancel);

    connect(m_slider, &ConfirmationSlider::sliderConfirmation, this, &ConfirmationSliderDialog::ok);
    connect(m_cancel, &QPushButton::clicked, this, &ConfirmationSliderDialog::cancel);
}

int ConfirmationSliderDialog::getAnswer()
{
    // Blocks until ok() or cancel() ends the dialog; Escape rejects it too and so gives 0.
    const int result = exec();
    _disableBlur();
    return result;
}

void ConfirmationSliderDialog::ok() { accept(); }

void ConfirmationSliderDialog::cancel() { reject(); }
