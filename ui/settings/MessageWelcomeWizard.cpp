/*
 * Lays out the first-run page and decides when it counts as completed. The constructor builds the
 * greeting, logo, checkbox, skip button and an embedded profile picker, then arranges them in one
 * column for portrait or two side by side otherwise. The page ends in one of two ways, a profile
 * loaded by the picker or a press of Skip. Both emit dismiss(), and the wizard_completed setting
 * is what they treat differently.
 */
#include "ui/settings/MessageWelcomeWizard.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/settings/Settings.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/settings/Settings_Defaults.h"

#include <QHBoxLayout>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QVBoxLayout>

MessageWelcomeWizard::MessageWelcomeWizard(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), m_controller(controller)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const int cap = portrait ? 28 : 18;
    // The portrait panel is 800 px wide, frame included: asked of the page inside the
    // window, that width only scrolls it sideways.
    setMinimumSize(portrait ? 0 : 800, 600);

    auto *title = new ResizableLabel(QStringLiteral("Welcome to QMX-X!"));
    title->setObjectName(QStringLiteral("MessageTitle"));
    auto *text = new ResizableLabel(QStringLiteral("Please select your machine type to load the default settings."));
    text->setObjectName(QStringLiteral("MessageText"));
    for (ResizableLabel *label : {title, text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        label->setMaxFontSize(cap);
    }
    // Readable however little height the column leaves them.
    title->setMinimumHeight(portrait ? 56 : 44);
    text->setMinimumHeight(portrait ? 40 : 32);
    skip_checkbox = new ResizableCheckButton(QStringLiteral("Do not show this wizard again"));
    skip_checkbox->setObjectName(QStringLiteral("Settings"));
    skip_checkbox->setMaxFontSize(cap);
    skip_checkbox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    skip_checkbox->setMinimumHeight(44);
    skip_button = new ResizablePushButton(QStringLiteral("Skip"));
    skip_button->setObjectName(QStringLiteral("MessageConnectRed"));
    skip_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    skip_button->setMinimumHeight(60);
    connect(skip_button, &QPushButton::clicked, this, &MessageWelcomeWizard::handle_skip);

    auto *logo = new QSvgWidget(resource_path(QStringLiteral("res/KORVL-logo.svg")));
    // The widget may stretch with its row, but the drawing inside keeps its proportions.
    logo->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
    logo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    logo->setMinimumHeight(portrait ? 70 : 90);
    auto *logoRow = new QHBoxLayout;
    logoRow->addStretch(1);
    logoRow->addWidget(logo, 5);
    logoRow->addStretch(1);

    // The false argument leaves the rotary group out, so only the complete machine profiles are
    // offered here.
    settings_defaults = new Settings_Defaults(this, controller, false);
    settings_defaults->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(settings_defaults, &Settings_Defaults::defaults_loaded, this, &MessageWelcomeWizard::on_defaults_loaded);

    // This column has no parent yet. Its widgets become children of the page once it is added to
    // the layout installed on this widget below, so both branches must add it.
    auto *welcome = new QVBoxLayout;
    welcome->addSpacing(20);
    welcome->addWidget(title, 1);
    welcome->addSpacing(10);
    welcome->addWidget(text, 1);
    welcome->addSpacing(20);
    welcome->addLayout(logoRow, 5);
    welcome->addStretch(3);

    if (portrait) {
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        layout->addLayout(welcome, 2);
        layout->addSpacing(20);
        layout->addWidget(settings_defaults, 8);
        layout->addSpacing(20);
        // The stretches 1, 2, 1 centre the checkbox in about half of the row's width.
        auto *checkRow = new QHBoxLayout;
        checkRow->addStretch(1);
        checkRow->addWidget(skip_checkbox, 2);
        checkRow->addStretch(1);
        layout->addLayout(checkRow, 1);
        layout->addSpacing(20);
        layout->addWidget(skip_button, 1);
        layout->addSpacing(20);
    } else {
        welcome->addWidget(skip_checkbox, 1);
        welcome->addSpacing(20);
        welcome->addWidget(skip_button);
        welcome->addSpacing(20);
        auto *layout = new QHBoxLayout(this);
        layout->addSpacing(20);
        layout->addLayout(welcome, 3);
        layout->addSpacing(20);
        layout->addWidget(settings_defaults, 8);
        layout->addSpacing(20);
    }
}

// Loading a profile completes the wizard whatever the checkbox says. The picker emits its signal
// only after a successful load, so a refused or failed one leaves the page open for another try.
void MessageWelcomeWizard::on_defaults_loaded()
{
    m_controller->settings->set_parameter(MachSettings::wizard_completed, true);
    emit dismiss();
}

// Skipping without the tick leaves wizard_completed untouched, so the setting does not record the
// wizard as done. The setting is written before dismiss(), so whoever handles the signal already
// finds the new value.
void MessageWelcomeWizard::handle_skip()
{
    if (skip_checkbox->isChecked())
        m_controller->settings->set_parameter(MachSettings::wizard_completed, true);
    emit dismiss();
}
