#include "core/link/CommPort.h"

#include "core/AppLog.h"
#include "core/link/BootloaderProtocol.h"
#include "core/link/CommProcess.h"
#include "core/link/Firmware.h"
#include "core/link/PacedSearchClock.h"
#include "core/link/PortEnumerator.h"
#include "core/link/SearchClock.h"
#include "core/link/SearchLink.h"

#include <QDir>
#include <cstdio>

namespace {
// The serial child as the search sees it.
class ProcessLink final : public SearchLink {
public:
    explicit ProcessLink(CommProcess *cp)
        : m_cp(cp)
    {
    }
    bool open(const QString &port) override { return m_cp->openSerialPort(port); }
    qint64 droppedAtOpen() const override { return m_cp->droppedAtOpen(); }
    void close() override { m_cp->closeSerialPort(); }
    void transmit(const QByteArray &bytes) override { m_cp->transmit(bytes); }
    void transmitUrgent(const QByteArray &bytes) override { m_cp->transmitUrgent(bytes); }
    QMetaObject::Connection listen(CommPort *port) override
    {
        return QObject::connect(m_cp, &CommProcess::data_received, port, &CommPort::handleIdentResponse,
                                Qt::QueuedConnection);
    }

private:
    CommProcess *m_cp;
};

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// ['a', 'b'], as the log has always shown the port list.
QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

// Joins the link's answers to the port while alive, unless they already reach it.
class CommPort::ListenScope {
public:
    explicit ListenScope(CommPort *port)
        : m_port(port)
        , m_own(!port->m_listening)
    {
        if (m_own) {
            m_join = m_port->m_link->listen(m_port);
            m_port->m_listening = true;
        }
    }
    ~ListenScope()
    {
        if (m_own) {
            m_port->m_listening = false;
            QObject::disconnect(m_join);
        }
    }
    ListenScope(const ListenScope &) = delete;
    ListenScope &operator=(const ListenScope &) = delete;

private:
    CommPort *m_port;
    bool m_own;
    QMetaObject::Connection m_join;
};

CommPort::CommPort(QObject *parent)
    : CommandSet(parent)
    , cp(new CommProcess(this))
    , m_link(std::make_unique<ProcessLink>(cp))
    , m_ports(std::make_unique<PortEnumerator>())
    , m_clock(std::make_unique<SearchClock>())
{
#ifdef QMX_TEST_HOOKS
    if (qEnvironmentVariableIsSet(PacedSearchClock::kVariable))
        m_clock = std::make_unique<PacedSearchClock>();
#endif
    qRegisterMetaType<CommResult>("CommResult");
    // The search's own requests are counted for its clock; frames other parts of the
    // program send meanwhile are not awaited (one may never reach the board).
    setFrameSink(
        [this](const QByteArray &frame) {
            m_link->transmit(frame);
            if (m_countSends)
                m_clock->sent(frame.size());
        },
        [this](const QByteArray &frame) { m_link->transmitUrgent(frame); });
    connect(cp, &CommProcess::comm_error, this, &CommPort::comm_error_handler, Qt::QueuedConnection);
    connect(cp, &CommProcess::port_closed, this, &CommPort::port_closed_handler, Qt::QueuedConnection);
}

CommPort::~CommPort() = default;

void CommPort::setPortEnumerator(std::unique_ptr<PortEnumerator> ports)
{
    m_ports = std::move(ports);
}

void CommPort::setSearchClock(std::unique_ptr<SearchClock> clock)
{
    m_clock = std::move(clock);
}

void CommPort::setSearchLink(std::unique_ptr<SearchLink> link)
{
    m_link = std::move(link);
}

void CommPort::closeSerialPort()
{
    m_link->close();
    serialConnectState = false;
}

void CommPort::comm_error_handler(quint32 tag)
{
    // A late error about an earlier open must not close the port a search opened since.
    if (tag != cp->openTag())
        return;
    if (serialConnectState) {
        LOG_ERROR() << "Comm error detected.";
        emit connect_state(CommResult::ERROR);
    }
    closeSerialPort();
}

void CommPort::port_closed_handler(quint32 tag)
{
    // A close asked for directly on the link (the firmware page after a flash) has
    // really closed the port, so the next search may open it again. A report about
    // an earlier open is ignored: a newer search may hold the port by now.
    if (tag == cp->openTag())
        serialConnectState = false;
}

// --- search ---

void CommPort::detectController()
{
    search(Target::Board);
}

void CommPort::detectAccessory()
{
    search(Target::Accessory);
}

void CommPort::getComPorts()
{
    commList.clear();
    for (const SerialPortEntry &entry : m_ports->ports()) {
        if (entry.vendorId == bootproto::kUsbVendorId && entry.productId == bootproto::kUsbProductId)
            commList << entry.name;
    }
}

void CommPort::search(Target target)
{
    const bool board = target == Target::Board;
    // The search processes events while it waits, so a button or timer can ask for
    // another one meanwhile; that one must neither report nor undo this one's join.
    if (m_searching) {
        LOG_DEBUG() << "Search requested while one runs; ignored.";
        return;
    }
    if (serialConnectState) {
        LOG_DEBUG() << "Search requested while the link holds a device; ignored.";
        return;
    }
    m_searching = true;
    getComPorts();
    const QStringList ports = commList;
    const CommResult result = searchPorts(ports, board);
    m_searching = false;
    emit connect_state(result);
    if (result == CommResult::FAIL)
        LOG_INFO() << (board ? QStringLiteral("No controller detected: ") : QStringLiteral("No accessory detected: "))
                          + quotedList(ports);
}

CommResult CommPort::searchPorts(const QStringList &ports, bool board)
{
    const ListenScope listening(this);
    if (board)
        emit new_comm_list(ports);
    // A look-alike device or a failed candidate tried last must not become the outcome:
    // the result is FAIL unless a port ended the search.
    for (const QString &port : ports) {
        const CommResult portResult = openSerialPort(port);
        if (board) {
            if (portResult == CommResult::SUCCESS || portResult == CommResult::BOOTLOADER
                || portResult == CommResult::BOOTLOADER_STARTED)
                return portResult;
            if (portResult == CommResult::JDQ4_ADAPTER || portResult == CommResult::QMX2_PROGRAMMER)
                closeSerialPort();
        } else {
            if (portResult == CommResult::JDQ4_ADAPTER)
                return portResult;
            // The jump is still on its way to that port: opening the next one now could
            // send it elsewhere. The board restarts; the next round goes on from there.
            if (portResult == CommResult::BOOTLOADER_STARTED)
                return CommResult::FAIL;
            if (portResult == CommResult::SUCCESS || portResult == CommResult::BOOTLOADER
                || portResult == CommResult::QMX2_PROGRAMMER)
                closeSerialPort();
        }
    }
    return CommResult::FAIL;
}

void CommPort::handleIdentResponse(const QByteArray &response)
{
    if (m_listening) {
        m_identAnswer += response;
        m_clock->received(response.size());
    }
}

void CommPort::requestBootIdent()
{
    m_identAnswer.clear();
    const QByteArray request(bootproto::kTextIdentRequest.data(), qsizetype(bootproto::kTextIdentRequest.size()));
    m_link->transmit(request);
    if (m_listening)
        m_clock->sent(request.size());
}

void CommPort::sendOwn(const std::function<void()> &send)
{
    m_countSends = m_listening;
    send();
    m_countSends = false;
}

void CommPort::requestIdent()
{
    m_identAnswer.clear();
    sendOwn([this] { _transmit(QByteArray(1, char(bootproto::kIdentType))); });
}

void CommPort::bootloaderJump()
{
    m_link->transmit(Firmware::bootloaderJumpLine());
    sendOwn([this] { _transmit(Firmware::bootloaderJumpCommand()); });
}

BoardIdentity CommPort::awaitIdentity()
{
    const qint64 start = m_clock->elapsedMs();
    for (;;) {
        const BoardIdentity id = classifyIdentity(m_identAnswer, false);
        if (id.kind != IdentityKind::Partial)
            return id;
        if (m_clock->elapsedMs() - start >= kAnswerMs)
            return classifyIdentity(m_identAnswer, true);
        m_clock->sleepMs(kLookMs);
        m_clock->processEvents();
    }
}

CommResult CommPort::release(const QString &text)
{
    emit comm_open_result(text);
    closeSerialPort();
    return CommResult::FAIL;
}

CommResult CommPort::withoutImage(const QString &port, const QString &found, const QString &problem)
{
    const QString text = QStringLiteral("%1, %2 required, but the firmware image %3 is %4: nothing sent to the board.")
                             .arg(found, Firmware::versionText(Firmware::kRequiredVersion),
                                  QDir::toNativeSeparators(Firmware::imagePath()), problem);
    LOG_ERROR() << QStringLiteral("%1: %2").arg(port, text);
    return release(text + QLatin1Char('\n'));
}

CommResult CommPort::openSerialPort(const QString &port)
{
    if (serialConnectState)
        return CommResult::FAIL;
    // Outside a search the answers still have to reach us.
    const ListenScope listening(this);
    m_clock->opening(port);
    if (!m_link->open(port)) {
        emit comm_open_result(QStringLiteral("Open %1 failed.\n").arg(port));
        return CommResult::FAIL;
    }
    m_clock->opened(m_link->droppedAtOpen());
    emit port_opened(port);
    emit comm_open_result(port + QStringLiteral(" opened, query..."));
    // The link counts as connected only once a device answered: a candidate that fails
    // while it is tried is not a lost connection.
    sendOwn([this] { disableAsync(); });
    m_clock->sleepMs(kSettleMs);
    // Reports the board sent before it heard us are no answer: deliver and drop them.
    m_clock->processEvents();
    requestBootIdent();
    BoardIdentity id = awaitIdentity();
    if (id.kind == IdentityKind::NoResponse) {
        requestIdent();
        id = awaitIdentity();
    }

    switch (id.kind) {
    case IdentityKind::NoResponse:
        return release(QStringLiteral("no response.\n"));
    case IdentityKind::TooShort:
        return release(QStringLiteral("response too short.\n"));
    case IdentityKind::Partial:
    case IdentityKind::Unknown:
        return release(QStringLiteral("unknown response.\n"));
    case IdentityKind::Programmer:
        say("QMX2 Programmer detected.");
        serialConnectState = true;
        return CommResult::QMX2_PROGRAMMER;
    case IdentityKind::Adapter:
        say("JDQ-4 Pendant Adapter detected.");
        serialConnectState = true;
        return CommResult::JDQ4_ADAPTER;
    case IdentityKind::Bootloader:
        say("Bootloader detected.");
        LOG_INFO() << "Bootloader detected.";
        m_jumpPending = false;
        // Without an image the firmware page could only erase the board: it is left as it is.
        if (const QString problem = Firmware::imageProblem(Firmware::imagePath()); !problem.isEmpty())
            return withoutImage(port, QStringLiteral("bootloader found"), problem);
        serialConnectState = true;
        emit bootloader_detected();
        emit comm_open_result(QStringLiteral("Update firmware."));
        return CommResult::BOOTLOADER;
    case IdentityKind::Board:
    case IdentityKind::TextFirmware:
        break;
    }
    return onFirmware(port, id);
}

CommResult CommPort::onFirmware(const QString &port, const BoardIdentity &id)
{
    if (id.modelAnnounced)
        emit hardware_type(id.model());
    Firmware::setFirmwareVersion(id.version);
    const bool current = Firmware::checkFirmwareVersion();
    if (current && id.kind == IdentityKind::Board) {
        m_jumpPending = false;
        serialConnectState = true;
        say("Controller detected.");
        emit comm_open_result(QStringLiteral("connected.\n"));
        LOG_INFO() << QStringLiteral("Connected to %1").arg(port);
        LOG_INFO() << QStringLiteral("Hardware: QMX-%1 Version: %2").arg(id.model()).arg(Firmware::versionText(id.version));
        return CommResult::SUCCESS;
    }
    if (m_jumpPending) {
        // The last jump left the board in its firmware: sending it again would only
        // repeat the same round for ever.
        m_jumpPending = false;
        const QString found = id.kind == IdentityKind::Board
                                  ? QStringLiteral("firmware %1").arg(Firmware::versionText(id.version))
                                  : QStringLiteral("the older text firmware");
        const QString text = QStringLiteral("bootloader did not start: %1 found, %2 required.")
                                 .arg(found, Firmware::versionText(Firmware::kRequiredVersion));
        LOG_ERROR() << QStringLiteral("%1: %2").arg(port, text);
        return release(text + QLatin1Char('\n'));
    }
    // A board sent to its bootloader with nothing to flash would stay there.
    if (const QString problem = Firmware::imageProblem(Firmware::imagePath()); !problem.isEmpty()) {
        const QString found = id.kind == IdentityKind::Board
                                  ? QStringLiteral("firmware %1 found").arg(Firmware::versionText(id.version))
                                  : QStringLiteral("older text firmware found");
        return withoutImage(port, found, problem);
    }
    say("Firmware update required. Activating bootloader.");
    LOG_INFO() << "Firmware update required.";
    emit comm_open_result(QStringLiteral("Firmware update required."));
    bootloaderJump();
    m_jumpPending = true;
    // The port stays with the child until the board's restart drops it.
    return CommResult::BOOTLOADER_STARTED;
}
