// The connection service: what each search result leads to, and the exact order of the
// frames, notices and page requests after a successful connection.
#include "core/ConnectionService.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/PortEnumerator.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Frames are compared as text, in upper-case hex with a space between bytes, so a failed check can
// be read byte by byte.
QString hexOf(const QByteArray &frame)
{
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

// Gives an empty list when the file can't be opened, so callers check the number of lines before
// they compare.
QStringList fixtureLines(const QString &name)
{
    QFile file(QStringLiteral(QMX_FIXTURES_DIR "/settings/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The bytes appear in memory order: 12.5 is 0x41480000 and gives "00 00 48 41".
QString f32Hex(float v)
{
    QByteArray b(4, 0);
    std::memcpy(b.data(), &v, 4); // little-endian host
    return hexOf(b);
}

// Frames of a request without payload, and of a numbered-setting request.
QString request(int type)
{
    return hexOf(CommandSet::buildFrame(QByteArray(1, char(type))));
}
// The payload is two bytes, 129 and then the number, so setting(88) carries 81 58 in hex.
QString setting(int number)
{
    QByteArray data;
    data.append(char(129));
    data.append(char(number));
    return hexOf(CommandSet::buildFrame(data));
}
// The payload is the type byte followed by the four float bytes; fromHex skips the spaces that
// f32Hex puts in. withFloat(82, 12.5f) carries 52 00 00 48 41.
QString withFloat(int type, float value)
{
    QByteArray data(1, char(type));
    data.append(QByteArray::fromHex(f32Hex(value).toLatin1()));
    return hexOf(CommandSet::buildFrame(data));
}

// One ordered record of the frames the link sends and of the service's other effects.
class Journal {
public:
    // The lock lets frames be added from another thread while the test reads.
    void add(const QString &entry)
    {
        QMutexLocker lock(&m_mutex);
        m_entries << entry;
    }
    // Returns a copy made under the lock, so the caller can search it while new entries arrive.
    QStringList entries() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_entries.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_entries;
};

// Feeds frames, signals and page requests into one journal, so their order relative to each other
// can be checked, not just their presence. The service is driven by calling connect_state_service
// directly, and the board's side is played by emitting signals of hwEvents.
class ConnectionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cm.comm->setFrameSink([this](const QByteArray &f) { journal.add(hexOf(f)); });
        // The direct connection records the tool number during the emit, which keeps its true
        // place between the frames around it.
        QObject::connect(cm.hwEvents, &HardwareEvents::tool_num, &ctx,
                         [this](int tool) { journal.add(QStringLiteral("tool_num %1").arg(tool)); },
                         Qt::DirectConnection);
        QObject::connect(&cm, &ControllerModel::message_request, &ctx, [this](const QVariantList &r) {
            journal.add(QStringLiteral("page %1").arg(int(r.at(0).value<MessageTypes>())));
        });
        QObject::connect(&cm, &ControllerModel::message_dismiss, &ctx, [this] { journal.add("dismiss"); });
        // Delayed work is stored instead of timed. A test checks the requested milliseconds and
        // then calls the function itself, so it need not wait.
        service.setDelay([this](int ms, std::function<void()> fn) { delays.push_back({ms, std::move(fn)}); });
        // The stores outlive a test; each starts from the same values.
        cm.settings->set_parameter(MachSettings::wizard_completed, false);
        cm.state->set_value("tool_offset", 0.0);
        cm.state->set_value("spindle_offset", 0.0);
        cm.state->set_value("current_tool", 0);
    }
    // Shutting down here, before the members are destroyed, matters because the frame sink still
    // writes to the journal, which is destroyed before cm.
    void TearDown() override { cm.shutdown(); }

    // Entries up to and including the serial-number request (polling adds more).
    QStringList sequence() const
    {
        QStringList all = journal.entries();
        const qsizetype end = all.indexOf(setting(88));
        // Without the serial-number request the whole journal is returned, so a failed comparison
        // shows how far the sequence got. after88 returns nothing in that case.
        return end < 0 ? all : all.mid(0, end + 1);
    }
    QStringList after88() const
    {
        QStringList all = journal.entries();
        const qsizetype end = all.indexOf(setting(88));
        return end < 0 ? QStringList() : all.mid(end + 1);
    }

    // The board's report of `state`, as its status reports bring it; the frames and other
    // effects that follow it at once, without the status polls.
    QStringList boardReports(MachState state)
    {
        // Only entries added during the emit count as effects of this report. Status polls can
        // fall in between at any moment and are taken out below.
        const qsizetype before = journal.entries().size();
        emit cm.hwEvents->mach_state(state);
        QStringList effects = journal.entries().mid(before);
        effects.removeAll(request(176));
        return effects;
    }

    // The service holds a pointer to cm, so cm is declared first and destroyed last. ctx comes
    // after the journal, so its connections are gone before the journal they write to.
    ControllerModel cm;
    ConnectionService service{&cm};
    Journal journal;
    QObject ctx;
    std::vector<std::pair<int, std::function<void()>>> delays;
};

// Must give the same text as the message_request entry written in SetUp.
QString page(MessageTypes type)
{
    return QStringLiteral("page %1").arg(int(type));
}

} // namespace

TEST_F(ConnectionServiceTest, Qmx1SuccessRunsTheWholeSequenceInOrder)
{
    cm.hwEvents->hardwareMode = 1;
    // Set beforehand so that the check below shows a successful connection clearing it.
    cm.hwEvents->bootloader_mode = true;
    cm.state->set_value("tool_offset", 12.5);
    cm.state->set_value("spindle_offset", 3.25);
    // Any number but SetUp's 0 would do; it must come back as "tool_num 4" in the sequence.
    cm.state->set_value("current_tool", 4);
    // Driver values go out once chosen; here they were, at the store's defaults.
    cm.settings->set_parameter(MachSettings::axis_microsteps, QList<int>{0, 0, 0, 0});
    cm.settings->set_parameter(MachSettings::hold_current, QList<int>{0, 0, 0, 0});
    cm.settings->set_parameter(MachSettings::run_current, QList<int>{0, 0, 0, 0});

    service.connect_state_service(CommResult::SUCCESS);

    // Nothing of the program's own goes out before the board has said what it holds.
    QStringList expected{request(178), request(179), request(180), request(181), request(186), request(23),
                         setting(79),  setting(80),  setting(91),  "tool_num 4",  request(8),   request(188),
                         request(187), request(25),  request(210), request(211), request(212), request(208),
                         setting(88)};
    // One entry per line lets GoogleTest show a mismatch as a line-by-line difference.
    EXPECT_EQ(sequence().join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_FALSE(cm.hwEvents->bootloader_mode);
    EXPECT_TRUE(delays.empty()) << "a QMX-1 is never asked for motor errors";

    // Then polling runs, the page is dismissed and the wizard opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return after88().contains(request(176)); }, 60000));
    EXPECT_TRUE(cm.hwPolling->is_polling());
    QStringList rest = after88();
    rest.removeAll(request(176));
    // Once the status polls are removed, these two entries in this order must be all that is left.
    EXPECT_EQ(rest.join(',').toStdString(), QStringList({"dismiss", page(MessageTypes::WELCOME_WIZARD)}).join(',').toStdString());

    // The board reports IDLE: the settings, the offsets, and the tool offset read back after them.
    expected = fixtureLines("sync_qmx1_defaults.hex");
    // Stops here if the fixture is missing or cut short, before the three closing frames are
    // appended to make 54.
    ASSERT_EQ(expected.size(), 51);
    expected << withFloat(82, 12.5f) << withFloat(119, 3.25f) << request(209);
    EXPECT_EQ(boardReports(MachState::IDLE).join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(boardReports(MachState::IDLE).isEmpty()) << "once";
}

TEST_F(ConnectionServiceTest, Qmx2SuccessAsksForMotorErrorsOneSecondLaterAndNoQmx1Settings)
{
    cm.hwEvents->hardwareMode = 2;
    service.connect_state_service(CommResult::SUCCESS);

    // The same sequence as for mode 1, less settings 79, 80 and 91: 16 entries instead of 19.
    EXPECT_EQ(sequence().join('\n').toStdString(),
              (QStringList{request(178), request(179), request(180), request(181), request(186), request(23),
                           "tool_num 0", request(8), request(188), request(187), request(25), request(210),
                           request(211), request(212), request(208), setting(88)})
                  .join('\n').toStdString());
    QStringList sync = fixtureLines("sync_qmx2_defaults.hex");
    ASSERT_EQ(sync.size(), 39);
    sync << withFloat(82, 0) << withFloat(119, 0) << request(209);
    EXPECT_EQ(boardReports(MachState::IDLE).join('\n').toStdString(), sync.join('\n').toStdString());
    // The stored delay has not been run yet, so the motor error request must still be absent.
    EXPECT_FALSE(journal.entries().contains(request(190)));

    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].first, 1000);
    delays[0].second();
    EXPECT_TRUE(journal.entries().contains(request(190)));
}

TEST_F(ConnectionServiceTest, CompletedWizardIsNotOpenedAndUnsetOffsetsAreNotSent)
{
    cm.hwEvents->hardwareMode = 1;
    cm.settings->set_parameter(MachSettings::wizard_completed, true);
    // An invalid QVariant means that no offset is known. That differs from 0.0, which is a value
    // and is sent, as the spindle offset shows.
    cm.state->set_value("tool_offset", QVariant());
    service.connect_state_service(CommResult::SUCCESS);

    const QString sync = boardReports(MachState::IDLE).join(',');
    // 52 and 77 in hex are the types 82 and 119, the frames that withFloat builds for the tool and
    // spindle offsets.
    EXPECT_FALSE(sync.contains("01 09 00 52")) << "no tool offset";
    EXPECT_TRUE(sync.contains("01 09 00 77")) << "spindle offset still sent";
    EXPECT_TRUE(sync.endsWith(request(209))) << "the board's own tool offset is asked for";
    // The wizard page would come after the dismissal, so its absence means something only once the
    // dismissal has been seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return after88().contains("dismiss"); }, 60000));
    EXPECT_FALSE(journal.entries().contains(page(MessageTypes::WELCOME_WIZARD)));
}

TEST_F(ConnectionServiceTest, EverySuccessRunsTheSequenceAgainAndRestartsPollingAfterALinkFailure)
{
    cm.hwEvents->hardwareMode = 1;
    service.connect_state_service(CommResult::SUCCESS);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cm.hwPolling->is_polling(); }, 60000));

    // Emitted by hand in place of a real link failure, with the tag the process currently reports
    // for its opening.
    emit cm.comm->cp->comm_error(cm.comm->cp->openTag());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cm.hwPolling->is_polling(); }, 60000));

    service.connect_state_service(CommResult::SUCCESS);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cm.hwPolling->is_polling(); }, 60000));
    // Both connections are in the one journal, and the wizard is still not completed, so its page
    // is requested each time.
    EXPECT_EQ(journal.entries().count(setting(88)), 2);
    EXPECT_EQ(journal.entries().count(page(MessageTypes::WELCOME_WIZARD)), 2);
}

TEST_F(ConnectionServiceTest, ABoardHoldingAJobIsEndedFirstAndGetsTheSyncOnceIdle)
{
    cm.hwEvents->hardwareMode = 2;
    cm.settings->set_parameter(MachSettings::wizard_completed, true);
    cm.state->set_value("tool_offset", -50.0);
    // Each round is a whole connection: success, a busy report, the same report again, IDLE, then
    // the loss of the link. The trace names the state in a failure message.
    for (MachState holding : {MachState::CYCLE, MachState::HOLD, MachState::SYSTEM_CTRL}) {
        SCOPED_TRACE(machStateName(holding).toStdString());
        service.connect_state_service(CommResult::SUCCESS);
        ASSERT_TRUE(sequence().endsWith(setting(88)));
        // Its first report: the abort with the spindle off that goes with every abort, and
        // nothing else.
        const QStringList first = boardReports(holding);
        // Guards the line below, which takes the last two entries and would get a negative start
        // from a shorter list.
        ASSERT_GE(first.size(), 2);
        EXPECT_EQ(first.mid(first.size() - 2), (QStringList{request(3), request(115)}));
        EXPECT_FALSE(first.join(',').contains("01 09 00 52")) << "no tool offset before the abort";
        EXPECT_TRUE(boardReports(holding).isEmpty()) << "still busy: nothing more";
        // IDLE: the whole sync, with the stored tool offset.
        const QStringList sync = boardReports(MachState::IDLE);
        // The 39 fixture lines plus the tool offset, the spindle offset and the request to read
        // the tool offset back.
        EXPECT_EQ(sync.size(), 39 + 3);
        EXPECT_TRUE(sync.contains(withFloat(82, -50.0f)));
        // The link is lost; the next connection starts over.
        service.connect_state_service(CommResult::ERROR);
        // sequence() stops at the first serial-number request, so an old journal would make the
        // next round check this round's entries.
        journal.clear();
    }
}

// One search result and the journal entries it must cause, in order; an empty list means that
// nothing may happen.
struct ResultCase {
    CommResult result;
    QStringList effects;
};

class ConnectionServiceResults : public ConnectionServiceTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ConnectionServiceResults, ShowTheirPageOrNothing)
{
    service.connect_state_service(GetParam().result);
    // Runs the event loop for a moment so that queued effects can arrive. Without it, the rows
    // that expect nothing could pass too early.
    QTest::qWait(50);
    EXPECT_EQ(journal.entries().join(',').toStdString(), GetParam().effects.join(',').toStdString());
    EXPECT_TRUE(delays.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectionServiceResults,
    ::testing::Values(ResultCase{CommResult::FAIL, {page(MessageTypes::CONNECT)}},
                      ResultCase{CommResult::ERROR, {page(MessageTypes::DISCONNECT)}},
                      ResultCase{CommResult::BOOTLOADER, {"dismiss", page(MessageTypes::FIRMWARE)}},
                      ResultCase{CommResult::QMX2_PROGRAMMER, {}}, ResultCase{CommResult::JDQ4_ADAPTER, {}}));

TEST_F(ConnectionServiceTest, BootloaderStartedClosesAfterOneSecondAndSearchesTwoSecondsAfterTheResult)
{
    // Set to true so that the first delayed step can be seen to turn it off.
    cm.comm->serialConnectState = true;
    service.connect_state_service(CommResult::BOOTLOADER_STARTED);
    EXPECT_TRUE(journal.entries().isEmpty());
    // Both delays are requested at once and count from the result, so the search comes one second
    // after the closing, not two.
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays[0].first, 1000);
    EXPECT_EQ(delays[1].first, 2000);
    delays[0].second();
    EXPECT_FALSE(cm.comm->serialConnectState);

    // The second runs a new search.
    struct NoPorts : PortEnumerator {
        // With no ports to offer, the search doesn't depend on the devices of the machine running
        // the test.
        QList<SerialPortEntry> ports() const override { return {}; }
    };
    cm.comm->setPortEnumerator(std::make_unique<NoPorts>());
    QSignalSpy listed(cm.comm, &CommPort::new_comm_list);
    delays[1].second();
    // The list is announced even when it is empty, which shows that the second step really started
    // a search.
    EXPECT_EQ(listed.count(), 1);
}
