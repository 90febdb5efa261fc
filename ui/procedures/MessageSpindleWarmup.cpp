/*
 * Runs the spindle through a fixed number of timed stages, each with its own speed and length in
 * minutes, edited on the page and kept in the machine settings. START takes a hold on the machine,
 * locks the editing and sets a deadline; a one-second timer then compares the clock with that
 * deadline and moves to the next stage when it has passed. After the last stage the spindle stops,
 * the hold is dropped and a short closing countdown ends in dismiss. CANCEL, an abort event and
 * destruction of the page all go through spindleOff, so the hold does not outlast the run.
 */
#include "ui/procedures/MessageSpindleWarmup.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingDefaults.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/kit/StopControls.h"

#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLCDNumber>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

const QString kWarmupName = QStringLiteral("MessageWarmup");
const QString kWarmupDisabled = QStringLiteral("MessageWarmupDisabled");

// Gives each row exactly two numbers, speed then minutes, so later code can index [0] and [1]
// without a size check. A number missing from a stored row reads as 0.
QList<QList<int>> readTable(const QVariantList &stored)
{
    QList<QList<int>> table;
    for (const QVariant &entry : stored) {
        const QVariantList pair = entry.toList();
        table.append({pair.value(0).toInt(), pair.value(1).toInt()});
    }
    return table;
}

} // namespace

MessageSpindleWarmup::MessageSpindleWarmup(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_gate(controller->gate)
    , m_events(controller->hwEvents)
    , m_settings(controller->settings)
    , m_state(controller->state)
    , m_clock(&Clock::system())
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const int iconSize = portrait ? 60 : 40;
    const int maxFont = portrait ? 32 : 24;

    timer = new QTimer(this);
    timer->setInterval(1000);
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, this, &MessageSpindleWarmup::handle_timer);
    // An e-stop, a drive fault, a lost link or an abort from anywhere ends the warm-up: it
    // stops counting, lets go of the machine and closes (its own CANCEL raises the same).
    if (m_events)
        connect(m_events, &HardwareEvents::abort, this, [this] {
            // The timer test and the hold test cover different moments: in the closing countdown
            // the hold is already gone but the timer still runs, so an abort closes the page
            // early. Before START, and once the run has ended, neither applies and the event is
            // ignored.
            if (!m_started || (!timer->isActive() && !m_hold))
                return;
            LOG_INFO() << "Spindle warm-up ended by an abort";
            timer->stop();
            spindleOff();
            emit dismiss();
        });

    title = new QLabel(QStringLiteral("SPINDLE WARMUP"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);

    auto *picture = new QLabel(this);
    picture->setPixmap(QPixmap(resource_path(QStringLiteral("res/spindle_warmup.png"))));
    picture->setAlignment(Qt::AlignCenter);

    std::array<QWidget *, kStages> boxes{};
    for (int n = 1; n <= kStages; ++n)
        boxes[n - 1] = stageBox(n, iconSize, maxFont);

    status = new QLabel(QStringLiteral("Ready: Click START to begin spindle warm-up"), this);
    status->setObjectName(QStringLiteral("MessageText"));
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);

    countdown = new QLCDNumber(5, this);
    countdown->setObjectName(QStringLiteral("MessageLCD"));
    countdown->setSegmentStyle(QLCDNumber::Flat);
    // Shorter on the portrait panel, where five stages, the picture and both buttons
    // share the height.
    countdown->setFixedSize(300, portrait ? 140 : 200);
    countdown->display(QStringLiteral("00:00"));

    start_button = new QPushButton(QIcon(resource_path(QStringLiteral("res/timer_play.png"))), QStringLiteral("START"), this);
    start_button->setObjectName(QStringLiteral("KeyboardButtonGreen"));
    start_button->setIconSize(QSize(iconSize, iconSize));
    QFont startFont = start_button->font();
    startFont.setPixelSize(maxFont);
    start_button->setFont(startFont);
    start_button->setMinimumHeight(iconSize + 10);
    start_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(start_button, &QPushButton::clicked, this, &MessageSpindleWarmup::handle_start);

    auto *cancel = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.png"))), QStringLiteral("CANCEL"), this);
    cancel->setObjectName(QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(cancel);
    cancel->setIconSize(QSize(iconSize, iconSize));
    cancel->setMinimumHeight(iconSize);
    cancel->setFont(startFont);
    cancel_button = cancel;
    connect(cancel, &QPushButton::clicked, this, &MessageSpindleWarmup::abort);

    // Both layouts place boxes[0] to boxes[4] by hand, so a change to kStages needs a matching
    // change in each branch.
    auto *layout = new QVBoxLayout(this);
    if (portrait) {
        auto pairRow = [&](QWidget *a, QWidget *b) {
            auto *row = new QHBoxLayout();
            row->addStretch(1);
            row->addWidget(a, 5);
            if (b) {
                row->addSpacing(20);
                row->addWidget(b, 5);
            }
            row->addStretch(1);
            return row;
        };
        layout->addSpacing(20);
        layout->addWidget(title);
        layout->addSpacing(10);
        layout->addWidget(picture, 0, Qt::AlignCenter);
        layout->addSpacing(20);
        layout->addLayout(pairRow(boxes[0], boxes[1]));
        layout->addLayout(pairRow(boxes[2], boxes[3]));
        auto *last = new QHBoxLayout();
        last->addStretch(2);
        last->addWidget(boxes[4], 3);
        last->addStretch(2);
        layout->addLayout(last);
        layout->addStretch();
        layout->addWidget(status);
        layout->addSpacing(15);
        layout->addWidget(countdown, 0, Qt::AlignCenter);
        layout->addSpacing(15);
        layout->addStretch();
        layout->addWidget(start_button);
        layout->addSpacing(20);
        layout->addWidget(cancel);
        layout->addSpacing(10);
    } else {
        auto *left = new QVBoxLayout();
        left->addStretch();
        left->addWidget(title);
        left->addStretch();
        left->addWidget(picture, 0, Qt::AlignCenter);
        left->addStretch();

        auto *right = new QVBoxLayout();
        right->addStretch(1);
        auto *top = new QHBoxLayout();
        top->addWidget(boxes[0]);
        top->addWidget(boxes[1]);
        top->addWidget(boxes[2]);
        right->addLayout(top, 5);
        right->addStretch(1);
        auto *bottom = new QHBoxLayout();
        bottom->addStretch(1);
        bottom->addWidget(boxes[3], 5);
        bottom->addStretch(1);
        bottom->addWidget(boxes[4], 5);
        bottom->addStretch(1);
        right->addLayout(bottom, 5);
        right->addStretch(1);
        right->addWidget(status, 1);
        right->addStretch(1);
        right->addWidget(countdown, 3, Qt::AlignCenter);
        right->addStretch(1);
        right->addWidget(start_button, 1);
        right->addStretch(1);

        auto *row = new QHBoxLayout();
        row->addStretch(1);
        row->addLayout(left, 3);
        row->addStretch(1);
        row->addLayout(right, 9);
        row->addStretch(1);
        layout->addLayout(row);
        layout->addWidget(cancel);
        layout->addSpacing(10);
    }

    // Has to come after the stage boxes are built, because it writes the stored values onto their
    // buttons.
    update_parameters();
}

MessageSpindleWarmup::~MessageSpindleWarmup()
{
    // A page closed mid-run leaves no spindle turning and no hold behind.
    if (m_spindleOn || m_hold)
        spindleOff();
}

// Call it before START: the deadline is an absolute time on the clock in use at that moment, and a
// later switch would compare it with readings from another clock.
void MessageSpindleWarmup::setClock(const Clock *clock)
{
    m_clock = &Clock::or_system(clock);
}

// Stages count from 1 in captions and handlers but from 0 in the arrays, hence n - 1 when the two
// buttons are stored.
QWidget *MessageSpindleWarmup::stageBox(int n, int iconSize, int maxFont)
{
    auto *box = new QGroupBox(QStringLiteral("Stage %1").arg(n), this);
    auto *form = new QFormLayout(box);
    form->setVerticalSpacing(ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT ? 10 : 20);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The handler is a member function pointer, and n is captured by value, so each button still
    // passes its own stage number long after this function has returned.
    auto row = [&](const QString &label, auto handler) {
        auto *caption = new ResizableLabel(label, box);
        caption->setObjectName(kWarmupName);
        caption->setMaxFontSize(maxFont);
        caption->setMinimumHeight(iconSize);
        auto *button = new ResizablePushButton(box);
        button->setObjectName(kWarmupName);
        button->setMaxFontSize(maxFont);
        button->setMinimumHeight(iconSize);
        connect(button, &QPushButton::clicked, this, [this, n, handler] { (this->*handler)(n); });
        form->addRow(caption, button);
        return button;
    };
    rpm_buttons[n - 1] = row(QStringLiteral("Spindle RPM:"), &MessageSpindleWarmup::handle_set_rpm);
    time_buttons[n - 1] = row(QStringLiteral("Time [min]:"), &MessageSpindleWarmup::handle_set_time);
    return box;
}

// Reloads the table from the settings and refreshes the button texts, so what the page shows is
// what has been stored.
void MessageSpindleWarmup::update_parameters()
{
    const QString key = machSettingName(MachSettings::calvera_spindle_warmup);
    warmup_params = readTable(m_settings->getList(key));
    // A table with too few rows is replaced as a whole by the default and written back, rather
    // than padded, since handle_start and handle_timer index a row for each stage. Rows beyond
    // kStages are kept but not shown.
    if (warmup_params.size() < kStages) {
        if (const SettingDef *def = findSettingDef(key)) {
            const QVariant fresh = settingDefault(*def);
            m_settings->set_parameter(key, fresh);
            warmup_params = readTable(fresh.toList());
        }
    }
    for (int i = 0; i < kStages && i < warmup_params.size(); ++i) {
        rpm_buttons[i]->setText(QStringLiteral("%1 RPM").arg(warmup_params[i][0]));
        time_buttons[i]->setText(QStringLiteral("%1 min").arg(warmup_params[i][1]));
    }
}

// Writes the whole table, not just the changed pair, then reads it back through update_parameters.
void MessageSpindleWarmup::storeParameters()
{
    QVariantList table;
    for (const QList<int> &pair : warmup_params)
        table.append(QVariant(QVariantList{pair.value(0), pair.value(1)}));
    m_settings->set_parameter(machSettingName(MachSettings::calvera_spindle_warmup), QVariant(table));
    update_parameters();
}

namespace {
// The upper limit also suits the display: 99 minutes is 5940 seconds, shown as 99:00, which fills
// its five characters.
const NumberField kStageTime{0, 99, "Time must be positive", "Time must less than 99 minutes"};
} // namespace

// Edits are refused once the run has started, as handle_timer reads warmup_params afresh at each
// stage change. A cancelled or rejected entry leaves the table as it was.
void MessageSpindleWarmup::handle_set_rpm(int n)
{
    if (n < 1 || n > kStages || m_started)
        return;
    const auto [value, ok] =
        NumericEntry::getNumber(this, QStringLiteral("Set RPM"), QStringLiteral("Enter Stage %1 RPM:").arg(n), 0);
    if (!ok)
        return;
    // The keypad's spindle speeds and these stages follow one rule.
    const double whole = std::trunc(value);
    if (!entry_fits(this, NumberFields::kSpindleSpeed, whole))
        return;
    warmup_params[n - 1][0] = int(whole);
    storeParameters();
}

void MessageSpindleWarmup::handle_set_time(int n)
{
    if (n < 1 || n > kStages || m_started)
        return;
    const auto [value, ok] = NumericEntry::getNumber(this, QStringLiteral("Set Time"),
                                                     QStringLiteral("Enter Stage %1 time in minutes:").arg(n), 0);
    if (!ok)
        return;
    // The fraction is dropped before the check, so the value tested is the value stored: 2.9
    // becomes 2 minutes. A stage of 0 minutes is accepted and lasts until the next tick.
    const double whole = std::trunc(value);
    if (!entry_fits(this, kStageTime, whole))
        return;
    warmup_params[n - 1][1] = int(whole);
    storeParameters();
}

// Nothing on this page enables these buttons again, so one page serves one run.
void MessageSpindleWarmup::disable_button(QAbstractButton *button)
{
    button->setEnabled(false);
    set_widget_style(button, kWarmupDisabled);
}

// Both checks come before anything changes, so a refused start leaves the page ready for another
// try.
void MessageSpindleWarmup::handle_start()
{
    if (m_started)
        return;
    // The page may have stayed open while the machine took up other work.
    if (m_state && (m_state->mach_state != MachState::IDLE || m_state->stream_running())) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Error starting spindle warm-up.\nMachine is not ready."));
        return;
    }
    // The hold is kept in a member because it must last from here until spindleOff; the speed
    // changes between stages are sent through it.
    if (m_gate) {
        m_hold = m_gate->hold(Holder::Warmup, QStringLiteral("The spindle warm-up"));
        if (!m_hold)
            return;
    }
    m_started = true;
    for (int i = 0; i < kStages; ++i) {
        disable_button(rpm_buttons[i]);
        disable_button(time_buttons[i]);
    }
    start_button->setEnabled(false);
    set_widget_style(start_button, kWarmupDisabled);

    stage = 1;
    time_remaining = warmup_params[0][1] * 60;
    // Later ticks work from this fixed end time instead of counting down, so delayed or missed
    // ticks do not add up to an error.
    m_deadline = m_clock->now() + qint64(time_remaining) * 1000;
    if (m_hold) {
        // The speed goes out before the start command, so the spindle is not started on whatever
        // speed was set earlier.
        m_hold->spindleFrequency(float(warmup_params[0][0]));
        m_hold->spindleForward();
    }
    m_spindleOn = true;
    status->setText(QStringLiteral("Warming Up: Stage 1"));
    update_timer_display();
    timer->start();
}

// One tick either refreshes the countdown or moves on by one stage. The timer is stopped first and
// restarted at the end, so the final dismiss returns with it already stopped.
void MessageSpindleWarmup::handle_timer()
{
    timer->stop();
    // Seconds left on the clock, rounded up: a tick just before a whole second shows it.
    const qint64 left = m_deadline - m_clock->now();
    // Adding 999 before the division rounds up: 59001 ms left shows 60 seconds and 59000 ms shows
    // 59. Zero therefore appears only when the deadline has really been reached.
    time_remaining = left <= 0 ? 0 : int((left + 999) / 1000);
    update_timer_display();
    if (time_remaining <= 0) {
        ++stage;
        // Each step's end is timed from the previous step's end, so a late tick does not
        // stretch the warm-up.
        if (stage <= kStages) {
            status->setText(QStringLiteral("Warming Up: Stage %1").arg(stage));
            if (m_hold)
                m_hold->spindleFrequency(float(warmup_params[stage - 1][0]));
            // For example, if a stage was due to end at 300000 ms and the tick comes at 300400, a
            // following 2-minute stage still ends at 420000, and the display starts from 119600
            // ms, rounded up to 120 seconds.
            m_deadline += qint64(warmup_params[stage - 1][1]) * 60 * 1000;
        } else if (stage == kStages + 1) {
            status->setText(QStringLiteral("Warm Up Complete: Closing"));
            // The spindle stops and the machine is released before the closing countdown, so those
            // last seconds do not keep other work waiting. One more expiry takes stage past
            // kStages + 1 and closes the page.
            spindleOff();
            m_deadline += kClosingSeconds * 1000;
        } else {
            emit dismiss();
            return;
        }
        // Worked out again because the deadline has just moved; without this the display would
        // stay at 00:00 until the next tick. It can still be zero, after a 0-minute stage for
        // instance, and the next tick then moves on again.
        const qint64 next = m_deadline - m_clock->now();
        time_remaining = next <= 0 ? 0 : int((next + 999) / 1000);
        update_timer_display();
    }
    timer->start();
}

// Both parts are padded to two digits, so 125 seconds reads 02:05.
void MessageSpindleWarmup::update_timer_display()
{
    const int seconds = std::max(0, time_remaining);
    countdown->display(QStringLiteral("%1:%2")
                           .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                           .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

// The stop command must go out before the hold is reset, since it is sent through that hold.
// Without one, as when CANCEL is pressed before START, the command goes through the gate instead.
void MessageSpindleWarmup::spindleOff()
{
    m_spindleOn = false;
    if (m_hold)
        m_hold->spindleOff();
    else if (m_gate)
        m_gate->spindleOff();
    m_hold.reset();
}

// The order prevents a second dismiss: with the timer stopped and the hold released, this page's
// own abort listener finds nothing running and returns, while other listeners still receive the
// event.
void MessageSpindleWarmup::abort()
{
    timer->stop();
    spindleOff();
    if (m_events)
        emit m_events->abort();
    emit dismiss();
}
