// The board search against scripted devices on a simulated clock: what it sends and
// when, what it reports, and how it behaves when devices misbehave.
#include "core/AppLog.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/Firmware.h"
#include "core/link/PortEnumerator.h"
#include "core/link/SearchClock.h"
#include "core/link/SearchLink.h"
#include "support/BoardSimFixture.h"
#include "support/FirmwareImage.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// In the request and answer frames named here the second byte is the length of the whole frame: 05
// for the five-byte requests, 08 and 09 for the answers. A new frame added here should keep to
// that.
const QByteArray kDisableAsync = hex("01050009ff");
const QByteArray kIdentFrame = hex("01050001ff");
const QByteArray kTextIdent = "$I\n";
const QByteArray kQmx1 = hex("01080100010603ff");
// The fourth byte is the hardware byte and the three after it are the version: 00 is reported as
// hardware type 1, and 01 06 03 as version 1.6.3. kQmx2 differs only in its hardware byte, 01,
// which is reported as type 2.
const QByteArray kQmx2 = hex("01080101010603ff");
const QByteArray kNewer = hex("01080100010604ff");
const QByteArray kAdapter = hex("0109014a44512d34ff");
const QByteArray kFixture = hex("0109015241444132ff");

// One piece of an answer. The delay counts from the moment the chunk is scheduled, which is the
// open for unasked data and the transmit of the request for the answers.
struct Chunk {
    int afterMs;
    QByteArray bytes;
};

// What one port does: whether it opens, what it sends by itself once open, and its
// answers to the two identity requests (a list of timed chunks each).
struct Device {
    // When false, open() fails just as it does for a port that has no entry in the devices map.
    bool opens = true;
    // Queued once at each successful open. The two answer lists are queued again each time their
    // request is sent, and an empty list means the device stays silent.
    QList<Chunk> unasked;
    QList<Chunk> onTextIdent;
    QList<Chunk> onIdent;
};

// The link reads the time from the clock and the clock delivers the link's data, so each needs the
// other. Link methods that read the time are therefore defined after the FakeClock class.
class FakeClock;

// The link as the search sees it, with devices behind it.
class ScriptedLink : public SearchLink {
public:
    // Holds a reference to the clock, not a copy, so each due time is compared with the time the
    // search has slept its way to.
    explicit ScriptedLink(const FakeClock &clock)
        : m_clock(clock)
    {
    }

    // Looked up at each open and transmit, so a test can swap a device between two searches.
    // Chunks already queued keep their old bytes.
    std::map<QString, Device> devices;
    // The entries carry no times; those are kept in m_sent and read through transmitsAt().
    // Clearing the trace leaves m_sent untouched, so sent() still covers the whole test.
    QStringList trace; // "open P", "close", "tx <hex>", with the clock for transmits
    std::function<void(const QByteArray &)> onTransmit;

    bool open(const QString &port) override;
    // Drops the answers still under way, so a late chunk from one port cannot be taken for the
    // answer of the next. With no current port, later transmits are recorded but get no answer.
    void close() override
    {
        trace << QStringLiteral("close");
        m_current.clear();
        m_due.clear();
    }
    void transmit(const QByteArray &bytes) override;
    // Stores the port instead of connecting a signal: deliverDue() calls its handler directly. The
    // empty connection returned stands for no real connection.
    QMetaObject::Connection listen(CommPort *port) override
    {
        m_port = port;
        return {};
    }
    void deliverDue();
    QList<QByteArray> sent() const;
    int transmitsAt(const QByteArray &bytes) const;

private:
    void schedule(const QList<Chunk> &chunks);

    const FakeClock &m_clock;
    CommPort *m_port = nullptr;
    QString m_current;
    // Each entry pairs an absolute time on the fake clock with the bytes to deliver then.
    QList<std::pair<qint64, QByteArray>> m_due;
    QList<std::pair<qint64, QByteArray>> m_sent;
};

// Time moves only when sleepMs() is called, so the waits of the search cost no real time and its
// transmit times come out exact.
class FakeClock : public SearchClock {
public:
    qint64 now = 0;
    ScriptedLink *link = nullptr;
    std::function<void()> onEvents;
    int rounds = 0;

    qint64 elapsedMs() const override { return now; }
    void sleepMs(int ms) override { now += ms; }
    // The order matters: due bytes reach the search first, then the test's hook runs and sees
    // their effect, and last the real Qt events are handled.
    void processEvents() override
    {
        ++rounds;
        if (link)
            link->deliverDue();
        if (onEvents)
            onEvents();
        QCoreApplication::processEvents();
    }
};

bool ScriptedLink::open(const QString &port)
{
    // Recorded before the lookup, so the trace also shows attempts that fail.
    trace << QStringLiteral("open ") + port;
    const auto it = devices.find(port);
    if (it == devices.end() || !it->second.opens)
        return false;
    // Set only after a successful open. Old chunks are cleared before the unasked ones are queued,
    // so each open starts with nothing but its own data.
    m_current = port;
    m_due.clear();
    schedule(it->second.unasked);
    return true;
}

void ScriptedLink::transmit(const QByteArray &bytes)
{
    trace << QStringLiteral("tx ") + QString::fromLatin1(bytes.toHex());
    // Recorded before the check for an open port, so sent() and transmitsAt() cover each transmit
    // whether or not a device is there to answer.
    m_sent.append({m_clock.now, bytes});
    if (onTransmit)
        onTransmit(bytes);
    if (m_current.isEmpty())
        return;
    const Device &device = devices[m_current];
    // Only the two identity requests are answered. Other bytes, such as the reports-off frame or
    // the jump, are recorded and bring no reply.
    if (bytes == kTextIdent)
        schedule(device.onTextIdent);
    else if (bytes == kIdentFrame)
        schedule(device.onIdent);
}

void ScriptedLink::schedule(const QList<Chunk> &chunks)
{
    // Turns the delay into an absolute time: a framed request sent at 1000 ms with a chunk of 20
    // ms makes it due at 1020 ms.
    for (const Chunk &c : chunks)
        m_due.append({m_clock.now + c.afterMs, c.bytes});
}

void ScriptedLink::deliverDue()
{
    // The index moves on only past chunks that are not due yet, since removing one shifts the next
    // into its place. Chunks due in the same round go out in the order they were queued, not by
    // their times.
    for (qsizetype i = 0; i < m_due.size();) {
        if (m_due[i].first <= m_clock.now) {
            // Taken off the queue before the handler runs, so if the handler leads back into this
            // function or to close(), the same chunk is not delivered twice. Without a listener
            // the chunk is dropped.
            const QByteArray bytes = m_due.takeAt(i).second;
            if (m_port)
                m_port->handleIdentResponse(bytes);
        } else {
            ++i;
        }
    }
}

QList<QByteArray> ScriptedLink::sent() const
{
    QList<QByteArray> out;
    for (const auto &s : m_sent)
        out << s.second;
    return out;
}

// Gives the time of the first transmit of these bytes only, or -1 if they were never sent. A
// repeat in a later search does not change the result.
int ScriptedLink::transmitsAt(const QByteArray &bytes) const
{
    for (const auto &s : m_sent)
        if (s.second == bytes)
            return int(s.first);
    return -1;
}

// Hands out its entries unfiltered, including those with other USB ids or none, so picking the
// candidates is left to the search under test.
class FixedPorts : public PortEnumerator {
public:
    explicit FixedPorts(QList<SerialPortEntry> list)
        : m_list(std::move(list))
    {
    }
    QList<SerialPortEntry> ports() const override { return m_list; }

private:
    QList<SerialPortEntry> m_list;
};

// An entry with the USB ids 0483:5740, which the search accepts as a candidate.
SerialPortEntry board(const QString &name)
{
    return {name, quint16(0x0483), quint16(0x5740)};
}

// Wires a CommPort to the fake clock and link and records its signals. A test sets ports() and
// device() first, then runs a search and checks the recorded lists, which gather over all its
// searches unless the test clears them.
class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scripted link stands in for the serial child; a child that ends at once
        // keeps each test from paying for a real one.
        CommProcess::setChildExecutable(QStringLiteral("/bin/true"));
        ASSERT_TRUE(AppLog::instance()->setup_logging(m_logDir.filePath(QStringLiteral("app.log"))));
        // A board is sent to its bootloader only when there is an image to flash.
        ASSERT_TRUE(firmwareimage::write(m_logDir.filePath(QStringLiteral("QMX-1.bin"))));
        firmwareimage::use(m_logDir.filePath(QStringLiteral("QMX-1.bin")));
        QObject::connect(AppLog::instance(), &AppLog::record, &m_ctx,
                         [this](const QString &, const QString &level, const QString &message) {
                             // Debug lines are left out. The others are stored as level, space and
                             // message, the form the tests compare against in full.
                             if (level != QLatin1String("DEBUG"))
                                 logLines << level + QLatin1Char(' ') + message;
                         });
        comm = std::make_unique<CommPort>();
        auto clockOwned = std::make_unique<FakeClock>();
        // CommPort takes ownership below, so the raw pointers are taken before the move. They are
        // valid only as long as comm keeps these objects.
        clock = clockOwned.get();
        auto linkOwned = std::make_unique<ScriptedLink>(*clock);
        link = linkOwned.get();
        // Closes the loop: without this the clock's event rounds would deliver nothing and each
        // device would look silent.
        clock->link = link;
        comm->setSearchClock(std::move(clockOwned));
        comm->setSearchLink(std::move(linkOwned));
        // The receiver lives in the thread the search runs in, so these handlers run as the signal
        // is emitted and the lists are complete when detectController() returns.
        QObject::connect(comm.get(), &CommPort::comm_open_result, &m_ctx, [this](const QString &t) { texts << t; });
        QObject::connect(comm.get(), &CommPort::connect_state, &m_ctx, [this](CommResult r) { results << r; });
        QObject::connect(comm.get(), &CommPort::hardware_type, &m_ctx, [this](int t) { hardwareTypes << t; });
        QObject::connect(comm.get(), &CommPort::bootloader_detected, &m_ctx, [this] { ++bootloaders; });
        QObject::connect(comm.get(), &CommPort::new_comm_list, &m_ctx, [this](const QStringList &l) { lists << l; });
        QObject::connect(comm.get(), &CommPort::port_opened, &m_ctx, [this](const QString &p) { opened << p; });
    }

    void TearDown() override { firmwareimage::forget(); }

    void ports(const QList<SerialPortEntry> &list) { comm->setPortEnumerator(std::make_unique<FixedPorts>(list)); }

    void device(const QString &port, const Device &d) { link->devices[port] = d; }

    // Runs one search and checks that it reports exactly one result. If none came, the fallback
    // value makes the caller's comparison see ERROR instead of reading past the end of the list.
    CommResult searchOnce()
    {
        results.clear();
        comm->detectController();
        EXPECT_EQ(results.size(), 1);
        return results.value(0, CommResult::ERROR);
    }

    // True only when both parts of the jump were sent, the text line and the framed command. It
    // looks at all transmits since the test began, so a test with several searches must compare
    // only the later part of sent() to judge a later one.
    bool jumped() const
    {
        return link->sent().contains(Firmware::bootloaderJumpLine())
               && link->sent().contains(CommandSet::buildFrame(Firmware::bootloaderJumpCommand()));
    }

    QTemporaryDir m_logDir;
    QObject m_ctx;
    std::unique_ptr<CommPort> comm;
    FakeClock *clock = nullptr;
    ScriptedLink *link = nullptr;
    QStringList texts;
    QList<CommResult> results;
    QList<int> hardwareTypes;
    int bootloaders = 0;
    QList<QStringList> lists;
    QStringList opened;
    QStringList logLines;
};

// A device that ignores the text request and answers the framed one after 20 ms.
Device answersFramed(const QByteArray &frame)
{
    Device d;
    d.onIdent = {{20, frame}};
    return d;
}
} // namespace

TEST_F(Search, CurrentBoardIsIdentifiedInTheRightOrderAndTime)
{
    ports({board("/dev/a")});
    device("/dev/a", answersFramed(kQmx1));
    boardsim::StdoutToFile out;
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
    // Standard output is put back before the checks, so that their failure messages are not caught
    // in the file.
    out.restore();

    // Reports off, 0.5 s without events, the text request, 0.5 s, the framed request.
    EXPECT_EQ(link->trace.first(), "open /dev/a");
    EXPECT_EQ(link->sent(), (QList<QByteArray>{kDisableAsync, kTextIdent, kIdentFrame}));
    // Opening takes no time on the fake clock, so these absolute times are the two waits of 500 ms
    // added up.
    EXPECT_EQ(link->transmitsAt(kTextIdent), 500);
    EXPECT_EQ(link->transmitsAt(kIdentFrame), 1000);
    // On success the port stays open and held by comm.
    EXPECT_FALSE(link->trace.contains("close"));
    EXPECT_TRUE(comm->serialConnectState);

    EXPECT_EQ(lists, (QList<QStringList>{{"/dev/a"}}));
    EXPECT_EQ(opened, QStringList{"/dev/a"});
    EXPECT_EQ(texts, (QStringList{"/dev/a opened, query...", "connected.\n"}));
    EXPECT_EQ(hardwareTypes, QList<int>{1});
    EXPECT_EQ(Firmware::getFirmwareVersion(), (Firmware::Version{1, 6, 3}));
    EXPECT_TRUE(logLines.contains("INFO Connected to /dev/a"));
    EXPECT_TRUE(logLines.contains("INFO Hardware: QMX-1 Version: 1.6.3"));
    // In this order; another thread's line may come between them.
    const QByteArray printed = out.contents();
    const qsizetype current = printed.indexOf("Firmware is current [1, 6, 3]\n");
    EXPECT_GE(current, 0) << printed.toStdString();
    EXPECT_GT(printed.indexOf("Controller detected.\n", current), current) << printed.toStdString();
}

namespace {
// One device and the expected end of its search. A board sent to its bootloader is neither
// released nor held: the search itself closes nothing, yet it does not count as connected.
struct OutcomeCase {
    const char *name;
    Device device;
    CommResult result;
    // Empty when the "opened" text is the only one expected.
    QString lastText;
    QList<int> hardwareTypes;
    bool jump;
    bool released;
    bool held;
};

// GoogleTest calls this to print the parameter, which keeps failure messages to the case name.
void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

Device textAnswer(const QByteArray &text)
{
    Device d;
    d.onTextIdent = {{30, text}};
    return d;
}

// Sends the first three bytes 10 ms after the framed request and the rest gapMs later. With a gap
// of 40 the parts of an eight-byte answer come at 1010 and 1050 ms, and the search has to join
// them.
Device split(const QByteArray &frame, int gapMs)
{
    Device d;
    d.onIdent = {{10, frame.left(3)}, {10 + gapMs, frame.mid(3)}};
    return d;
}

Device chatty()
{
    // A board left with its reports on: one report arrives before it heard "off".
    Device d = answersFramed(kQmx2);
    // Both chunks come within the 500 ms wait after the reports-off frame, before either request
    // goes out, so they must not be taken as an answer.
    d.unasked = {{100, hex("011fb00101")}, {200, QByteArray(26, '\0') + hex("ff")}};
    return d;
}

class Outcome : public Search, public ::testing::WithParamInterface<OutcomeCase> {};
} // namespace

TEST_P(Outcome, OnePort)
{
    const OutcomeCase &c = GetParam();
    ports({board("p")});
    device("p", c.device);
    boardsim::StdoutToFile out;
    EXPECT_EQ(searchOnce(), c.result);
    out.restore();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), "p opened, query...");
    EXPECT_EQ(texts.size() > 1 ? texts.last() : QString(), c.lastText);
    EXPECT_EQ(hardwareTypes, c.hardwareTypes);
    EXPECT_EQ(jumped(), c.jump);
    EXPECT_EQ(link->trace.contains("close"), c.released);
    EXPECT_EQ(bool(comm->serialConnectState), c.held);
    EXPECT_EQ(bootloaders, c.result == CommResult::BOOTLOADER ? 1 : 0);
    if (c.result == CommResult::FAIL) {
        EXPECT_TRUE(logLines.contains("INFO No controller detected: ['p']"));
    }
}

// Some rows mark limits. Version 1.6.4 still reports its hardware type, while 2.0.0 jumps without
// one. Seven bytes are too short where eight are enough. A hardware byte of 02 is refused without
// a jump, although the version beside it is not the required one. Adapter and fixture fail without
// a second text.
INSTANTIATE_TEST_SUITE_P(
    Devices, Outcome,
    ::testing::Values(
        OutcomeCase{"qmx2", answersFramed(kQmx2), CommResult::SUCCESS, "connected.\n", {2}, false, false, true},
        OutcomeCase{"newer_patch", answersFramed(kNewer), CommResult::BOOTLOADER_STARTED, "Firmware update required.",
                    {1}, true, false, false},
        OutcomeCase{"major_2", answersFramed(hex("01080100020000ff")), CommResult::BOOTLOADER_STARTED,
                    "Firmware update required.", {}, true, false, false},
        OutcomeCase{"bootloader", textAnswer("QMX1BOOT\n"), CommResult::BOOTLOADER, "Update firmware.", {}, false,
                    false, true},
        OutcomeCase{"text_firmware", textAnswer("!I:Quillon Dravenhex 9\n"), CommResult::BOOTLOADER_STARTED,
                    "Firmware update required.", {}, true, false, false},
        OutcomeCase{"silent", Device{}, CommResult::FAIL, "no response.\n", {}, false, true, false},
        OutcomeCase{"seven_bytes", answersFramed(kQmx1.left(7)), CommResult::FAIL, "response too short.\n", {}, false,
                    true, false},
        OutcomeCase{"hardware_byte_2", answersFramed(hex("01080102010604ff")), CommResult::FAIL, "unknown response.\n",
                    {}, false, true, false},
        OutcomeCase{"other_type_1_frame", answersFramed(hex("0109014142434445ff")), CommResult::FAIL,
                    "unknown response.\n", {}, false, true, false},
        OutcomeCase{"split_answer", split(kQmx1, 40), CommResult::SUCCESS, "connected.\n", {1}, false, false, true},
        OutcomeCase{"reports_before_the_request", chatty(), CommResult::SUCCESS, "connected.\n", {2}, false, false,
                    true},
        OutcomeCase{"adapter_alone", answersFramed(kAdapter), CommResult::FAIL, QString(), {}, false, true, false},
        OutcomeCase{"fixture_alone", answersFramed(kFixture), CommResult::FAIL, QString(), {}, false, true, false}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

TEST_F(Search, AdapterAndFixtureArePassedAndTheBoardBehindThemFound)
{
    // The modem has the right product id but another vendor, and the bare port has no ids. Neither
    // may appear in the reported list or be opened.
    ports({board("adapter"), {"modem", quint16(0x1234), quint16(0x5740)}, {"bare", std::nullopt, std::nullopt},
           board("fixture"), board("board")});
    device("adapter", answersFramed(kAdapter));
    device("fixture", answersFramed(kFixture));
    device("board", answersFramed(kQmx2));
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
    EXPECT_EQ(lists, (QList<QStringList>{{"adapter", "fixture", "board"}}));
    // Each port passed over is closed before the next is opened, and the board's port stays open.
    EXPECT_EQ(link->trace.filter(QRegularExpression("^(open|close)")),
              (QStringList{"open adapter", "close", "open fixture", "close", "open board"}));
    EXPECT_EQ(hardwareTypes, QList<int>{2});
    EXPECT_TRUE(comm->serialConnectState);
}

TEST_F(Search, NothingUsableEndsInFailWithTheList)
{
    ports({board("gone"), board("adapter")});
    Device unopenable;
    unopenable.opens = false;
    device("gone", unopenable);
    device("adapter", answersFramed(kAdapter));
    EXPECT_EQ(searchOnce(), CommResult::FAIL);
    EXPECT_EQ(texts, (QStringList{"Open gone failed.\n", "adapter opened, query..."}));
    EXPECT_TRUE(logLines.contains("INFO No controller detected: ['gone', 'adapter']"));
    EXPECT_FALSE(comm->serialConnectState);

    // An empty list still gives a full search: an empty list is reported, then FAIL.
    ports({});
    EXPECT_EQ(searchOnce(), CommResult::FAIL);
    EXPECT_EQ(lists.last(), QStringList());
    EXPECT_TRUE(logLines.contains("INFO No controller detected: []"));
}

TEST_F(Search, SearchStartedDuringASearchIsIgnored)
{
    ports({board("slow"), board("board")});
    device("slow", Device{});
    device("board", answersFramed(kQmx1));
    int nested = 0;
    clock->onEvents = [&] {
        // Only the first event round starts the nested search. The count keeps rising afterwards,
        // which shows that the outer search went on.
        if (nested++ == 0)
            comm->detectController();
    };
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
    EXPECT_GT(nested, 1);
    // A single list shows that the nested call returned before it even looked at the ports.
    EXPECT_EQ(lists.size(), 1);
    EXPECT_EQ(link->trace.filter(QRegularExpression("^open")), (QStringList{"open slow", "open board"}));
}

TEST_F(Search, SearchWhileConnectedDoesNothing)
{
    ports({board("board")});
    device("board", answersFramed(kQmx1));
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
    const QStringList traceBefore = link->trace;
    const int listsBefore = int(lists.size());
    // Cleared because searchOnce() left its result here; the call below must add none.
    results.clear();
    comm->detectController();
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(int(lists.size()), listsBefore);
    EXPECT_EQ(link->trace, traceBefore);
    EXPECT_TRUE(comm->serialConnectState);

    // Once released, the next search opens it afresh.
    comm->closeSerialPort();
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
}

TEST_F(Search, CandidateLostWhileTriedIsNoLostConnection)
{
    ports({board("flaky"), board("board")});
    device("flaky", Device{});
    device("board", answersFramed(kQmx1));
    bool lost = false;
    clock->onEvents = [&] {
        // Fires once, in the first event round, before the second port has been opened.
        if (!lost && link->trace.last() != "open board") {
            lost = true;
            comm->comm_error_handler(comm->cp->openTag()); // the child lost the port under the query
        }
    };
    EXPECT_EQ(searchOnce(), CommResult::SUCCESS);
    EXPECT_TRUE(lost);
    EXPECT_EQ(results, QList<CommResult>{CommResult::SUCCESS});
    // The lost port ends with the same text as a silent one, and the search moves on to the next.
    EXPECT_EQ(texts.mid(0, 2), (QStringList{"flaky opened, query...", "no response.\n"}));
}

// Three searches against a board that never leaves its firmware: the first jumps, the second fails
// with an error, and the third jumps again. The block on a repeated jump thus lasts for one search
// only.
TEST_F(Search, JumpIsNotRepeatedWhenTheBoardStayedInItsFirmware)
{
    ports({board("board")});
    device("board", answersFramed(kNewer));
    EXPECT_EQ(searchOnce(), CommResult::BOOTLOADER_STARTED);
    EXPECT_TRUE(jumped());

    // The board ignored it and answers as before: no second jump, an error instead.
    link->trace.clear();
    // sent() still holds the first jump, so only what comes after this point is checked.
    const qsizetype sentBefore = link->sent().size();
    texts.clear();
    EXPECT_EQ(searchOnce(), CommResult::FAIL);
    EXPECT_FALSE(link->sent().mid(sentBefore).contains(Firmware::bootloaderJumpLine()));
    EXPECT_EQ(texts.last(), "bootloader did not start: firmware 1.6.4 found, 1.6.3 required.\n");
    EXPECT_TRUE(logLines.contains("ERROR board: bootloader did not start: firmware 1.6.4 found, 1.6.3 required."));
    EXPECT_TRUE(link->trace.contains("close"));
    EXPECT_FALSE(comm->serialConnectState);

    // The operator's next search may try once more.
    EXPECT_EQ(searchOnce(), CommResult::BOOTLOADER_STARTED);
}

TEST_F(Search, JumpThatReachedTheBootloaderAllowsTheNextOne)
{
    ports({board("board")});
    device("board", answersFramed(kNewer));
    EXPECT_EQ(searchOnce(), CommResult::BOOTLOADER_STARTED);
    device("board", textAnswer("QMX1BOOT\n"));
    EXPECT_EQ(searchOnce(), CommResult::BOOTLOADER);
    // A board found in its bootloader keeps the port held, and a search while connected does
    // nothing, so the port must be released first.
    comm->closeSerialPort();
    // A flash that left other firmware: the gate sends it back again.
    device("board", answersFramed(kNewer));
    EXPECT_EQ(searchOnce(), CommResult::BOOTLOADER_STARTED);
}

// Here even a current board is closed and passed over, and no port list is reported.
TEST_F(Search, AccessorySearchStopsOnlyAtTheAdapter)
{
    ports({board("board"), board("adapter")});
    device("board", answersFramed(kQmx1));
    device("adapter", answersFramed(kAdapter));
    results.clear();
    comm->detectAccessory();
    EXPECT_EQ(results, QList<CommResult>{CommResult::JDQ4_ADAPTER});
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_EQ(link->trace.filter(QRegularExpression("^(open|close)")),
              (QStringList{"open board", "close", "open adapter"}));
    EXPECT_TRUE(comm->serialConnectState);

    comm->closeSerialPort();
    // With the adapter now silent nothing matches, so the same two ports end in FAIL with the
    // accessory wording in the log.
    device("adapter", Device{});
    results.clear();
    comm->detectAccessory();
    EXPECT_EQ(results, QList<CommResult>{CommResult::FAIL});
    EXPECT_TRUE(logLines.contains("INFO No accessory detected: ['board', 'adapter']"));
}

// openSerialPort() runs the same identification on a named port without any port list. The second
// call fails and leaves no new open in the trace, because the port is already held.
TEST_F(Search, OnePortIdentifiedOutsideASearch)
{
    device("p", answersFramed(kQmx2));
    EXPECT_EQ(comm->openSerialPort("p"), CommResult::SUCCESS);
    EXPECT_EQ(hardwareTypes, QList<int>{2});
    EXPECT_TRUE(results.isEmpty()); // only a search reports connect_state
    EXPECT_EQ(comm->openSerialPort("p"), CommResult::FAIL); // held: not opened again
    EXPECT_EQ(link->trace.filter(QRegularExpression("^open")), QStringList{"open p"});
}
