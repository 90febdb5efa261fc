/*
 * Shows a homing run on one of two bodies chosen in the constructor: motor graphs when
 * hardware_mode is 1, status labels otherwise. Axis reports and end-stop flags arrive from the
 * controller's event bus, while the message, the axis texts and the end of the run come in through
 * the set_ slots. Graphs and rows are indexed by axis number: X 0, Y 1, Z 2, A 3. homing_state
 * keeps the last flags, so that a late axis report does not turn a finished row back.
 */
#include "ui/procedures/MessageHoming.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/procedures/StallGraphWidget.h"
#include "ui/kit/StopControls.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Used both ways: an index gives the letter for a graph title, and indexOf turns target_axis into
// the index of its flag.
const QString kAxisLetters = QStringLiteral("XYZA");

// The home picture; the vector one stands in when the bitmap is not installed.
QPixmap homePicture()
{
    QString path = resource_path(QStringLiteral("res/home_icon.png"));
    if (!QFile::exists(path))
        path = resource_path(QStringLiteral("res/home.svg"));
    // QIcon draws the vector picture at the asked size but does not enlarge a smaller bitmap.
    return QIcon(path).pixmap(QSize(100, 100));
}

ResizableLabel *fittedLabel(const QString &text, const QString &name, int maxFont, int minHeight, QWidget *parent)
{
    auto *label = new ResizableLabel(text, parent);
    label->setObjectName(name);
    label->setMaxFontSize(maxFont);
    label->setMinimumHeight(minHeight);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

MessageHoming::MessageHoming(QWidget *parent, ControllerModel *controller, const QString &homing_axis_,
                             int hardware_mode_)
    : QWidget(parent)
    , target_axis(homing_axis_)
    , hardware_mode(hardware_mode_)
    , m_controller(controller)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 10);

    layout->addStretch();
    layout->addWidget(fittedLabel(QStringLiteral("Homing"), QStringLiteral("Homing"), portrait ? 56 : 44,
                                  portrait ? 70 : 56, this));

    auto *picture = new QLabel(this);
    picture->setPixmap(homePicture());
    picture->setMaximumSize(100, 100);
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture, 0, Qt::AlignHCenter);

    message_label = fittedLabel(QString(), QStringLiteral("Homing"), portrait ? 36 : 28, 44, this);
    layout->addWidget(message_label);

    layout->addStretch();
    auto *bodyRow = new QHBoxLayout();
    auto *body = new QWidget(this);
    bodyRow->addStretch();
    // The stretches on both sides have factor 0, so in mode 1 the graphs take the spare width, and
    // with factor 8 below the spare height too. The status form gets 0 and stays between the
    // stretches.
    bodyRow->addWidget(body, hardware_mode == 1 ? 40 : 0);
    bodyRow->addStretch();
    layout->addLayout(bodyRow, hardware_mode == 1 ? 8 : 0);
    layout->addStretch();

    if (hardware_mode == 1)
        buildGraphs(body, portrait);
    else
        buildStatusForm(body);

    layout->addSpacing(40);
    action_button = new SvgButton(this, resource_path(QStringLiteral("res/abort.svg")), QStringLiteral("ABORT"));
    action_button->setObjectName(QStringLiteral("HomingAbortButtonRed"));
    StopControls::mark(action_button);
    action_button->setMaxFontSize(48);
    action_button->setMaxIconSize(160);
    action_button->setMinimumHeight(160);
    action_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(action_button, &QPushButton::clicked, this, &MessageHoming::action_clicked);
    auto *buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    buttonRow->addWidget(action_button, 2);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch();

    // Connected last, when the graphs or rows that both slots index into are in place.
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::homing_axis, this, &MessageHoming::update_homing_axis);
    connect(bus, &HardwareEvents::home_state, this, &MessageHoming::update_home_state);
}

void MessageHoming::buildGraphs(QWidget *body, bool portrait)
{
    // The two layout classes have no common pointer type for the conditional operator, hence the
    // casts.
    QBoxLayout *graphs = portrait ? static_cast<QBoxLayout *>(new QVBoxLayout(body))
                                  : static_cast<QBoxLayout *>(new QHBoxLayout(body));
    graphs->setContentsMargins(0, 0, 0, 0);
    graphs->setSpacing(portrait ? 10 : 16);
    if (homeAll()) {
        // Appended as X, Y, Z so that the index is the axis number, whatever the order on screen.
        for (int i = 0; i < 3; ++i)
            stall_graphs.append(new StallGraphWidget(m_controller,
                                                     QStringLiteral("%1 Axis Motor Telemetry").arg(kAxisLetters[i]), body));
        // Shown in homing order; none takes samples before its axis is reported.
        for (int i : {2, 0, 1}) {
            stall_graphs[i]->active = false;
            graphs->addWidget(stall_graphs[i]);
        }
    } else {
        stall_graph = new StallGraphWidget(m_controller, target_axis + QStringLiteral(" Axis Motor Telemetry"), body);
        graphs->addWidget(stall_graph);
    }
    // With the ABORT button below, the page fits the screen beside the status bar.
    body->setMinimumHeight(portrait ? (homeAll() ? 660 : 360) : 280);
}

void MessageHoming::buildStatusForm(QWidget *body)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    const int font = portrait ? 32 : 26;
    if (!homeAll()) {
        auto *column = new QVBoxLayout(body);
        column->addSpacing(100);
        // A single axis has no others to wait for, so its label starts at MOVING TO HOME instead
        // of QUEUED.
        status_label = fittedLabel(QStringLiteral("MOVING TO HOME"), QStringLiteral("HomingStatusRed"), font, 60, body);
        status_label->setFixedWidth(400);
        column->addWidget(status_label, 0, Qt::AlignHCenter);
        column->addSpacing(100);
        return;
    }

    auto *form = new QFormLayout(body);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    form->setHorizontalSpacing(20);
    form->setVerticalSpacing(portrait ? 20 : 12);
    const auto row = [&](const QString &caption, Qt::Alignment align) {
        auto *label = fittedLabel(caption, QStringLiteral("Homing"), font, 60, body);
        label->setAlignment(align | Qt::AlignVCenter);
        label->setMinimumWidth(180);
        auto *value = fittedLabel(QStringLiteral("QUEUED"), QStringLiteral("HomingStatusYellow"), font, 60, body);
        // The fixed width keeps the column still when the text changes from QUEUED to END STOP
        // DETECTED.
        value->setFixedWidth(400);
        form->addRow(label, value);
        return value;
    };
    // The order of these appends gives the axis number the update slots use. Y2 goes to
    // slave_status because in this list it would take index 2 and push Z to 3. The A row, index 3,
    // exists only if rotary was enabled when the page was built.
    status_readout.append(row(QStringLiteral("Axis X:"), Qt::AlignRight));
    status_readout.append(row(QStringLiteral("Axis Y1:"), Qt::AlignRight));
    slave_status = row(QStringLiteral("Axis Y2:"), Qt::AlignHCenter);
    status_readout.append(row(QStringLiteral("Axis Z:"), Qt::AlignRight));
    if (m_controller->state && m_controller->state->rotary_enabled)
        status_readout.append(row(QStringLiteral("Axis A:"), Qt::AlignRight));
}

void MessageHoming::setRow(QLabel *row, const QString &text, const QString &style)
{
    if (!row)
        return;
    // QLabel::setText is not virtual, so the pointer's type decides which setText runs.
    if (auto *fitted = qobject_cast<ResizableLabel *>(row))
        fitted->setText(text);
    else
        row->setText(text);
    set_widget_style(row, style);
}

void MessageHoming::set_message(const QString &msg)
{
    // The cast holds because the constructor makes message_label with fittedLabel; another kind of
    // label put there would make it invalid.
    static_cast<ResizableLabel *>(message_label)->setText(msg);
}

void MessageHoming::set_axis_status(const AxisStatus &args)
{
    if (homeAll()) {
        // There are at most three graphs, so index 3 ends in the log, and so does each index when
        // the page shows the status form and the list is empty.
        if (args.index >= 0 && args.index < stall_graphs.size())
            stall_graphs[args.index]->setMessage(args.text, args.colour);
        else
            LOG_WARNING() << "Homing page: no graph for axis " << args.index;
    } else if (stall_graph) {
        stall_graph->setMessage(args.text, args.colour);
    }
}

void MessageHoming::set_action(int state)
{
    // In mode 2 a call closes the page whatever the state, even 0.
    if (hardware_mode == 2) {
        emit dismiss();
        return;
    }
    if (state == 0)
        return;
    // Only the look of the button changes; a click still runs action_clicked. The page stays open
    // with its last message and graphs.
    action_button->setText(QStringLiteral("CLOSE"));
    action_button->clearIcon();
    set_widget_style(action_button, QStringLiteral("JogButton"));
}

void MessageHoming::action_clicked()
{
    // The abort goes out while the page is sure to exist, since dismiss may lead to its removal.
    emit m_controller->hwEvents->abort();
    emit dismiss();
}

void MessageHoming::update_homing_axis(int axis)
{
    if (axis < 0 || axis > 3)
        return;
    // An empty homing_axis differs from any number, so the first report counts as a change.
    // Repeats of the same axis skip the graph calls.
    if (homing_axis != axis) {
        homing_axis = axis;
        if (hardware_mode == 1) {
            if (homeAll()) {
                // A has no graph: the graph that was drawing goes on drawing.
                if (axis < 3) {
                    // One graph draws at a time: a report of axis 2 leaves only the Z graph
                    // active. Y is the dual axis, matching the Y1 and Y2 rows of the status form.
                    for (int i = 0; i < stall_graphs.size(); ++i)
                        stall_graphs[i]->active = i == axis;
                    stall_graphs[axis]->setDualAxis(axis == 1);
                    stall_graphs[axis]->switchAxis(axis);
                }
            } else if (stall_graph) {
                // The single graph follows the reported axis, even if that is not target_axis.
                stall_graph->setDualAxis(axis == 1);
                stall_graph->switchAxis(axis);
            }
        }
    }
    // An axis already flagged as home keeps its finished row; without this a repeated report would
    // set it back to MOVING TO HOME.
    if (homing_state[size_t(axis)])
        return;
    if (homeAll() && hardware_mode == 2) {
        // Without a rotary axis there are three rows, so axis 3 finds none and is passed over.
        if (axis < status_readout.size())
            setRow(status_readout[axis], QStringLiteral("MOVING TO HOME"), QStringLiteral("HomingStatusRed"));
        if (axis == 1)
            setRow(slave_status, QStringLiteral("MOVING TO HOME"), QStringLiteral("HomingStatusRed"));
    }
}

void MessageHoming::update_home_state(const AxisFlags &flags)
{
    homing_state = flags;
    if (hardware_mode != 2)
        return;
    const QString done = QStringLiteral("END STOP DETECTED");
    const QString green = QStringLiteral("HomingStatusGreen");
    if (homeAll()) {
        for (int i = 0; i < status_readout.size(); ++i) {
            // A cleared flag does not reset its row; that takes a new report in
            // update_homing_axis. With the flags false, true, true, false, the rows Y1, Y2 and Z
            // go green and X stays as it is.
            if (!flags[size_t(i)])
                continue;
            setRow(status_readout[i], done, green);
            if (i == 1)
                setRow(slave_status, done, green);
        }
    } else {
        // Z gives 2, for example; a letter outside XYZA gives -1 and changes nothing.
        const int axis = int(kAxisLetters.indexOf(target_axis));
        if (axis >= 0 && flags[size_t(axis)])
            setRow(status_label, done, green);
    }
}
