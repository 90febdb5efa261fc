/*
 * Builds a group box with two blocks of the same layout, feed and spindle, each a caption above a
 * minus button, a read-out and a plus button. A click goes to the machine gate as one step. The
 * read-outs change only through the HardwareEvents signals that lead to the two update slots, so a
 * press leaves the text as it was until a report arrives.
 */
#include "ui/job/OverrideWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QGridLayout>
#include <QHBoxLayout>

namespace {
ResizablePushButton *stepButton(const char *picture)
{
    auto *button = new ResizablePushButton(QIcon(resource_path(QString::fromLatin1(picture))), QString());
    button->setObjectName(QStringLiteral("OverrideButton"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

ResizableLabel *centred(const QString &text, const char *name)
{
    auto *label = new ResizableLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return label;
}
} // namespace

OverrideWidget::OverrideWidget(QWidget *parent, ControllerModel *controller)
    : QGroupBox(QStringLiteral("Overrides"), parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);

    // The last three parameters are references to the member pointers, so each call fills the
    // members that the connections below use. Both calls must come before those connections, or
    // null pointers would be connected.
    auto group = [&](const QString &caption, ResizablePushButton *&minus, ResizableLabel *&readout,
                     ResizablePushButton *&plus) {
        auto *grid = new QGridLayout();
        grid->addWidget(centred(caption, "OverrideLabel"), 0, 0, 1, 3);
        minus = stepButton("res/minus.png");
        // This text stands until the first report replaces it.
        readout = centred(QStringLiteral("100%"), "OverrideReadout");
        plus = stepButton("res/plus.png");
        grid->addWidget(minus, 1, 0);
        grid->addWidget(readout, 1, 1);
        grid->addWidget(plus, 1, 2);
        row->addLayout(grid);
    };
    group(QStringLiteral("FEED"), feedMinus, feed_override, feedPlus);
    group(QStringLiteral("SPINDLE"), spindleMinus, spindleOverride, spindlePlus);

    // The lambdas copy the gate pointer, not the controller: the gate must live as long as these
    // buttons can be clicked, and a gate put into the controller later would not be used here.
    MachineGate *gate = controller->gate;
    connect(feedMinus, &QPushButton::clicked, this, [gate] { gate->decreaseFeedOverride(); });
    connect(feedPlus, &QPushButton::clicked, this, [gate] { gate->increaseFeedOverride(); });
    connect(spindleMinus, &QPushButton::clicked, this, [gate] { gate->decreaseSpindleOverride(); });
    connect(spindlePlus, &QPushButton::clicked, this, [gate] { gate->increaseSpindleOverride(); });
    connect(controller->hwEvents, &HardwareEvents::feed_override, this, &OverrideWidget::update_feed_override);
    connect(controller->hwEvents, &HardwareEvents::spindle_override, this, &OverrideWidget::update_spindle_override);
}

void OverrideWidget::update_feed_override(int percent)
{
    feed_override->setText(QStringLiteral("%1%").arg(percent));
}

void OverrideWidget::update_spindle_override(int percent)
{
    spindleOverride->setText(QStringLiteral("%1%").arg(percent));
}
