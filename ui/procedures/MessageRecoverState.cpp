/*
 * Builds a progress page with one unticked mark and caption per restore step, beside or above a
 * message line and a machine read-out, depending on screen orientation. The page takes no restore
 * step itself: outside calls reach set_checked, which ticks a row, and update_msg, which replaces
 * the message text. The position of a text in step_texts is the step number used by the mark list
 * and the ticked flags, so the three must stay in the same order. The abort button only raises the
 * shared hardware abort event.
 */
#include "ui/procedures/MessageRecoverState.h"

#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "ui/home/StatusMini.h"
#include "ui/procedures/ProcedurePageGuard.h"
#include "ui/kit/StopControls.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPixmap check(bool ticked)
{
    return QPixmap(resource_path(ticked ? QStringLiteral("res/checked.png") : QStringLiteral("res/check_empty.png")))
        .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// Order matters here: a caption's index is the number passed to set_checked, so set_checked(3)
// ticks "Retract Z". Inserting or moving a text shifts the number of each step after it.
const QStringList &MessageRecoverState::step_texts()
{
    static const QStringList texts{"Distance Mode", "Restore Plane", "Motion Mode", "Retract Z", "Move to Position",
                                   "Restore Spindle", "Lower Z", "Restore Units", "Restore Feed"};
    return texts;
}

MessageRecoverState::MessageRecoverState(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_controller(controller)
    , m_guard(new ProcedurePageGuard(this, controller, MessageTypes::RECOVER_STATE))
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;

    m_checklist = new QGroupBox(QStringLiteral("Progress"), this);
    m_checklist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *form = new QFormLayout(m_checklist);
    form->setContentsMargins(30, 10, 30, 10);
    // Each pass appends one label and one false flag, which keeps check_labels and m_ticked the
    // same length; set_checked tests only the first list's size before indexing both.
    for (const QString &text : step_texts()) {
        auto *mark = new QLabel(m_checklist);
        mark->setObjectName(QStringLiteral("MessageText"));
        mark->setPixmap(check(false));
        auto *row = new QLabel(text, m_checklist);
        row->setObjectName(QStringLiteral("MessageText"));
        form->addRow(mark, row);
        check_labels << mark;
        m_ticked << false;
    }

    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    m_message = new QLabel(QStringLiteral("Ready"), m_content);
    m_message->setObjectName(QStringLiteral("MessageText"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_readout = new StatusMini(m_content, controller, true, true, true, true);
    content->addWidget(m_message);
    content->addSpacing(50);
    content->addWidget(m_readout, 0, Qt::AlignHCenter);
    content->addStretch();

    QLayout *body;
    if (portrait) {
        auto *v = new QVBoxLayout;
        v->addWidget(m_checklist);
        v->addSpacing(40);
        v->addWidget(m_content);
        body = v;
    } else {
        auto *h = new QHBoxLayout;
        h->addStretch(1);
        h->addWidget(m_checklist, 3);
        h->addStretch(1);
        h->addWidget(m_content, 5);
        h->addStretch(1);
        body = h;
    }

    const int icon = portrait ? 160 : 80;
    m_abort = new QPushButton(QIcon(resource_path(QStringLiteral("res/abort.svg"))), QStringLiteral("ABORT"), this);
    m_abort->setObjectName(QStringLiteral("KeyboardButtonRed"));
    StopControls::mark(m_abort);
    m_abort->setIconSize(QSize(icon, icon));
    connect(m_abort, &QPushButton::clicked, this, &MessageRecoverState::handle_abort);

    auto *title = new QLabel(QStringLiteral("RESTORING MACHINE STATE"), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title);
    layout->addLayout(body, 10);
    layout->addSpacing(20);
    layout->addWidget(m_abort);
    layout->addStretch();
}

// Ticks are one-way: a number outside the list or a step already ticked is ignored, so repeated
// calls do not reload the picture, and no call clears a mark.
void MessageRecoverState::set_checked(int step_num)
{
    if (step_num < 0 || step_num >= check_labels.size() || m_ticked[step_num])
        return;
    m_ticked[step_num] = true;
    check_labels[step_num]->setPixmap(check(true));
}

void MessageRecoverState::update_msg(const QString &msg) { m_message->setText(msg); }

// The page neither hides nor emits dismiss here, so it stays up after the click until something
// else closes it.
void MessageRecoverState::handle_abort() { emit m_controller->hwEvents->abort(); }
