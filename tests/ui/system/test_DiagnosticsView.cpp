// The diagnostics page fed by the event bus as the board would feed it, its log tab kept in
// step with the application log, and the time-zone detection against stub tools.
#include "ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "ui/home/HomeBench.h"

#include "core/AppLog.h"
#include "core/link/CommPort.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/system/DiagnosticsView.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using hometest::Answers;

namespace {

// Drives the diagnostics page in two ways: by calling its setters directly, and by emitting the
// controller's signals and then turning the event loop so that queued deliveries arrive. Expected
// values are mostly written as a Readout, which pairs a label's text with its object name, so one
// comparison checks both the value and its OK or warning style. The fixture opens a log in a
// temporary directory and builds one page per test. The time-zone tests build a second page once
// their stub tools are in place, because a page asks for the current zone as soon as it exists.
struct Readout {
    QString text;
    QString style;
    bool operator==(const Readout &) const = default;
};

Readout of(const QLabel *label) { return {label->text(), label->objectName()}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Readout's namespace. A
// failed comparison then prints "24.00V / HardwareOK" instead of raw bytes.
void PrintTo(const Readout &r, std::ostream *os) { *os << r.text.toStdString() << " / " << r.style.toStdString(); }

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is opened before the page is built, in the test's own directory. A fatal failure
        // here skips the test body.
        ASSERT_TRUE(AppLog::instance()->setup_logging(logDir.filePath("app.log")));
        view = std::make_unique<DiagnosticsView>(nullptr, bench.ctl(), true);
    }
    // What the bus delivers, as it delivers it: queued from the event thread.
    template <typename Emit>
    void fromBoard(Emit emitIt)
    {
        emitIt(bench.bus());
        // Without this turn of the loop a queued delivery would still be waiting when the
        // expectations after the call run.
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order: the page goes first, then the bench whose controller
    // it uses, then the directory holding the log. Keep the page last.
    QTemporaryDir logDir;
    hometest::Bench bench;
    std::unique_ptr<DiagnosticsView> view;
};

TEST_F(Diagnostics, ThresholdsOfEveryReadout)
{
    // Before any report, a voltage of zero already warns, no packet loss is fine, and the CPU
    // temperature is a question mark with a warning.
    EXPECT_EQ(of(view->main_power), (Readout{"0.00V", "HardwareWarning"}));
    EXPECT_EQ(of(view->packet_loss), (Readout{"0%", "HardwareOK"}));
    EXPECT_EQ(of(view->cpu_temperature), (Readout{"?°C", "HardwareWarning"}));

    // The two rows sit on either side of the limits, which count as good themselves: 24.0 and 4.9
    // are OK, 23.99 and 4.89 warn.
    struct VoltCase {
        double main, usb;
        Readout mainShown, usbShown;
    } volts[] = {
        {24.0, 4.9, {"24.00V", "HardwareOK"}, {"4.90V", "HardwareOK"}},
        {23.99, 4.89, {"23.99V", "HardwareWarning"}, {"4.89V", "HardwareWarning"}},
    };
    for (const VoltCase &c : volts) {
        view->set_voltages({c.main, c.usb});
        EXPECT_EQ(of(view->main_power), c.mainShown);
        EXPECT_EQ(of(view->usb_voltage), c.usbShown);
    }
    // Here the limit itself is already bad: 49 is OK and 50 warns.
    for (auto [loss, style] : {std::pair{49, "HardwareOK"}, std::pair{50, "HardwareWarning"}}) {
        view->update_packet_loss(loss);
        EXPECT_EQ(of(view->packet_loss), (Readout{QString::number(loss) + "%", style}));
    }
    // 80.0 warns while 79.9 does not. Zero is a real reading and OK, unlike the unknown value
    // shown at the start.
    for (auto [deg, shown, style] : {std::tuple{79.9, "79.9°C", "HardwareOK"}, std::tuple{80.0, "80.0°C", "HardwareWarning"},
                                     std::tuple{0.0, "0.0°C", "HardwareOK"}}) {
        view->update_cpu_temperature(deg);
        EXPECT_EQ(of(view->cpu_temperature), (Readout{shown, style}));
    }

    // Temperatures mean nothing before the board is known.
    view->set_temperatures({30, 30, 30, 30, 30});
    EXPECT_EQ(view->driver_temperatures[0]->text(), "?°C");
    view->update_hardware_type(1);
    // Both ends of the driver range are tried: 5 and 65 warn, 6 and 64 are OK, and a negative
    // value is shown with its sign and warns.
    view->set_temperatures({5, 6, 64, 65, -3});
    EXPECT_EQ(of(view->driver_temperatures[0]), (Readout{"5°C", "HardwareWarning"}));
    EXPECT_EQ(of(view->driver_temperatures[1]), (Readout{"6°C", "HardwareOK"}));
    EXPECT_EQ(of(view->driver_temperatures[2]), (Readout{"64°C", "HardwareOK"}));
    EXPECT_EQ(of(view->driver_temperatures[3]), (Readout{"65°C", "HardwareWarning"}));
    EXPECT_EQ(of(view->driver_temperatures[4]), (Readout{"-3°C", "HardwareWarning"}));

    // The braces clear every flag, so input 3 stays OPEN while input 2, the one set, reads CLOSED.
    InputFlags in{};
    in[2] = true;
    view->update_inputs(in);
    EXPECT_EQ(of(view->inputs[2]), (Readout{"CLOSED", "HardwareOK"}));
    EXPECT_EQ(of(view->inputs[3]), (Readout{"OPEN", "HardwareWarning"}));
    view->update_probe_state(1);
    EXPECT_EQ(of(view->probe), (Readout{"CLOSED", "HardwareOK"}));
}

TEST_F(Diagnostics, BoardModelChoosesItsGroupsAndLimitSwitches)
{
    // Until a model is announced both groups are shown; each announcement below then hides what
    // does not belong to that model.
    EXPECT_FALSE(view->qmx1_group->isHidden());
    EXPECT_FALSE(view->qmx2_limit_group->isHidden());
    // Reports through the real signals: the search announces the model on the port.
    emit bench.ctl()->comm->hardware_type(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->qmx1_group->isHidden());
    EXPECT_TRUE(view->qmx2_temperature_group->isHidden());
    EXPECT_TRUE(view->qmx2_limit_group->isHidden());
    // 0x10 is bit 4, the bit that closes label 4 on the second model below. Here the report must
    // leave that label at OPEN.
    fromBoard([](HardwareEvents *bus) { emit bus->limit_switches(0x10); });
    EXPECT_EQ(view->limit_switch_labels[4]->text(), "OPEN") << "a QMX-1 has none";

    emit bench.ctl()->comm->hardware_type(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->qmx1_group->isHidden());
    EXPECT_FALSE(view->qmx2_limit_group->isHidden());
    // Bit n belongs to label n: 0x10 closes label 4, and with bits 0 to 3 clear the first four
    // labels stay OPEN.
    fromBoard([](HardwareEvents *bus) { emit bus->limit_switches(0x10 | 0x20); });
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(of(view->limit_switch_labels[i]), (Readout{"OPEN", "HardwareWarning"})) << i;
    EXPECT_EQ(of(view->limit_switch_labels[4]), (Readout{"CLOSED", "HardwareOK"}));
    // On this model the first of the five values is the board's temperature. The 99s would show up
    // in the label if another position were read.
    fromBoard([](HardwareEvents *bus) { emit bus->temperature(Temperatures{40, 99, 99, 99, 99}); });
    EXPECT_EQ(of(view->board_temperature), (Readout{"40°C", "HardwareOK"}));
    fromBoard([](HardwareEvents *bus) { emit bus->voltage(DoublePair{24.0, 5.0}); });
    EXPECT_EQ(of(view->main_power), (Readout{"24.00V", "HardwareOK"}));
    fromBoard([](HardwareEvents *bus) { emit bus->current_time(QStringLiteral("2026-12-14 20:00:00")); });
    EXPECT_EQ(view->time_label->text(), "2026-12-14 20:00:00");
}

TEST_F(Diagnostics, LogTabFollowsTheLogInBunches)
{
    view->goto_tab(DiagnosticsView::kLogTab);
    view->watermark({3, 120});
    EXPECT_TRUE(view->log_view->toPlainText().contains("Task: 3\tWM: 120"));
    view->update_serial_num(QStringLiteral("QMX-00042"));
    EXPECT_TRUE(view->log_view->toPlainText().contains("Device serial number: QMX-00042"));
    // A condition that stays false makes waitUntil use up its whole time. Two log delays let any
    // re-read caused by the lines above finish before the count is taken.
    boardsim::waitUntil([] { return false; }, 2 * DiagnosticsView::kLogDelayMs);

    // Fifty records from another thread within 100 ms: one re-read, a little later.
    const int before = view->log_reads;
    QThread *writer = QThread::create([] {
        for (int i = 0; i < 50; ++i)
            LOG_DEBUG() << QStringLiteral("burst record %1").arg(i);
    });
    writer->start();
    // The test thread blocks here, so all fifty records are written before it can handle any
    // notice of them.
    writer->wait();
    delete writer;
    ASSERT_TRUE(boardsim::waitUntil([&] { return view->log_reads > before; }, 60000));
    // The first re-read has been seen; three more delays give a second one the time to come, so
    // the exact count below means something.
    boardsim::waitUntil([] { return false; }, 3 * DiagnosticsView::kLogDelayMs);
    EXPECT_EQ(view->log_reads, before + 1);
    // Record 49 is the last of the burst, so the single re-read took place after the whole burst
    // and lost nothing.
    EXPECT_TRUE(view->log_view->toPlainText().contains("burst record 49"));

    // With another tab current a burst reads nothing.
    view->goto_tab(0);
    // Taken after the tab switch, so a read made by switching would not be blamed on the burst.
    const int hidden = view->log_reads;
    for (int i = 0; i < 50; ++i)
        LOG_DEBUG() << QStringLiteral("unseen %1").arg(i);
    boardsim::waitUntil([] { return false; }, 3 * DiagnosticsView::kLogDelayMs);
    EXPECT_EQ(view->log_reads, hidden);
    // Coming back to the tab reads it.
    view->goto_tab(DiagnosticsView::kLogTab);
    // There is no wait before this check: goto_tab itself has to read the log before it returns.
    EXPECT_TRUE(view->log_view->toPlainText().contains("unseen 49"));

    view->log_path = logDir.filePath("missing.log");
    view->read_diag_log();
    EXPECT_EQ(view->log_view->toPlainText(), "Log not found.");
}

TEST_F(Diagnostics, TimeZoneDetectionSetsOnlyAZoneTheSystemKnows)
{
    // The stubs must stand before the page is built, since the page runs timedatectl by itself to
    // fill its label. The fixture's own page was built without them and is not used here.
    toolstubs::ToolStubs stubs;
    stubs.set("timedatectl-show.out", "Etc/UTC\n");
    stubs.set("timedatectl-list-timezones.out", "Europe/Berlin\nEtc/UTC\nAmerica/New_York\n");
    auto panel = std::make_unique<DiagnosticsView>(nullptr, bench.ctl(), true);
    ASSERT_TRUE(boardsim::waitUntil([&] { return panel->timezone_label->text() == "Etc/UTC"; }, 60000));
    // value(0) gives an empty string when no call was recorded, so the test fails with a message
    // instead of running off the list.
    EXPECT_EQ(stubs.lines("timedatectl").value(0), "show --va -p Timezone");

    // rc is the exit code of the curl stub and setRc that of set-timezone. An unlisted zone, an
    // answer that looks like an option, and a good zone with a failing exit code must all stop
    // before timedatectl is asked to set anything.
    struct Case {
        QByteArray answer;
        int rc;
        int setRc;
        bool asks; // the zone goes on to timedatectl
    } cases[] = {{"Not/AZone\n", 0, 0, false},
                 {"-h\n", 0, 0, false},
                 {"Europe/Berlin\n", 22, 0, false},
                 {"Europe/Berlin\n", 0, 1, true}, // timedatectl refuses: no success is claimed
                 {"Europe/Berlin\n", 0, 0, true}};
    // One page serves all the rows, so order matters: the row that succeeds comes last, because
    // the others expect the label to be still at "Etc/UTC".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString() + std::to_string(c.rc) + std::to_string(c.setRc));
        stubs.clearCalls();
        stubs.set("curl.out", c.answer);
        stubs.set("curl.rc", QByteArray::number(c.rc));
        stubs.set("timedatectl-set-timezone.rc", QByteArray::number(c.setRc));
        const bool set = c.asks && c.setRc == 0;
        // Only a zone that was really set may open a box, so the other rows get no prepared answer
        // and must leave the seen list empty.
        Answers answers(set ? QList<Answers::Action>{hometest::ok()} : QList<Answers::Action>{});
        panel->detect_button->click();
        // The button is disabled during a detection, so its return marks the end of the whole run,
        // whichever way it went.
        ASSERT_TRUE(boardsim::waitUntil([&] { return panel->detect_button->isEnabled(); }, 60000));
        const QStringList curl = stubs.lines("curl");
        ASSERT_EQ(curl.size(), 1);
        EXPECT_EQ(curl[0], "-s --fail --max-time 10 --proto =https https://ipapi.co/timezone");
        const QStringList sudo = stubs.lines("sudo");
        // With -n sudo fails rather than asking for a password, which nobody could type into this
        // page.
        EXPECT_EQ(sudo, c.asks ? QStringList{"-n timedatectl set-timezone Europe/Berlin"} : QStringList{});
        if (set) {
            EXPECT_EQ(panel->timezone_label->text(), "Europe/Berlin");
            EXPECT_EQ(answers.seen, QStringList{"Time Change|Timezone detect successful. Restart software for changes "
                                                "to take effect."});
        } else {
            EXPECT_EQ(panel->timezone_label->text(), "Etc/UTC");
            EXPECT_TRUE(answers.seen.isEmpty());
        }
    }
}

// Detect against a lookup that answers only when the test lets it: the tap returns at once
// with no event loop of its own, the row says it is detecting, a second tap asks nothing;
// a page closed meanwhile stops the tool and is not reached by it.
TEST_F(Diagnostics, DetectReturnsAtOnceAndAClosedPageStopsItsTool)
{
    toolstubs::ToolStubs stubs;
    stubs.set("timedatectl-show.out", "Etc/UTC\n");
    stubs.set("timedatectl-list-timezones.out", "Europe/Berlin\n");
    stubs.set("curl.out", "Europe/Berlin\n");
    auto panel = std::make_unique<DiagnosticsView>(nullptr, bench.ctl(), true);
    ASSERT_TRUE(boardsim::waitUntil([&] { return panel->timezone_label->text() == "Etc/UTC"; }, 60000));

    // While curl.hold exists the stubbed lookup does not answer, which keeps the detection open
    // for the checks below.
    stubs.set("curl.hold", "");
    // Something is posted ahead of the tap; if it has arrived by the time click() returns, the
    // handler must have run an event loop.
    const auto posted = toolstubs::postBeforeTap(panel.get());
    panel->detect_button->click();
    EXPECT_FALSE(posted()) << "the tap turned an event loop of its own";
    ASSERT_TRUE(boardsim::waitUntil([&] { return stubs.lines("curl").size() == 1; }, 60000));
    EXPECT_TRUE(posted());
    EXPECT_FALSE(panel->detect_button->isEnabled());
    EXPECT_EQ(panel->detect_button->objectName(), "JogButtonDisabled");
    EXPECT_EQ(panel->timezone_label->text(), "Detecting...");
    // Qt ignores a click on a disabled button, so the handler is also called directly to test its
    // own guard against a second run.
    panel->detect_button->click();
    panel->handle_detect_timezone();

    {
        // Prepared before the lookup is released, since the success box may open as soon as the
        // answer arrives.
        Answers answers({hometest::ok()});
        stubs.remove("curl.hold");
        ASSERT_TRUE(boardsim::waitUntil([&] { return !answers.seen.isEmpty(); }, 60000));
        EXPECT_EQ(panel->timezone_label->text(), "Europe/Berlin");
        EXPECT_TRUE(panel->detect_button->isEnabled());
        EXPECT_EQ(panel->detect_button->objectName(), "JogButton");
        EXPECT_EQ(stubs.lines("curl").size(), 1);
    }

    stubs.set("curl.hold", "");
    stubs.clearCalls();
    panel->detect_button->click();
    ASSERT_TRUE(boardsim::waitUntil([&] { return stubs.lines("curl").size() == 1; }, 60000));
    // Makes sure a tool is running before the page goes; otherwise the count of zero afterwards
    // would prove nothing.
    ASSERT_GE(stubs.running(), 1);
    panel.reset();
    EXPECT_TRUE(boardsim::waitUntil([&] { return stubs.running() == 0; }, 60000));
    stubs.remove("curl.hold");
    // Delivers whatever the ended tool left in the queue, so a late call into the destroyed page
    // would happen here, inside the test.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The calls were cleared before this tap, so an empty result means the detection did not go on
    // to check the zone.
    EXPECT_TRUE(stubs.lines("timedatectl").filter("list-timezones").isEmpty());
}

TEST_F(Diagnostics, ResourcesAndTabs)
{
    // Tabs are selected by index, as goto_tab(0) does above, so their order matters to callers and
    // not just to the eye.
    EXPECT_EQ(view->count(), 4);
    EXPECT_EQ(view->tabText(0), "Hardware");
    EXPECT_EQ(view->tabText(1), "Diagnostic Log");
    EXPECT_EQ(view->tabText(2), "Change Log");
    EXPECT_EQ(view->tabText(3), "Licenses");
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_TRUE(view->log_view->isReadOnly());
    // The texts beside the program, or the page says they are missing.
    const QString changes = view->change_log_view->toPlainText();
    EXPECT_TRUE(changes == "Change Log not found." || changes.size() > 20);
    const QString licences = view->licenses->browser->toPlainText();
    EXPECT_TRUE(licences == "License info not found." || licences.contains("Qt"));
}

} // namespace
