/*
 * Lets the user enter one command line, checks it and hands it to the gate for sending, keeping
 * what was entered in a history list. Whether a command may go depends on the last reported
 * machine state and on whether the gate is held. State and status reports keep the execute button
 * in step with both, and mdi_execute_cmd tests them again. Text reaches the entry box by typing,
 * from the on-screen keys in portrait, or by a click on a history line.
 */
#include "ui/home/MdiWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizableListWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/WidgetStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

MdiWidget::MdiWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), comm(controller->comm), gate(controller->gate)
{
    setObjectName(QStringLiteral("MdiWidget"));
    connect(controller->hwEvents, &HardwareEvents::mach_state, this, &MdiWidget::update_mach_state);
    // A job or a macro may start or end with no change of state: looked at again each report.
    connect(controller->hwEvents, &HardwareEvents::status_frame, this, [this] { update_mach_state(mach_state); });

    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const int touch = touch_floor(ControllerModel::screen_orientation);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    // The tab's frame is margin enough: the height goes to the keys and the read-outs above.
    if (portrait) {
        const QMargins margins = layout->contentsMargins();
        layout->setContentsMargins(margins.left(), 0, margins.right(), 0);
        layout->setSpacing(2);
    }
    auto *title = new ResizableLabel(QStringLiteral("Manual Data Input: Send individual commands directly to the machine"));
    title->setObjectName(QStringLiteral("MdiTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 1);

    entryBox = new ResizableLineEdit;
    entryBox->setObjectName(QStringLiteral("MdiLineEdit"));
    entryBox->setAlignment(Qt::AlignCenter);
    entryBox->setMinimumHeight(40);
    mdi_execute = new SvgButton(nullptr, resource_path(QStringLiteral("res/play.svg")), QStringLiteral("Execute"));
    mdi_execute->setMinimumHeight(touch);
    auto *entryRow = new QHBoxLayout;
    entryRow->addWidget(entryBox, 3);
    entryRow->addWidget(mdi_execute, 1);
    layout->addLayout(entryRow, 1);

    if (portrait) {
        m_keyboard = new KeyboardWidget;
        layout->addWidget(m_keyboard, 4);
        connect(m_keyboard, &KeyboardWidget::key_pressed, this, &MdiWidget::key_pressed);
        connect(m_keyboard, &KeyboardWidget::backpace_pressed, this, &MdiWidget::backspace_pressed);
    }

    mdi_history = new ResizableListWidget;
    mdi_history->setObjectName(QStringLiteral("MDI"));
    mdi_history->setAlternatingRowColors(true);
    mdi_history->setVisibleRows(5);
    // The history gives up room before the keys and the read-outs do.
    if (portrait)
        mdi_history->setMinimumHeight(2 * touch);
    layout->addWidget(mdi_history, 5);

    auto *clear = new ResizablePushButton(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("JogButton"));
    clear->setMinimumHeight(std::max(40, touch));
    m_clear = clear;
    auto *clearRow = new QHBoxLayout;
    clearRow->addStretch(3);
    clearRow->addWidget(clear, 1);
    layout->addLayout(clearRow, 1);

    connect(mdi_execute, &QPushButton::clicked, this, &MdiWidget::mdi_execute_cmd);
    // Enter in the box does not go through the button, so it still arrives while the button is
    // disabled; this is why mdi_execute_cmd does its own readiness check.
    connect(entryBox, &QLineEdit::returnPressed, this, &MdiWidget::mdi_execute_cmd);
    connect(mdi_history, &QListWidget::itemClicked, this, &MdiWidget::history_clicked);
    connect(clear, &QPushButton::clicked, this, &MdiWidget::mdi_history_clear);

    // Starts enabled so the first call really disables it and gives it its look.
    mdi_execute->setEnabled(true);
    set_execute_enabled(false);
}

void MdiWidget::mdi_execute_cmd()
{
    // A job or a procedure holds the machine also while the board reports IDLE between its steps.
    if (mach_state != MachState::IDLE || gate->held()) {
        QString text = QStringLiteral("MDI Error: Machine is not ready");
        // When the gate is held, its holder is named; a machine that is merely out of IDLE gets
        // the first line alone.
        if (gate->held())
            text += QStringLiteral("\n%1 is running.").arg(holderName(gate->holder()));
        MessageBox(this, QStringLiteral("MDI Error"), text);
        return;
    }
    const QString text = entryBox->text();
    if (text.isEmpty())
        return;
    // The line is sent in upper case and without white space: "g0 x10" goes out as ">G0X10", while
    // the history keeps "G0 X10".
    const QString upper = text.toUpper();
    QString line;
    line.reserve(upper.size());
    for (const QChar c : upper) {
        if (!c.isSpace())
            line.append(c);
    }
    // Blank lines and those opening with a comment sign go into the history but are not sent, so
    // the length limit does not apply to them.
    const bool sendable =
        !(line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('(')));
    // A line the frame cannot carry is refused whole: a cut line would run a different move.
    const qsizetype size = line.toUtf8().size();
    if (sendable && size > kMaxLineBytes) {
        MessageBox(this, QStringLiteral("MDI Error"),
                   QStringLiteral("MDI Error: The line is too long to send (%1 bytes, at most %2).")
                       .arg(size)
                       .arg(kMaxLineBytes));
        return;
    }
    // The box is emptied only once the checks are passed, so a refused line stays there to be
    // corrected.
    mdi_history->insertItem(0, upper);
    entryBox->clear();
    if (!sendable)
        return;
    gate->sendMdi(QLatin1Char('>') + line);
}

void MdiWidget::history_clicked(QListWidgetItem *item)
{
    // Puts the line back for editing or a repeat; nothing is sent until it is executed.
    if (item)
        entryBox->setText(item->text());
}

void MdiWidget::mdi_history_clear()
{
    mdi_history->clear();
}

void MdiWidget::set_execute_enabled(bool enabled)
{
    mdi_execute->setEnabled(enabled);
    set_widget_style(mdi_execute, enabled ? QStringLiteral("JogButton") : QStringLiteral("JogButtonDisabled"));
}

void MdiWidget::update_mach_state(MachState state)
{
    // Stored even when the button stays as it is: the status report handler passes this value back
    // in, and mdi_execute_cmd reads it.
    mach_state = state;
    const bool free = state == MachState::IDLE && !gate->held();
    // Restyles only on a real change, since each status report leads here.
    if (free != mdi_execute->isEnabled())
        set_execute_enabled(free);
}

void MdiWidget::key_pressed(const QString &text)
{
    // Inserts at the cursor, replacing a selection if there is one, then returns the focus that
    // the key press may have taken.
    entryBox->insert(text);
    entryBox->setFocus(Qt::OtherFocusReason);
}

void MdiWidget::backspace_pressed()
{
    QString text = entryBox->text();
    // Takes the character off the end of the text; chop leaves an empty text empty.
    text.chop(1);
    entryBox->setText(text);
    entryBox->setCursorPosition(int(text.size()));
}
