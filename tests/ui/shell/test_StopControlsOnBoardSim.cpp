// While a job runs on qmx-board-sim, every page and overlay the program raises by itself or
// at a request (the refusal and held-back notices, each message type, procedure pages, the
// update and error-log pages) leaves PAUSE, CANCEL and ABORT on view, enabled and under the
// finger, in both orientations: the widget at each one's centre is the button, no notice
// lies over it, and a tap there (a real mouse press on the window) reaches the board as a
// feed hold or an abort. Each orientation runs in a child process on Qt's offscreen
// platform with that screen, since the screens of a process are fixed when its
// application object is made.
#include "ui/job/RunSimRig.h"

#include "core/ControllerModel.h"
#include "core/state/MachineGate.h"
#include "core/store/StoreErrors.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/StopControls.h"
#include "ui/kit/SvgButton.h"
#include "ui/settings/Settings_IO.h"
#include "ui/shell/GateNotice.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/StopBar.h"
#include "ui/shell/Toolbar.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

using namespace runtest;

namespace {

const char *const kChildFlag = "QMX_STOPS_CHILD";

constexpr int kMoves = 30000;

class StopChild : public RunSimRig {
public:
    using RunSimRig::bench;
    using RunSimRig::window;

    // As the parts ask: through the controller model's request.
    void show(MessageTypes type, const QVariant &args = QVariant()) { bench.ctl()->display_message(type, args); }

protected:
    int moves() const override { return kMoves; }

    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            GTEST_SKIP() << "run by StopControls";
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        window->show_mainwindow();
        const QRect screen = window->screen()->availableGeometry();
        ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->width() >= screen.width() - 8; }));
        portrait = window->toolbar != nullptr;
        ASSERT_EQ(portrait, screen.height() > screen.width());
        navAbort = portrait ? static_cast<QAbstractButton *>(window->toolbar->abortButton())
                            : static_cast<QAbstractButton *>(window->sidebar->button(QStringLiteral("ABORT")));
        ASSERT_TRUE(navAbort && window->notice && window->stopBar);
    }

    bool covered() const { return window->topStack->currentIndex() == 1; }

    // The stop controls the operator sees now: the run page's and the bar's, or, with a
    // message page over the window, the ones beneath it.
    QList<std::pair<const char *, QAbstractButton *>> stops() const
    {
        if (covered())
            return {{"PAUSE", window->stopBar->pauseButton()},
                    {"CANCEL", window->stopBar->cancelButton()},
                    {"ABORT", window->stopBar->abortButton()}};
        return {{"PAUSE", panel->stream_hold_button}, {"CANCEL", panel->stream_stop_button}, {"ABORT", navAbort}};
    }

    QAbstractButton *stop(const char *name) const
    {
        for (const auto &[n, b] : stops())
            if (qstrcmp(n, name) == 0)
                return b;
        return nullptr;
    }

    static QString label(const QAbstractButton *b)
    {
        if (auto *svg = qobject_cast<const SvgButton *>(b))
            return svg->text();
        return b->text();
    }

    // All three on view; `enabled` those the job's state enables (a running job is
    // paused before it is cancelled, so CANCEL is enabled once it is held).
    void expectStopsOnView(const QStringList &enabled)
    {
        const QRect area = window->rect();
        for (const auto &[name, b] : stops()) {
            SCOPED_TRACE(name);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(label(b), QString::fromLatin1(name));
            EXPECT_TRUE(b->isVisible());
            if (enabled.contains(QLatin1String(name))) {
                EXPECT_TRUE(b->isEnabled());
            }
            const QRect r(b->mapTo(window.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(area.contains(r)) << "off the window";
            const QPoint centre = r.center();
            QWidget *at = window->childAt(centre);
            EXPECT_TRUE(at == b || b->isAncestorOf(at))
                << "under the finger: " << (at ? at->metaObject()->className() : "nothing");
            if (window->notice->isVisible()) {
                EXPECT_FALSE(window->notice->geometry().intersects(r)) << "the notice lies over it";
            }
        }
    }

    // A finger on the window at `b`'s centre.
    void tap(QAbstractButton *b)
    {
        const QPoint centre = b->mapTo(window.get(), b->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    // Taps PAUSE where it shows until the board holds (a tap that meets a starved planner
    // keeps the job paused without a hold: START runs it on for another try).
    bool tapPauseUntilHeld()
    {
        // A loaded machine leaves the board mostly starved, where a hold holds nothing: the
        // board's planner stops emptying while PAUSE is tapped.
        if (!bench.sim.control("drain-ms 0"))
            return false;
        const auto draining = qScopeGuard([&] { bench.sim.control(QByteArray("drain-ms ") + kDrainMs); });
        if (!bench.statusAfterNow())
            return false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!waitFor([&] { return panel->mach_state == MachState::CYCLE && stop("PAUSE")->isEnabled(); }))
                return false;
            const int holds = eventCount("hold");
            tap(stop("PAUSE"));
            if (!bench.received())
                return false;
            if (eventCount("hold") > holds)
                return waitFor([&] { return panel->mach_state == MachState::HOLD; });
            if (!resume())
                return false;
        }
        return false;
    }

    // START (the run page's, under whatever covers it) runs the paused job on.
    bool resume()
    {
        if (!waitFor([&] { return panel->stream_start_button->isEnabled(); }))
            return false;
        const int starts = eventCount("cycle_start");
        panel->stream_start_button->click();
        return waitFor([&] { return eventCount("cycle_start") > starts && panel->mach_state == MachState::CYCLE; });
    }

    // The notice on view lies over no figure the operator reads (a text, a bar, a list of
    // lines) and no control that takes a press; a tap on it closes it and reaches what lies
    // beneath.
    void expectNoticeClear()
    {
        GateNotice *notice = window->notice;
        ASSERT_TRUE(notice->isVisible());
        const QRect at = notice->geometry();
        QStringList under;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w == notice || !w->isVisible() || w->window() != window.get())
                continue;
            const auto *text = qobject_cast<QLabel *>(w);
            const bool figure = (text && !text->text().trimmed().isEmpty()) || qobject_cast<QProgressBar *>(w) ||
                                qobject_cast<QAbstractItemView *>(w);
            const auto *button = qobject_cast<QAbstractButton *>(w);
            if (!figure && !(button && button->isEnabled()))
                continue;
            QRect seen(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            for (const QWidget *p = w->parentWidget(); p && p != window.get(); p = p->parentWidget())
                seen &= QRect(p->mapTo(window.get(), QPoint(0, 0)), p->size());
            const QWidget *top = window->childAt(seen.center());
            if (seen.isEmpty() || (top != w && !w->isAncestorOf(top)))
                continue;
            if (seen.intersects(at))
                under << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                                         text ? text->text() : button ? button->text() : QString());
        }
        EXPECT_TRUE(under.isEmpty()) << "the notice lies over " << under.join(QStringLiteral(", ")).toStdString();

        QWidget *beneath = window->childAt(at.center());
        ASSERT_NE(beneath, nullptr);
        PressSeen seen;
        beneath->installEventFilter(&seen);
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at.center());
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at.center());
        EXPECT_FALSE(notice->isVisible());
        EXPECT_TRUE(seen.pressed) << "the press did not reach " << beneath->metaObject()->className();
    }

    bool portrait = false;
    QAbstractButton *navAbort = nullptr;

private:
    struct PressSeen : QObject {
        bool pressed = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                pressed = true;
            return false;
        }
    };
};

struct Raised {
    const char *name;
    std::function<void(StopChild &)> raise;
    // The page shown once raised (none: the run page stays).
    std::optional<MessageTypes> page;
    bool notice;
};

void storeFails(const QString &store)
{
    StoreErrors::instance().failed(store, QStringLiteral("the job recovery record"),
                                   QStringLiteral("No space left on device"));
}

TEST_F(StopChild, EveryPageAndNoticeLeavesTheStopControlsToTheFinger)
{
    // A box that would wait for an operator is closed.
    Answers answers;
    Settings_IO *io = window->findChild<Settings_IO *>();
    ASSERT_NE(io, nullptr);
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE; }));

    // A refusal on the run page and on the home page leaves the figures and controls of
    // each to the operator.
    for (const ApplicationPages page : {ApplicationPages::RunPage, ApplicationPages::MainPage}) {
        SCOPED_TRACE(page == ApplicationPages::RunPage ? "run page" : "home page");
        window->change_page_handler(NavigationRequest{page, std::nullopt});
        window->notice->hide();
        window->statusBarWidget->unitsButton()->click();
        ASSERT_TRUE(waitFor([&] { return window->notice->isVisible(); }));
        expectNoticeClear();
    }
    window->change_page_handler(NavigationRequest{ApplicationPages::RunPage, std::nullopt});

    const QString noSpace = StoreErrors::text(QStringLiteral("recovery-a"), QStringLiteral("the job recovery record"),
                                              QStringLiteral("No space left on device"));
    const Raised rows[] = {
        {"refusal notice", [](StopChild &t) { t.window->statusBarWidget->unitsButton()->click(); }, std::nullopt, true},
        {"held-back notice", [io](StopChild &) { QTest::mouseClick(io->invert_buttons[2], Qt::LeftButton); }, std::nullopt, true},
        {"update page", [](StopChild &t) { t.show(MessageTypes::UPDATE); }, std::nullopt, true},
        {"store error", [](StopChild &) { storeFails(QStringLiteral("recovery-a")); }, std::nullopt, true},
        {"error log page",
         [](StopChild &t) {
             t.show(MessageTypes::ERROR);
             t.bench.ctl()->error_log(QStringLiteral("Error 20: Unsupported command\n"));
         },
         std::nullopt, true},
        {"motor error page",
         [](StopChild &t) {
             t.show(MessageTypes::MOTOR_ERROR, QVariantList{QVariant::fromValue(QList<bool>{true, false, false, false, false})});
         },
         MessageTypes::MOTOR_ERROR, false},
        {"first-run wizard", [](StopChild &t) { t.show(MessageTypes::WELCOME_WIZARD); }, std::nullopt, false},
        {"link lost page", [](StopChild &t) { t.show(MessageTypes::DISCONNECT); }, MessageTypes::DISCONNECT, false},
        {"homing page", [](StopChild &t) { t.show(MessageTypes::HOMING, QVariantList{QStringLiteral("all"), 1}); },
         MessageTypes::HOMING, false},
        {"probing page", [](StopChild &t) { t.show(MessageTypes::PROBING, QVariantList{false, false}); },
         MessageTypes::PROBING, false},
        {"tool setter page", [](StopChild &t) { t.show(MessageTypes::TOOL_SET_WIZARD); }, MessageTypes::TOOL_SET_WIZARD, false},
        {"changer set-up page", [](StopChild &t) { t.show(MessageTypes::RAPIDCHANGE_ATC_WIZARD, QVariantList{1}); },
         MessageTypes::RAPIDCHANGE_ATC_WIZARD, false},
        {"changer tool change page",
         [](StopChild &t) { t.show(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{QStringLiteral("Ready")}); },
         MessageTypes::EASY_ATC_TOOL_CHANGE, false},
        {"warm-up page", [](StopChild &t) { t.show(MessageTypes::SPINDLE_WARMUP); }, MessageTypes::SPINDLE_WARMUP, false},
        {"restore page", [](StopChild &t) { t.show(MessageTypes::RECOVER_STATE, QVariantList{QStringLiteral("Ready")}); },
         MessageTypes::RECOVER_STATE, false},
        {"tool change page", [](StopChild &t) { t.show(MessageTypes::MANUAL_TOOL_CHANGE); }, MessageTypes::MANUAL_TOOL_CHANGE,
         false},
        // A store error during a tool change neither ends its page nor covers the stops.
        {"store error over the tool change page", [](StopChild &) { storeFails(QStringLiteral("recovery-b")); },
         MessageTypes::MANUAL_TOOL_CHANGE, true},
    };

    for (const Raised &row : rows) {
        SCOPED_TRACE(row.name);
        // A starved board runs on by itself once the next lines are in; only a held one needs START.
        ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE || panel->stream_start_button->isEnabled(); }));
        if (panel->mach_state != MachState::CYCLE) {
            ASSERT_TRUE(resume());
        }
        window->notice->hide();
        row.raise(*this);
        if (row.notice) {
            ASSERT_TRUE(waitFor([&] { return window->notice->isVisible(); }));
        }
        if (row.page) {
            ASSERT_TRUE(waitFor([&] { return covered() && window->stopBar->abortButton()->isVisible(); }));
            EXPECT_EQ(window->messageView->current_message, row.page);
            // The page's own stop lies on view too, not scrolled out of its frame, once the
            // page is laid out (a loaded machine lays it out a few events later).
            auto *frame = window->findChild<QScrollArea *>(QStringLiteral("PageFrame"));
            QStringList outOfView;
            const auto ownStopsOnView = [&] {
                outOfView.clear();
                const QRect view(frame->viewport()->mapTo(window.get(), QPoint(0, 0)), frame->viewport()->size());
                for (QAbstractButton *own : window->messageView->findChildren<QAbstractButton *>()) {
                    if (own->isVisible() && StopControls::within(own) &&
                        !view.contains(QRect(own->mapTo(window.get(), QPoint(0, 0)), own->size())))
                        outOfView << label(own);
                }
                return outOfView.isEmpty();
            };
            EXPECT_TRUE(waitFor(ownStopsOnView))
                << "the page's own " << outOfView.join(QStringLiteral(", ")).toStdString() << " out of view";
        } else {
            EXPECT_FALSE(covered());
            EXPECT_FALSE(window->messageView->current_message.has_value());
        }
        if (QString::fromLatin1(row.name) == QLatin1String("store error")) {
            EXPECT_EQ(window->notice->text(), noSpace.trimmed());
        }
        expectStopsOnView({"PAUSE", "ABORT"});
        ASSERT_TRUE(tapPauseUntilHeld());
        expectStopsOnView({"CANCEL", "ABORT"});
        if (row.page && *row.page != MessageTypes::MANUAL_TOOL_CHANGE)
            bench.ctl()->dismiss_message();
    }

    // Last, with the tool change page up and the job held: CANCEL on one panel, ABORT on
    // the other, each reaching the board as an abort.
    ASSERT_TRUE(covered());
    const qsizetype from = receivedCount();
    tap(stop(portrait ? "CANCEL" : "ABORT"));
    ASSERT_TRUE(bench.received());
    EXPECT_TRUE(commandsFromSimLog(bench.sim.logPath()).mid(from).contains(QStringLiteral("requestAbort")));
    ASSERT_TRUE(waitFor([&] { return !bench.state()->job_streaming && bench.ctl()->gate->free(); }));

    // At rest, with the tool change page closed, what waited is shown: the most urgent.
    EXPECT_EQ(window->messageView->current_message, MessageTypes::MANUAL_TOOL_CHANGE);
    bench.ctl()->dismiss_message();
    ASSERT_TRUE(waitFor([&] { return window->messageView->current_message == MessageTypes::ERROR; }));
    EXPECT_TRUE(window->messageView->error_log.contains(QStringLiteral("Error 20: Unsupported command\n")));
    EXPECT_TRUE(window->messageView->error_log.contains(noSpace));
    EXPECT_FALSE(window->stopBar->abortButton()->isVisible()) << "at rest the page has the whole window";
}

// The parent: one child per panel.
class StopControls : public ::testing::TestWithParam<const char *> {};

TEST_P(StopControls, StayUnderTheFinger)
{
    if (qEnvironmentVariableIsSet(kChildFlag))
        GTEST_SKIP() << "the child runs the table";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"screens": [{"name": "panel", "x": 0, "y": 0, )") + GetParam() + "}]}");
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StopChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // A guard against a hang, sized for a loaded machine under the sanitizers.
    ASSERT_TRUE(child.waitForFinished(800000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Panels, StopControls,
                         ::testing::Values(R"("width": 800, "height": 1280)", R"("width": 1280, "height": 800)"),
                         [](const auto &info) { return std::string(info.index == 0 ? "Portrait" : "Landscape"); });

} // namespace
