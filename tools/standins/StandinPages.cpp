/*
 * Builds plain widgets and objects that answer the shell's calls by writing them down. A page's
 * slot turns its call into text such as set_action(3) and passes it to that class's record(),
 * which adds it to the page's own list and, with the page's name in front, to the journal shared
 * by the whole process. The stream panel and the homing run write to the journal themselves. The
 * makers at the end return new objects, owned by the Qt parent they are given.
 */
#include "tools/standins/StandinPages.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "ui/kit/ClickableLabel.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace standins {

// Built on the first call and handed out by reference, so a caller can clear it as well as read
// it. Nothing here empties it: lines from earlier pages stay until a caller removes them.
QStringList &journal()
{
    static QStringList entries;
    return entries;
}

// The arguments are kept raw for constructorArgs() and shown as text joined by commas. Building a
// page writes a journal line but leaves received() empty, as that holds updates only.
StandinMessagePage::StandinMessagePage(MessageTypes type, QWidget *host, const QVariantList &constructorArgs)
    : QWidget(host), m_type(type), m_constructorArgs(constructorArgs)
{
    setObjectName(QStringLiteral("Standin%1").arg(messageTypeName(type)));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(messageTypeName(type), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QStringList args;
    for (const QVariant &arg : constructorArgs)
        args << describeArgument(arg);
    auto *argsLabel = new QLabel(args.join(QStringLiteral(", ")), this);
    argsLabel->setObjectName(QStringLiteral("MessageText"));
    argsLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(argsLabel);
    m_updates = new QLabel(this);
    m_updates->setObjectName(QStringLiteral("MessageText"));
    m_updates->setAlignment(Qt::AlignCenter);
    m_updates->setWordWrap(true);
    layout->addWidget(m_updates, 1);
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    // The log exists for every type and is only hidden outside ERROR, so log(), logText() and
    // addText() have a widget to work on whatever the type.
    m_log->setVisible(type == MessageTypes::ERROR);
    layout->addWidget(m_log, 1);
    auto *close = new QPushButton(QStringLiteral("Dismiss"), this);
    close->setObjectName(QStringLiteral("KeyboardButtonRed"));
    close->setMinimumHeight(60);
    // A click only emits the signal: the page neither closes itself nor records it, so taking it
    // down is up to whoever listens.
    connect(close, &QPushButton::clicked, this, &StandinMessagePage::dismiss);
    layout->addWidget(close);
    journal() << QStringLiteral("%1 built").arg(messageTypeName(type));
}

QObject *StandinMessagePage::log() const
{
    return m_log;
}

QString StandinMessagePage::logText() const
{
    return m_log->toPlainText();
}

void StandinMessagePage::record(const QString &call)
{
    m_received << call;
    // One arg() call with both values fills the markers in a single pass, so a %1 inside the
    // recorded argument stays as it is.
    journal() << QStringLiteral("%1.%2").arg(messageTypeName(m_type), call);
    m_updates->setText(m_received.join(QLatin1Char('\n')));
}

void StandinMessagePage::addText(const QString &text)
{
    // insertPlainText() writes at the cursor and replaces a selection, so the cursor goes to the
    // end first. Unlike appendPlainText() it starts no new line: "ab" then "cd" gives "abcd".
    m_log->moveCursor(QTextCursor::End);
    m_log->insertPlainText(text);
    record(QStringLiteral("addText(%1)").arg(describeArgument(text)));
}

void StandinMessagePage::check_update() { record(QStringLiteral("check_update()")); }
void StandinMessagePage::force_update(const QString &version) { record(QStringLiteral("force_update(%1)").arg(describeArgument(version))); }
void StandinMessagePage::set_action(int action) { record(QStringLiteral("set_action(%1)").arg(action)); }
void StandinMessagePage::set_action(const QString &action) { record(QStringLiteral("set_action(%1)").arg(describeArgument(action))); }
void StandinMessagePage::set_message(const QString &text) { record(QStringLiteral("set_message(%1)").arg(describeArgument(text))); }
void StandinMessagePage::set_axis_status(const AxisStatus &status) { record(QStringLiteral("set_axis_status(%1)").arg(describeArgument(QVariant::fromValue(status)))); }
void StandinMessagePage::show_card(ProbingWizardCards card) { record(QStringLiteral("show_card(%1)").arg(describeArgument(QVariant::fromValue(card)))); }
void StandinMessagePage::show_card(ManualToolChangeCards card) { record(QStringLiteral("show_card(%1)").arg(describeArgument(QVariant::fromValue(card)))); }
void StandinMessagePage::show_card(EasyAtcToolChangeCards card) { record(QStringLiteral("show_card(%1)").arg(describeArgument(QVariant::fromValue(card)))); }
void StandinMessagePage::update_msg(const QString &text) { record(QStringLiteral("update_msg(%1)").arg(describeArgument(text))); }
void StandinMessagePage::update_target(const QList<double> &target) { record(QStringLiteral("update_target(%1)").arg(describeArgument(QVariant::fromValue(target)))); }
void StandinMessagePage::update_position(const QList<double> &position) { record(QStringLiteral("update_position(%1)").arg(describeArgument(QVariant::fromValue(position)))); }
void StandinMessagePage::set_checked(int step) { record(QStringLiteral("set_checked(%1)").arg(step)); }
void StandinMessagePage::set_checked(const QString &stateId) { record(QStringLiteral("set_checked(%1)").arg(describeArgument(stateId))); }

void StandinStreamPanel::stream_openFile(int startLine, const QString &fileName)
{
    const QString call = QStringLiteral("stream_openFile(%1, %2)").arg(startLine).arg(describeArgument(fileName));
    calls << call;
    // The prefix is fixed text because the page constructor below builds a panel for RunPage only.
    // The call goes into the panel's own list, not into the page's calls().
    journal() << QStringLiteral("RunPage.stream_panel.") + call;
}

StandinApplicationPage::StandinApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *)
    : QWidget(parent), m_page(page)
{
    setObjectName(QStringLiteral("Standin%1").arg(applicationPageName(page)));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(applicationPageName(page), this);
    title->setObjectName(QStringLiteral("MessageTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // On the other pages stream_panel stays null, so code reading that property has to check it.
    if (page == ApplicationPages::RunPage)
        m_streamPanel = new StandinStreamPanel(this);
}

void StandinApplicationPage::record(const QString &call)
{
    m_calls << call;
    journal() << applicationPageName(m_page) + QLatin1Char('.') + call;
}

void StandinApplicationPage::file_uploaded() { record(QStringLiteral("file_uploaded()")); }
void StandinApplicationPage::read_diag_log() { record(QStringLiteral("read_diag_log()")); }
void StandinApplicationPage::goto_tab(int tab) { record(QStringLiteral("goto_tab(%1)").arg(tab)); }
void StandinApplicationPage::leaveSetings() { record(QStringLiteral("leaveSetings()")); }
void StandinApplicationPage::shutdown() { record(QStringLiteral("shutdown()")); }

StandinHomingRun::StandinHomingRun(QObject *parent) : QObject(parent) {}

// Emits nothing, so the run stays pending until succeed() or fail() is called. A second start
// overwrites startedWith, while the journal keeps both.
void StandinHomingRun::start(const QString &target)
{
    startedWith = target;
    journal() << QStringLiteral("homing.start(%1)").arg(target);
}

StandinRemoteDialog::StandinRemoteDialog(QWidget *parent) : QDialog(parent)
{
    // Closing deletes the dialog, so a plain pointer kept to it dangles afterwards; a QPointer
    // turns null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Remote Access"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Remote access"), this));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close);
}

QWidget *makeBrandingView(QWidget *parent, int height)
{
    auto *logo = new QLabel(QStringLiteral("KORVEL"), parent);
    logo->setFixedHeight(height);
    logo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    logo->setAlignment(Qt::AlignCenter);
    return logo;
}

QWidget *makeVersionWidget(QWidget *parent, ControllerModel *controller)
{
    // Like the badge it stands for, five presses raise developer mode.
    auto *label = new ClickableLabel(parent, QStringLiteral("Version " QMX_VERSION));
    if (controller && controller->hwEvents)
        QObject::connect(label, &ClickableLabel::dev_mode, controller->hwEvents, &HardwareEvents::activate_dev_mode);
    return label;
}

QWidget *applicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller)
{
    return new StandinApplicationPage(page, parent, controller);
}

QWidget *messagePage(MessageTypes type, QWidget *host, ControllerModel *, const QVariantList &args)
{
    return new StandinMessagePage(type, host, args);
}

// Each call makes a new run owned by the controller. The returned function holds a bare pointer to
// it, so it must not be called once the controller, and with it the run, is gone.
PageFactory::HomingRun homingRun(ControllerModel *controller)
{
    auto *run = new StandinHomingRun(controller);
    return {run, [run](const QString &target) { run->start(target); }};
}

} // namespace standins
