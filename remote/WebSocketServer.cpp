#include "remote/WebSocketServer.h"

#include "core/BackgroundPool.h"
#include "core/Clock.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/store/SafeFile.h"
#include "core/tools/ToolLibrary.h"
#include "remote/AllocatorTrim.h"
#include "remote/Base64.h"
#include "remote/OrderedJson.h"
#include "remote/RemoteConsole.h"
#include "remote/RemoteFolderTree.h"
#include "remote/RemoteToolTable.h"
#include "remote/WebCamera.h"
#include "remote/WebSocketConnection.h"
#include "ui/system/SoftwareUpdate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace {

double round3(double v)
{
    return std::round(v * 1000.0) / 1000.0;
}

QByteArray axisArray(const AxisVector &values)
{
    QByteArray out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += OrderedJson::number(values[i]);
    }
    return out + ']';
}

// The text of a JSON value for a console line (a command that is not text, say).
QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    const QByteArray doc = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(doc.mid(1, doc.size() - 2));
}

// A byte count sent by a client: a non-negative whole number that a double holds exactly.
std::optional<qint64> byteCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 0 || d != std::trunc(d) || d > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// A CRC-32 written as hexadecimal, either case, with or without "0x".
std::optional<quint64> hexChecksum(const QString &text)
{
    QString digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    for (const QChar c : digits) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

QString peerText(WebSocketConnection *client)
{
    return client->peerAddress().toString();
}

// Replaces `to` with `from` in one step, as the platform's rename does (an existing file
// of that name is replaced on Linux).
bool platformRename(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Appends `bytes` to the file `path`; false, with the system's error number, when they did
// not all reach it (a full disk).
bool appendBytes(const QString &path, const QByteArray &bytes, int *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return false;
        }
        at += n;
    }
    if (::close(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

QByteArray errorMessage(const char *command, const QString &message)
{
    return OrderedJson().add(QLatin1String("command"), command).add(QLatin1String("message"), message).text();
}

} // namespace

WebSocketServer::WebSocketServer(QObject *parent)
    : QObject(parent)
{
    status_timer = new QTimer(this);
    status_timer->setSingleShot(true);
    status_timer->setInterval(kStatusMs);
    status_timer->setTimerType(Qt::PreciseTimer);
    connect(status_timer, &QTimer::timeout, this, [this] {
        // A tick that came late shortens the next wait, so the pace holds at 250 ms on a
        // busy machine instead of drifting by every delay.
        m_statusDue += kStatusMs;
        broadcastStatus(false);
    });

    ping_timer = new QTimer(this);
    ping_timer->setInterval(kPingMs);
    connect(ping_timer, &QTimer::timeout, this, &WebSocketServer::send_pings);
    ping_timer->start();

    // The peer's address is judged on the bare TCP connection, before a byte of the
    // handshake is read; allowed ones get their handshake. The Origin is judged once the
    // connection stands, so a refused page gets a close code it can read instead of a
    // failed handshake.
    m_pace.start();
    m_tcp = new QTcpServer(this);
    connect(m_tcp, &QTcpServer::newConnection, this, &WebSocketServer::onTcpConnection);

    m_pumpTimer = new QTimer(this);
    m_pumpTimer->setSingleShot(true);
    m_pumpTimer->setInterval(0);
    connect(m_pumpTimer, &QTimer::timeout, this, &WebSocketServer::pump_messages);

    // The tool table file away from this thread: a save waits for the disk, and the
    // telemetry would wait with it.
    startWorker(QStringLiteral("RemoteToolThread"), m_toolThread, m_toolWorker);
    // The folder is walked away from the GUI thread: a large folder would hold the panel.
    startWorker(QStringLiteral("RemoteTreeThread"), m_treeThread, m_treeWorker);
    startWorker(QStringLiteral("RemoteParseThread"), m_parseThread, m_parseWorker);
}

void WebSocketServer::startWorker(const QString &name, QThread *&thread, QObject *&worker)
{
    thread = new QThread(this);
    thread->setObjectName(name);
    worker = new QObject;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    // Walks of a large folder and the tool file's jobs are as much work as clients ask
    // for: on a busy panel they yield to the GUI thread and the telemetry.
    QMetaObject::invokeMethod(worker, [] { BackgroundPool::lowerThisThread(); }, Qt::QueuedConnection);
}

WebSocketServer::~WebSocketServer()
{
    if (m_ownThread)
        shutdown();
    stop_camera();
    m_treeThread->quit();
    m_treeThread->wait();
    m_toolThread->quit();
    m_toolThread->wait();
    m_parseThread->quit();
    m_parseThread->wait();
    for (ClientState &state : client_states) {
        if (state.targetFile && !state.tempFile.isEmpty())
            QFile::remove(state.tempFile);
    }
}

void WebSocketServer::connectHardware(HardwareEvents *events)
{
    hw = events;
    connect(hw, &HardwareEvents::file_name, this, [this](const QString &name) { filename = name; });
    connect(hw, &HardwareEvents::file_info, this, [this](const QString &info) { fileinfo = info; });
    connect(hw, &HardwareEvents::file_progress, this, [this](double fraction) { progress = fraction; });
    connect(hw, &HardwareEvents::current_line, this, [this](int line) { current_line = line; });
    connect(hw, &HardwareEvents::file_total_lines, this, [this](int lines) { total_lines = lines; });
    connect(hw, &HardwareEvents::mach_state, this, [this](MachState state) {
        const bool stands = standing(state);
        if (stands && (!standing(mach_state) || !m_standing.isValid()))
            m_standing.start();
        else if (!stands)
            m_standing.invalidate();
        mach_state = state;
    });
    connect(hw, &HardwareEvents::mach_pos, this, &WebSocketServer::handle_mach_pos);
    connect(hw, &HardwareEvents::wcs_offset, this, &WebSocketServer::handle_wcs_offset);
    connect(hw, &HardwareEvents::current_units, this, [this](const QString &u) { units = u; });
    // Every change of the tool table, on the panel or by a client, goes to every client
    // once: the announcement of a change made here was sent already.
    connect(hw, &HardwareEvents::tool_table_changed, this, [this] {
        if (m_ownToolEchoes > 0) {
            --m_ownToolEchoes;
            return;
        }
        // Changed on the panel: a table read already or being read may be older.
        table_changed(m_toolJobs);
    });
}

bool WebSocketServer::standing(MachState state)
{
    // No board, or a board with nothing to run: no stop can be needed.
    return state == MachState::IDLE || state == MachState::NONE || state == MachState::OFFLINE;
}

void WebSocketServer::handle_mach_pos(const AxisVector &position)
{
    for (size_t i = 0; i < position.size(); ++i)
        mach_pos[i] = round3(position[i]);
}

void WebSocketServer::handle_wcs_offset(const AxisVector &offset)
{
    for (size_t i = 0; i < offset.size(); ++i)
        wcs_offset[i] = round3(offset[i]);
}

bool WebSocketServer::startServer(quint16 port)
{
    if (!m_tcp->listen(QHostAddress::Any, port)) {
        RemoteConsole::line(QStringLiteral("Failed to start server %1").arg(m_tcp->errorString()));
        return false;
    }
    m_port = m_tcp->serverPort();
    m_listening = true;
    RemoteConsole::line(QStringLiteral("Websocket server started"));
    // What bursts of clients freed goes back to the system, from a thread of the trim's own.
    if (!m_trim) {
        AllocatorTrim::returnLargeBlocksAtOnce();
        m_trim = new AllocatorTrim(this);
        if (standing(mach_state) && !m_standing.isValid())
            m_standing.start();
        // Only while the machine has stood a while: a trim holds the GUI thread's arena
        // (for 50-70 ms after a large job was opened), and while anything moves that thread
        // serves PAUSE and ABORT. Memory freed meanwhile waits for the next stand.
        m_trim->setMayTrim([this] { return m_standing.isValid() && m_standing.elapsed() >= kStandBeforeTrimMs; });
        m_trim->start();
    }
    start_camera();
    return true;
}

bool WebSocketServer::startInOwnThread(quint16 port)
{
    if (m_ownThread)
        return m_listening;
    // The multimedia layer belongs to the GUI thread: the camera is asked for here.
    if (!m_cameraInput)
        m_cameraInput = WebCamera::first_video_input();
    m_ownThread = new QThread;
    m_ownThread->setObjectName(QStringLiteral("RemoteServerThread"));
    moveToThread(m_ownThread);
    m_ownThread->start();
    bool ok = false;
    QMetaObject::invokeMethod(this, [this, port, &ok] { ok = startServer(port); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool WebSocketServer::isListening() const
{
    return m_listening;
}

quint16 WebSocketServer::serverPort() const
{
    return m_port;
}

void WebSocketServer::shutdown()
{
    if (m_ownThread && QThread::currentThread() != m_ownThread) {
        // Closed in its own thread, then handed back to the caller's, where it ends.
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(this, [this, home] {
            shutdown_here();
            // A timer still running would be handed to the caller's thread by a queued
            // call that is lost when the server ends first; at shutdown none is needed.
            for (QTimer *timer : findChildren<QTimer *>())
                timer->stop();
            moveToThread(home);
        }, Qt::BlockingQueuedConnection);
        m_ownThread->quit();
        m_ownThread->wait();
        delete m_ownThread;
        m_ownThread = nullptr;
        return;
    }
    shutdown_here();
}

void WebSocketServer::shutdown_here()
{
    // Nothing here waits: open connections end with the process.
    stop_camera();
    const bool wasListening = m_tcp->isListening();
    m_tcp->close();
    status_timer->stop();
    m_listening = false;
    if (wasListening)
        RemoteConsole::line(QStringLiteral("Websocket server stopped"));
}

int WebSocketServer::maxClients() const
{
    return Settings().getInt(QLatin1String(kMaxClientsKey));
}

qint64 WebSocketServer::maxUploadBytes() const
{
    return Settings().getInt(QLatin1String(kMaxUploadKey));
}

// ---- connections ----

void WebSocketServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        if (!RemoteAccessPolicy::peer_allowed(socket->peerAddress())) {
            RemoteConsole::line(QStringLiteral("Refused connection from %1: not a local network address")
                                    .arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Room for a handshake: one address holds at most a few, all of them at most
        // kSpareConnections; past either the oldest gives way (of this address, or of
        // the one holding most), so no one fills the room a phone needs to get in.
        if (WebSocketConnection *oldest =
                giving_way(m_handshaking, socket->peerAddress(), kHandshakesPerAddress, kSpareConnections)) {
            RemoteConsole::line(QStringLiteral("Closed connection from %1: room for a newer handshake")
                                    .arg(oldest->peerAddress().toString()));
            m_handshaking.removeOne(oldest);
            oldest->abort();
        }
        auto *connection = new WebSocketConnection(socket, this);
        connection->setMaxMessageBytes(kMaxMessageBytes);
        connection->setMaxMessageMs(m_messageMs);
        connection->setLingerMs(m_lingerMs);
        m_handshaking.append(connection);
        // A connection that is no client by then (silent, or slow on purpose) goes.
        QPointer<WebSocketConnection> guard(connection);
        // Its client's budget once it is one; before and after, the server's.
        connection->setReadGate([this, guard](qint64 bytes, int messages) {
            return guard && charge_read(guard.data(), bytes, messages);
        });
        QTimer::singleShot(kHandshakeMs, this, [this, guard] {
            if (guard && m_handshaking.removeOne(guard.data())) {
                RemoteConsole::line(QStringLiteral("Closed connection from %1: no handshake in time")
                                        .arg(guard->peerAddress().toString()));
                guard->abort();
            }
        });
        connect(connection, &WebSocketConnection::opened, this, [this, guard] {
            if (guard && m_handshaking.removeOne(guard.data()))
                onNewConnection(guard.data());
        });
        // Once it takes no more messages (a handshake refused, a client closed or failed)
        // it holds no place, and it goes when its TCP connection ends.
        connect(connection, &WebSocketConnection::finished, this, [this, connection] {
            m_handshaking.removeOne(connection);
            if (!connection->tcpEnded())
                keep_leaving(connection);
        });
        connect(connection, &WebSocketConnection::disconnected, this, [this, connection] {
            m_handshaking.removeOne(connection);
            m_leaving.removeOne(connection);
            connection->deleteLater();
        });
    }
}

void WebSocketServer::keep_leaving(WebSocketConnection *connection)
{
    // A client that gets itself closed again and again keeps only a few of its last
    // closes waiting for its answer.
    if (WebSocketConnection *oldest =
            giving_way(m_leaving, connection->peerAddress(), kLeavingPerAddress, kLeavingConnections)) {
        m_leaving.removeOne(oldest);
        oldest->abort();
    }
    m_leaving.append(connection);
}

WebSocketConnection *WebSocketServer::giving_way(const QList<WebSocketConnection *> &connections,
                                                 const QHostAddress &address, int perAddress, int total) const
{
    if (connections_from(connections, address) >= perAddress)
        return oldest_of(connections, address);
    if (connections.size() >= total)
        return oldest_of(connections, busiest(connections));
    return nullptr;
}

int WebSocketServer::connections_from(const QList<WebSocketConnection *> &connections, const QHostAddress &address)
{
    return int(std::count_if(connections.begin(), connections.end(),
                             [&](WebSocketConnection *c) { return c->peerAddress().isEqual(address); }));
}

WebSocketConnection *WebSocketServer::oldest_of(const QList<WebSocketConnection *> &connections, const QHostAddress &address)
{
    for (WebSocketConnection *c : connections)
        if (c->peerAddress().isEqual(address))
            return c;
    return nullptr;
}

QHostAddress WebSocketServer::busiest(const QList<WebSocketConnection *> &connections) const
{
    QHash<QString, int> count;
    QHostAddress most;
    int top = 0;
    for (WebSocketConnection *c : connections) {
        const int n = ++count[c->peerAddress().toString()];
        if (n > top) {
            top = n;
            most = c->peerAddress();
        }
    }
    return most;
}

AddressLoad &WebSocketServer::address_load(const QString &address)
{
    AddressLoad &load = m_load[address];
    const qint64 now = m_pace.elapsed();
    if (now > load.at) {
        const double keep = std::exp2(-double(now - load.at) / kLoadHalfLifeMs);
        load.connects *= keep;
        load.messages *= keep;
        load.turnedAway *= keep;
        load.at = now;
    }
    return load;
}

int WebSocketServer::address_pressure(const QString &address)
{
    const AddressLoad &load = address_load(address);
    // A second of a client's full budget weighs as much as one connection; one
    // connection (a phone that came once) weighs nothing.
    return std::max(0, int(load.connects + load.messages / kBudgetMessages) - 1);
}

bool WebSocketServer::transferring(const ClientState &state) const
{
    if (state.targetFile.has_value() || state.downloadFile.has_value())
        return true;
    // One asked for and waiting its turn in the inbox counts as begun.
    return std::any_of(state.inbox.begin(), state.inbox.end(), [](const QByteArray &m) {
        return m.size() <= 4096 && (m.contains("\"downloadFile\"") || m.contains("\"startUpload\""));
    });
}

WebSocketConnection *WebSocketServer::room_for(const QString &address)
{
    QHash<QString, int> held;
    for (WebSocketConnection *c : std::as_const(clients))
        ++held[c->peerAddress().toString()];
    // An address turned away lately that comes back is one that keeps coming back: it
    // waits for a free place, or takes one of its own.
    const bool returning = address_load(address).turnedAway >= 0.5;
    const qint64 now = Clock::or_system(m_clock).now();
    struct Rank {
        bool deaf; // takes nothing it is sent (its queue full, or pings unanswered)
        bool heavy; // read much lately, or held back now
        int held;
        int pressure;
        qint64 talkedAt;
        bool operator>(const Rank &o) const
        {
            if (deaf != o.deaf)
                return deaf;
            if (heavy != o.heavy)
                return heavy;
            if (held != o.held)
                return held > o.held;
            if (pressure != o.pressure)
                return pressure > o.pressure;
            return talkedAt > o.talkedAt;
        }
    };
    WebSocketConnection *chosen = nullptr;
    Rank worst{};
    // Newest first: among clients alike, the one that came last goes.
    for (auto c_it = clients.crbegin(); c_it != clients.crend(); ++c_it) {
        WebSocketConnection *c = *c_it;
        auto it = client_states.find(c);
        if (it == client_states.end() || transferring(*it))
            continue;
        if (returning && it->address != address)
            continue;
        // One the server holds back (its budget or the shared one, a parse) is heavy,
        // however long ago its last message ended. Messages waiting their turn make no
        // client heavy: a phone that has just opened the page has some waiting for its tree.
        const bool heldBack = c->throttled() || c->readingPaused() || it->waitParse;
        const Rank r{c->bytesToWrite() > kMaxQueuedBytes || it->missed_pings >= 2,
                     heldBack || read_lately(*it) >= double(kLightClientBytes), held.value(it->address),
                     address_pressure(it->address), it->lastMessageAt};
        // A listener: takes what it is sent, talks no more, and its address keeps it alone
        // and does not come and go. A phone left open on the page is one.
        const bool listener = !r.deaf && !r.heavy && r.held == 1 && r.pressure == 0 && it->inbox.isEmpty()
                              && (it->lastMessageAt < 0 || now - it->lastMessageAt >= kListenerQuietMs);
        if (listener)
            continue;
        if (!chosen || r > worst) {
            chosen = c;
            worst = r;
        }
    }
    return chosen;
}

void WebSocketServer::refuse(WebSocketConnection *client, const QString &reason)
{
    RemoteConsole::line(QStringLiteral("Refused client %1: %2").arg(peerText(client), reason));
    client->close(WebSocketConnection::ClosePolicyViolated, reason);
    QPointer<WebSocketConnection> guard(client);
    QTimer::singleShot(kRefusedCloseMs, this, [guard] {
        if (guard)
            guard->abort();
    });
}

void WebSocketServer::onNewConnection(WebSocketConnection *client)
{
    if (!m_policy.origin_allowed(client->origin())) {
        refuse(client, QStringLiteral("Origin not allowed"));
        return;
    }
    const QString address = peerText(client);
    address_load(address).connects += 1;
    if (clients.size() >= maxClients()) {
        // A full house makes room for a newcomer (a phone) by closing a client that does
        // not listen, of the address that holds most or comes and goes most; listeners and
        // transfers stay. An address that keeps coming back is turned away each time, so
        // it never trades the last place with a phone.
        WebSocketConnection *idle = room_for(address);
        if (!idle) {
            address_load(address).turnedAway += 1;
            refuse(client, QStringLiteral("Too many clients"));
            return;
        }
        address_load(client_states.value(idle).address).turnedAway += 1;
        drop_client(idle, QStringLiteral("Too many clients"));
    }
    connect(client, &WebSocketConnection::textMessageReceived, this, &WebSocketServer::processTextMessage);
    connect(client, &WebSocketConnection::finished, this, &WebSocketServer::onClientFinished);
    connect(client, &WebSocketConnection::pong, this, &WebSocketServer::onPong);
    QPointer<WebSocketConnection> guard(client);
    connect(client, &WebSocketConnection::bytesWritten, this, [this, guard] {
        if (guard)
            client_wrote(guard.data());
    });
    clients.append(client);
    ClientState fresh;
    fresh.lastActive = Clock::or_system(m_clock).now();
    fresh.address = address;
    fresh.framesAtPing = client->framesRead();
    client_states.insert(client, fresh);
    if (m_camera)
        m_camera->has_clients = true;
    RemoteConsole::line(QStringLiteral("New client connected: %1").arg(peerText(client)));
    // The first client starts the telemetry; a later one does not put it off, or a
    // client connecting again and again would hold it from everyone.
    if (!status_timer->isActive())
        restart_status_timer();
}

void WebSocketServer::onClientFinished()
{
    auto *client = qobject_cast<WebSocketConnection *>(sender());
    if (!client)
        return;
    cleanup_client(client);
}

void WebSocketServer::cleanup_client(WebSocketConnection *client)
{
    clients.removeAll(client);
    auto it = client_states.find(client);
    if (it != client_states.end()) {
        // The others see the tree again only when the departure cancelled an upload: a
        // client coming and going again and again would otherwise send them a tree each time.
        const bool hadUpload = it->targetFile.has_value();
        cancel_upload(client, false);
        end_download(*it);
        client_states.erase(it);
        if (hadUpload)
            send_file_structure();
    }
    if (clients.isEmpty()) {
        status_timer->stop();
        if (m_camera)
            m_camera->has_clients = false;
    }
}

void WebSocketServer::send_pings()
{
    const QList<WebSocketConnection *> visit = clients;
    for (WebSocketConnection *client : visit) {
        auto it = client_states.find(client);
        if (it == client_states.end())
            continue;
        // Any frame is a sign of life; while the server itself is not reading the client
        // (its inbox full, its budget spent), a pong waiting unread is no missed ping.
        const quint64 frames = client->framesRead();
        if (frames != it->framesAtPing)
            it->missed_pings = 0;
        it->framesAtPing = frames;
        if (client->readingPaused() || client->throttled()) {
            client->ping();
            continue;
        }
        if (++it->missed_pings > kMaxMissedPings) {
            RemoteConsole::line(QStringLiteral("Client %1 timed out. Disconnecting.").arg(peerText(client)));
            // Its end is told at once: the client is cleaned up and deleted as any other.
            client->abort();
            continue;
        }
        client->ping();
    }
    // What addresses no longer connected did has faded: it is forgotten.
    if (m_load.size() > 64) {
        QSet<QString> present;
        for (const ClientState &state : std::as_const(client_states))
            present.insert(state.address);
        for (auto it = m_load.begin(); it != m_load.end();) {
            if (!present.contains(it.key()) && address_pressure(it.key()) == 0)
                it = m_load.erase(it);
            else
                ++it;
        }
    }
}

void WebSocketServer::onPong(quint64, const QByteArray &)
{
    auto *client = qobject_cast<WebSocketConnection *>(sender());
    auto it = client_states.find(client);
    if (it != client_states.end()) {
        it->missed_pings = 0;
        it->lastActive = Clock::or_system(m_clock).now();
    }
}

// ---- messages ----

void WebSocketServer::send(WebSocketConnection *client, const QByteArray &text)
{
    if (m_handling)
        m_handlingSent += text.size();
    client->sendTextMessage(text);
}

void WebSocketServer::broadcastMessage(const QByteArray &text)
{
    // A client with much waiting gets the newest telemetry as soon as it has room, ahead
    // of tables and trees: what is broadcast is a state the next message brings again,
    // so one waits at most, however many fell due.
    m_lastStatus = text;
    for (WebSocketConnection *client : std::as_const(clients)) {
        auto it = client_states.find(client);
        if (it == client_states.end())
            continue;
        it->statusHeld = client->bytesToWrite() > kMaxQueuedBytes;
        if (!it->statusHeld) {
            client->sendTextMessage(text);
            // Out now, not when this busy thread's loop next comes to the socket.
            client->flush();
        }
    }
}

QByteArray WebSocketServer::telemetry_text() const
{
    return OrderedJson()
        .add(QLatin1String("file_name"), filename)
        .add(QLatin1String("file_info"), fileinfo)
        .addNumber(QLatin1String("progress"), std::round(progress * 100.0) / 100.0)
        .add(QLatin1String("current_line"), QStringLiteral("%1 / %2").arg(current_line).arg(total_lines))
        .add(QLatin1String("elapsed_eta"), elapsedEta)
        .add(QLatin1String("mach_state"), GetMachStateDescription(mach_state))
        .addRaw(QLatin1String("mach_pos"), axisArray(mach_pos))
        .addRaw(QLatin1String("wcs_offset"), axisArray(wcs_offset))
        .add(QLatin1String("units"), units)
        .text();
}

void WebSocketServer::broadcastStatus()
{
    broadcastStatus(true);
}

void WebSocketServer::broadcastStatus(bool restart)
{
    if (clients.isEmpty())
        return;
    broadcastMessage(telemetry_text());
    if (clients.isEmpty())
        return;
    // The tables that wait go now, the longest before the next telemetry.
    flush_tables();
    const qint64 now = m_pace.elapsed();
    if (restart || m_statusDue + kStatusMs <= now)
        m_statusDue = now;
    status_timer->start(int(std::clamp<qint64>(m_statusDue + kStatusMs - now, 0, kStatusMs)));
}

void WebSocketServer::send_status_if_due()
{
    if (!status_timer->isActive() || m_statusDue + kStatusMs > m_pace.elapsed())
        return;
    status_timer->stop();
    m_statusDue += kStatusMs;
    broadcastStatus(false);
}

void WebSocketServer::restart_status_timer()
{
    m_statusDue = m_pace.elapsed();
    status_timer->start(kStatusMs);
}

void WebSocketServer::processTextMessage(const QByteArray &message)
{
    auto *client = qobject_cast<WebSocketConnection *>(sender());
    auto it = client_states.find(client);
    if (!client || it == client_states.end())
        return;
    ClientState &state = *it;
    // The same short request twice in a row is answered once: a burst of refreshes
    // costs one tree.
    if (!state.inbox.isEmpty() && message.size() <= 128 && state.inbox.last() == message) {
        const QString command = QJsonDocument::fromJson(message).object().value(QLatin1String("command")).toString();
        if (command == QLatin1String("refreshFileList") || command == QLatin1String("refreshStatus")
            || command == QLatin1String("requestToolTable") || command == QLatin1String("requestVersion"))
            return;
    }
    // Every message waits its turn in the client's inbox, served within the client's
    // budget; a client that sends more than its inbox holds is closed. Reading a message
    // costs little: a flood of them costs its client's slot, not the others' service.
    state.lastActive = Clock::or_system(m_clock).now();
    state.lastMessageAt = state.lastActive;
    address_load(state.address).messages += 1;
    if (state.inbox.size() >= kMaxInbox || state.inboxBytes + message.size() > kMaxInboxBytes) {
        drop_client(client, QStringLiteral("Too many requests"));
        return;
    }
    state.inbox.append(message);
    state.inboxBytes += message.size();
    // Past the pause mark nothing more is read from its connection: its socket's buffer
    // fills and the network holds the rest, so a fast sender (an upload) is slowed by TCP
    // instead of filling the inbox. A large message is one at a time: the next is read
    // once it is handled, into the same room.
    if (state.inboxBytes >= kPauseInboxBytes || message.size() >= kParseAsideBytes)
        client->setReadingPaused(true);
    schedule_pump();
}

void WebSocketServer::refill_budget(ClientState &state) const
{
    const qint64 now = Clock::or_system(m_budgetClock).now();
    if (state.budgetAt < 0) {
        state.messageBudget = kBudgetMessages;
        state.byteBudget = double(kBudgetBytes);
    } else if (now > state.budgetAt) {
        const double seconds = double(now - state.budgetAt) / 1000.0;
        state.messageBudget = std::min<double>(kBudgetMessages, state.messageBudget + seconds * kBudgetMessages);
        state.byteBudget = std::min<double>(double(kBudgetBytes), state.byteBudget + seconds * double(kBudgetBytes));
    }
    state.budgetAt = std::max(state.budgetAt, now);
}

void WebSocketServer::refill_pool()
{
    const qint64 now = Clock::or_system(m_budgetClock).now();
    if (m_poolAt >= 0 && now > m_poolAt) {
        const double seconds = double(now - m_poolAt) / 1000.0;
        m_poolMessages = std::min<double>(kServerBudgetMessages, m_poolMessages + seconds * kServerBudgetMessages);
        m_poolBytes = std::min<double>(double(kServerBudgetBytes), m_poolBytes + seconds * double(kServerBudgetBytes));
    }
    m_poolAt = std::max(m_poolAt, now);
}

bool WebSocketServer::take_budget(ClientState &state)
{
    // The message's bytes were paid for as they were read; what earlier messages made the
    // server send is paid off before another is handled.
    refill_budget(state);
    refill_pool();
    if (state.messageBudget < 1.0 || state.byteBudget < 0 || m_poolMessages < 1.0)
        return false;
    state.messageBudget -= 1.0;
    m_poolMessages -= 1.0;
    return true;
}

qint64 WebSocketServer::budget_wait(ClientState &state)
{
    refill_budget(state);
    refill_pool();
    const double forMessage = (1.0 - state.messageBudget) * 1000.0 / kBudgetMessages;
    const double forBytes = -state.byteBudget * 1000.0 / double(kBudgetBytes);
    const double forPool = (1.0 - m_poolMessages) * 1000.0 / kServerBudgetMessages;
    const double wait = std::max({forMessage, forBytes, forPool});
    if (wait <= 0)
        return 0;
    return std::max<qint64>(1, qint64(std::ceil(wait)));
}

bool WebSocketServer::ready(WebSocketConnection *client, const ClientState &state) const
{
    return !state.inbox.isEmpty() && state.waitTree == 0 && !state.waitTool && !state.waitFolder && !state.waitParse
           && client->bytesToWrite() <= kMaxOutgoingBytes;
}

void WebSocketServer::schedule_pump()
{
    if (!m_pumpTimer->isActive() || m_pumpTimer->remainingTime() > 0)
        m_pumpTimer->start(0);
}

void WebSocketServer::pump_messages()
{
    // One message per client in turn, until the slice is used; the rest waits for the
    // next turn of the event loop, after the panel's own events.
    QElapsedTimer slice;
    slice.start();
    bool handled = true;
    while (handled && slice.elapsed() < kSliceMs) {
        handled = false;
        const QList<WebSocketConnection *> visit = clients;
        for (WebSocketConnection *client : visit) {
            auto it = client_states.find(client);
            if (it == client_states.end() || !ready(client, *it) || !take_budget(*it))
                continue;
            // Telemetry that fell due meanwhile goes first: a slice of messages holds it
            // back by one message at most.
            send_status_if_due();
            it = client_states.find(client);
            if (it == client_states.end())
                continue;
            serve_first(client, *it);
            handled = true;
            if (slice.elapsed() >= kSliceMs)
                break;
        }
    }
    // More at once when a client is ready and within its budget; else when the first
    // budget fills enough.
    qint64 wait = -1;
    for (WebSocketConnection *client : std::as_const(clients)) {
        auto it = client_states.find(client);
        if (it == client_states.end() || !ready(client, *it))
            continue;
        const qint64 w = budget_wait(*it);
        wait = wait < 0 ? w : std::min(wait, w);
        if (wait == 0)
            break;
    }
    if (wait >= 0 && !m_pumpTimer->isActive())
        m_pumpTimer->start(int(std::min<qint64>(wait, 1000)));
}

void WebSocketServer::serve_first(WebSocketConnection *client, ClientState &state)
{
    const QByteArray message = state.inbox.takeFirst();
    state.inboxBytes -= message.size();
    if (message.size() >= kParseAsideBytes) {
        // Parsed off this thread; meanwhile its client's later messages wait in the
        // inbox and in the network, so they keep their order.
        state.waitParse = true;
        client->setReadingPaused(true);
        QPointer<WebSocketConnection> guard(client);
        QMetaObject::invokeMethod(m_parseWorker, [this, guard, message] {
            QJsonParseError error;
            QJsonDocument doc = QJsonDocument::fromJson(message, &error);
            const bool parsed = error.error == QJsonParseError::NoError;
            QMetaObject::invokeMethod(this, [this, guard, message, doc = std::move(doc), parsed] {
                if (guard)
                    handle_parsed(guard.data(), message, doc, parsed);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    handle_parsed(client, message, doc, error.error == QJsonParseError::NoError);
}

void WebSocketServer::handle_parsed(WebSocketConnection *client, const QByteArray &message, const QJsonDocument &doc,
                                    bool parsed)
{
    // The client may be gone, its state with it, once the message is handled (dropped).
    auto it = client_states.find(client);
    if (it == client_states.end())
        return;
    const bool wasAside = std::exchange(it->waitParse, false);
    if (it->inboxBytes <= kPauseInboxBytes / 2)
        client->setReadingPaused(false);
    m_handling = client;
    m_handlingSent = 0;
    const qint64 received = it->receivedBytes;
    handle_message(client, doc, parsed);
    m_handling = nullptr;
    it = client_states.find(client);
    if (it == client_states.end())
        return;
    if (wasAside)
        schedule_pump();
    if (std::exchange(m_handleAgain, false)) {
        // It needs the folders counted: handled again once a walk has counted them.
        it->inbox.prepend(message);
        it->inboxBytes += message.size();
        request_tree(client);
        return;
    }
    if (it->receivedBytes - received >= kBytesPaidPiece) {
        it->messageBudget = std::min<double>(kBudgetMessages, it->messageBudget + 1.0);
        m_poolMessages = std::min<double>(kServerBudgetMessages, m_poolMessages + 1.0);
    }
    // What the message made the server send is paid for by its sender.
    charge(*it, m_handlingSent);
}

void WebSocketServer::charge(ClientState &state, qint64 bytes)
{
    if (bytes <= 0)
        return;
    refill_budget(state);
    state.byteBudget = std::max<double>(-double(kMaxDebtBytes), state.byteBudget - double(bytes));
}

bool WebSocketServer::charge_read(WebSocketConnection *client, qint64 bytes, int messages)
{
    // Telemetry that fell due meanwhile goes before the next piece is read: a turn of the
    // event loop reads a piece of every client's, and eight clients sending large
    // messages held it a turn behind each time.
    send_status_if_due();
    auto it = client_states.find(client);
    if (it == client_states.end()) {
        // A connection on its way out: what it still sends is thrown away at the cost of
        // the shared budget, and waits while that is spent.
        refill_pool();
        m_poolMessages -= messages;
        m_poolBytes -= double(bytes);
        if (m_poolMessages >= 0 && m_poolBytes >= 0)
            return true;
        resume_when_paid(client);
        return false;
    }
    refill_budget(*it);
    refill_pool();
    it->readLately = read_lately(*it) + double(bytes) + double(messages) * double(WebSocketConnection::kPaidPieceBytes);
    it->messageBudget -= messages;
    it->byteBudget = std::max<double>(-double(kMaxDebtBytes), it->byteBudget - double(bytes));
    m_poolMessages -= messages;
    m_poolBytes -= double(bytes);
    // The shared budget is paid by all but holds back only those that read much lately:
    // eight senders of large messages spend it, and a phone's first messages still go.
    const bool light = it->readLately < double(kLightClientBytes);
    if (it->messageBudget >= 0 && it->byteBudget >= 0 && (light || (m_poolMessages >= 0 && m_poolBytes >= 0)))
        return true;
    // Reading stops until both budgets cover a frame again.
    resume_when_paid(client);
    return false;
}

double WebSocketServer::read_lately(ClientState &state) const
{
    const qint64 now = Clock::or_system(m_budgetClock).now();
    if (state.readAt >= 0 && now > state.readAt)
        state.readLately *= std::exp2(-double(now - state.readAt) / 1000.0);
    state.readAt = std::max(state.readAt, now);
    return state.readLately;
}

void WebSocketServer::resume_when_paid(WebSocketConnection *client)
{
    auto it = client_states.find(client);
    refill_pool();
    const double forPool = std::max((1.0 - m_poolMessages) * 1000.0 / kServerBudgetMessages,
                                    -m_poolBytes * 1000.0 / double(kServerBudgetBytes));
    double wait = forPool;
    if (it != client_states.end()) {
        refill_budget(*it);
        const bool light = read_lately(*it) < double(kLightClientBytes);
        wait = std::max({(1.0 - it->messageBudget) * 1000.0 / kBudgetMessages,
                         -it->byteBudget * 1000.0 / double(kBudgetBytes), light ? 0.0 : forPool});
    }
    if (wait <= 0) {
        client->resumeReading();
        return;
    }
    // Those that wait for the shared budget are read again in the order they stopped,
    // each one read before any is read twice.
    QPointer<WebSocketConnection> guard(client);
    QTimer::singleShot(int(std::clamp<qint64>(qint64(std::ceil(wait)), 1, 1000)), this, [this, guard] {
        if (guard)
            resume_when_paid(guard.data());
    });
}

void WebSocketServer::client_wrote(WebSocketConnection *client)
{
    auto it = client_states.find(client);
    if (it == client_states.end())
        return;
    // Telemetry first, then the newest table, then the newest tree, each once the
    // queue has room.
    if (client->bytesToWrite() <= kMaxQueuedBytes && it->statusHeld) {
        it->statusHeld = false;
        client->sendTextMessage(m_lastStatus);
    }
    if (client->bytesToWrite() <= kMaxQueuedBytes && it->treeHeld && !m_lastTree.isEmpty()) {
        it->treeHeld = false;
        client->sendTextMessage(m_lastTree);
    }
    it = client_states.find(client);
    if (it != client_states.end() && ready(client, *it))
        schedule_pump();
}

void WebSocketServer::drop_client(WebSocketConnection *client, const QString &reason)
{
    cleanup_client(client);
    refuse(client, reason);
}

void WebSocketServer::handle_message(WebSocketConnection *client, const QJsonDocument &doc, bool parsed)
{
    if (!parsed) {
        RemoteConsole::clientLine(QStringLiteral("Failed to decode JSON message"));
        return;
    }
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    if (!obj.contains(QLatin1String("command")))
        return;
    const QJsonValue commandValue = obj.value(QLatin1String("command"));
    const QString command = commandValue.isString() ? commandValue.toString() : QString();
    auto has = [&obj](std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            if (!obj.contains(QLatin1String(key)))
                return false;
        }
        return true;
    };
    auto field = [&obj](const char *key) { return obj.value(QLatin1String(key)); };

    if (command == QLatin1String("refreshFileList")) {
        send_file_structure();
    } else if (command == QLatin1String("refreshStatus")) {
        // The asker's answer: the others keep their own pace.
        send(client, telemetry_text());
    } else if (command == QLatin1String("deleteFile")) {
        if (has({"filePath"}))
            delete_file(field("filePath"));
    } else if (command == QLatin1String("renameFile")) {
        if (has({"filePath", "newName"}))
            rename_file(field("filePath"), field("newName"), "Error renaming file: ");
    } else if (command == QLatin1String("moveFile")) {
        if (has({"sourcePath", "destPath"}))
            rename_file(field("sourcePath"), field("destPath"), "Error moving file: ");
    } else if (command == QLatin1String("createFolder")) {
        if (has({"folderPath"}))
            create_folder(client, field("folderPath"));
    } else if (command == QLatin1String("deleteFolder")) {
        if (has({"folderPath"}))
            delete_folder(client, field("folderPath"));
    } else if (command == QLatin1String("startUpload")) {
        if (has({"fileName", "totalSize"}))
            start_upload(client, field("fileName"), field("totalSize"), field("checksum"));
    } else if (command == QLatin1String("uploadChunk")) {
        if (has({"fileName", "chunkData", "offset"}))
            receive_chunk(client, field("fileName"), field("chunkData"));
    } else if (command == QLatin1String("finishUpload")) {
        complete_upload(client);
    } else if (command == QLatin1String("uploadCancel")) {
        cancel_upload(client);
    } else if (command == QLatin1String("downloadFile")) {
        if (has({"filePath"}))
            start_download(client, field("filePath"));
    } else if (command == QLatin1String("downloadCancel")) {
        cancel_download(client);
    } else if (command == QLatin1String("previewFile")) {
        if (has({"filePath"}))
            preview_file(client, field("filePath"));
    } else if (dispatch_tool_command(client, command, obj)) {
    } else {
        RemoteConsole::clientLine(QStringLiteral("Unknown command: %1").arg(RemoteConsole::clientText(valueText(commandValue))));
    }
}

// ---- folder ----

std::optional<QString> WebSocketServer::validate_path(const QJsonValue &path) const
{
    if (!path.isString())
        return std::nullopt;
    // The tool table changes only through its own commands, with their checks.
    RemotePaths paths = m_paths;
    paths.setProtected({ToolLibrary().get_images_dir()});
    return paths.validate_path(path.toString());
}

void WebSocketServer::send_file_structure()
{
    // The client whose message made the change reads on only after its tree.
    request_tree(m_handling);
}

void WebSocketServer::request_tree(WebSocketConnection *waiting)
{
    ++m_treeAsked;
    if (waiting) {
        auto it = client_states.find(waiting);
        if (it != client_states.end())
            it->waitTree = m_treeAsked;
    }
    if (!m_treeWalking)
        start_walk();
}

void WebSocketServer::start_walk()
{
    // Every request made before this walk starts is answered by it.
    m_treeWalking = m_treeAsked;
    m_foldersMadeInWalk = 0;
    const quint64 walk = m_treeWalking;
    const QString base = m_paths.base();
    // The tool table's folder is the program's, not the clients': it is not shown, so no
    // client offers to delete what the server would refuse.
    const QStringList hidden{ToolLibrary().get_images_dir()};
    QMetaObject::invokeMethod(m_treeWorker, [this, walk, base, hidden] {
        QString error;
        qint64 folders = 0;
        const std::optional<QByteArray> tree = RemoteFolderTree::get_file_structure(base, &error, hidden, &folders);
        QMetaObject::invokeMethod(this, [this, walk, tree, error, folders] { tree_done(walk, tree, error, folders); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void WebSocketServer::tree_done(quint64 walk, const std::optional<QByteArray> &tree, const QString &error,
                                qint64 folders)
{
    m_treeWalking = 0;
    // Those made while it walked may be counted twice until the next walk: never too few.
    m_folderCount = folders + m_foldersMadeInWalk;
    if (tree) {
        m_lastTree = *tree;
        const QByteArray &message = m_lastTree;
        for (WebSocketConnection *client : std::as_const(clients)) {
            auto it = client_states.find(client);
            if (it == client_states.end())
                continue;
            // A client that does not read gets the newest tree once it has room.
            it->treeHeld = client->bytesToWrite() > kMaxQueuedBytes;
            if (!it->treeHeld)
                client->sendTextMessage(message);
        }
    } else {
        RemoteConsole::line(QStringLiteral("Error sending file structure: %1").arg(RemoteConsole::clientText(error)));
    }
    for (auto it = client_states.begin(); it != client_states.end(); ++it) {
        if (it->waitTree && it->waitTree <= walk) {
            it->waitTree = 0;
            for (const QByteArray &text : std::exchange(it->afterTree, {}))
                send(it.key(), text);
        }
    }
    if (m_treeAsked > walk)
        start_walk();
    schedule_pump();
}

void WebSocketServer::delete_file(const QJsonValue &path)
{
    const std::optional<QString> full = validate_path(path);
    if (!full)
        return;
    const QFileInfo info(*full);
    if (!info.exists() || info.isDir())
        return;
    QFile file(*full);
    if (!file.remove()) {
        RemoteConsole::line(QStringLiteral("Error deleting file: %1").arg(file.errorString()));
        return;
    }
    send_file_structure();
}

void WebSocketServer::rename_file(const QJsonValue &path, const QJsonValue &newName, const char *failure)
{
    const std::optional<QString> from = validate_path(path);
    if (!from)
        return;
    const std::optional<QString> to = validate_path(newName);
    if (!to)
        return;
    const QFileInfo info(*from);
    if (!info.exists() || info.isDir())
        return;
    QString error;
    if (!platformRename(*from, *to, &error)) {
        RemoteConsole::line(QLatin1String(failure) + error);
        return;
    }
    send_file_structure();
}

void WebSocketServer::create_folder(WebSocketConnection *client, const QJsonValue &path)
{
    const std::optional<QString> full = validate_path(path);
    if (!full || QFileInfo::exists(*full) || QFileInfo(*full).isSymLink())
        return;
    QString why;
    switch (make_folders(*full, &why)) {
    case Made::Later:
        return;
    case Made::Refused:
    case Made::Failed:
        RemoteConsole::line(QStringLiteral("Error creating folder: ") + why);
        send(client, errorMessage("folderError", why));
        return;
    case Made::Done:
        break;
    }
    send_file_structure();
}

WebSocketServer::Made WebSocketServer::make_folders(const QString &folder, QString *why)
{
    const QStringList missing = FolderBounds::missing(folder);
    if (missing.isEmpty())
        return Made::Done;
    // Too deep or no room is told at once; the count is the last walk's, never a walk here.
    *why = FolderBounds::refusal(m_paths.base(), folder, 0);
    if (!why->isEmpty())
        return Made::Refused;
    if (!m_folderCount) {
        m_handleAgain = true;
        return Made::Later;
    }
    *why = FolderBounds::refusal(m_paths.base(), folder, *m_folderCount);
    if (!why->isEmpty())
        return Made::Refused;
    for (const QString &f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), 0777) == 0) {
            ++*m_folderCount;
            ++m_foldersMadeInWalk;
        } else if (errno != EEXIST) {
            const int error = errno;
            RemoteConsole::line(QStringLiteral("Cannot create %1: %2")
                                    .arg(RemoteConsole::clientText(f), QString::fromLocal8Bit(std::strerror(error))));
            *why = SafeFile::operatorReason(error, QStringLiteral("Could not create the folder"));
            return Made::Failed;
        }
    }
    return Made::Done;
}

void WebSocketServer::delete_folder(WebSocketConnection *client, const QJsonValue &path)
{
    const std::optional<QString> full = validate_path(path);
    if (!full)
        return;
    const QFileInfo info(*full);
    if (!info.isDir())
        return;
    if (m_paths.is_base(*full)) {
        RemoteConsole::line(QStringLiteral("Security violation: Attempt to delete root folder"));
        return;
    }
    // A folder of thousands is removed by the folder thread, after any walk before it; its
    // client waits for it and then for the tree, nobody else does.
    auto it = client_states.find(client);
    if (it != client_states.end())
        it->waitFolder = true;
    QPointer<WebSocketConnection> guard(client);
    const QString target = *full;
    QMetaObject::invokeMethod(m_treeWorker, [this, guard, target] {
        // Entries below are removed, links among them as links, never what they point to.
        const bool removed = QDir(target).removeRecursively();
        QMetaObject::invokeMethod(this, [this, guard, target, removed] {
            WebSocketConnection *asker = guard.data();
            auto it = client_states.find(asker);
            if (asker && it != client_states.end())
                it->waitFolder = false;
            else
                asker = nullptr;
            if (!removed)
                RemoteConsole::line(QStringLiteral("Error deleting folder: cannot remove all of %1")
                                        .arg(RemoteConsole::clientText(target)));
            else
                request_tree(asker);
            schedule_pump();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

// ---- upload ----

void WebSocketServer::drop_upload(ClientState &state)
{
    if (state.uploadTimer) {
        state.uploadTimer->stop();
        state.uploadTimer->deleteLater();
        state.uploadTimer = nullptr;
    }
}

void WebSocketServer::arm_upload_timer(WebSocketConnection *client, ClientState &state)
{
    state.uploadDeadline = Clock::or_system(m_clock).now() + kUploadTimeoutMs;
    if (!state.uploadTimer) {
        state.uploadTimer = new QTimer(this);
        state.uploadTimer->setSingleShot(true);
        QPointer<WebSocketConnection> guard(client);
        connect(state.uploadTimer, &QTimer::timeout, this, [this, guard] {
            if (!guard)
                return;
            auto it = client_states.find(guard.data());
            if (it == client_states.end())
                return;
            const qint64 left = it->uploadDeadline - Clock::or_system(m_clock).now();
            if (left > 0)
                it->uploadTimer->start(int(left));
            else
                handle_upload_timeout(guard.data());
        });
    }
    state.uploadTimer->start(kUploadTimeoutMs);
}

void WebSocketServer::check_upload_timeouts()
{
    const qint64 now = Clock::or_system(m_clock).now();
    const QList<WebSocketConnection *> visit = clients;
    for (WebSocketConnection *client : visit) {
        auto it = client_states.find(client);
        if (it != client_states.end() && it->uploadTimer && now >= it->uploadDeadline)
            handle_upload_timeout(client);
    }
}

void WebSocketServer::start_upload(WebSocketConnection *client, const QJsonValue &path, const QJsonValue &totalSize,
                                   const QJsonValue &checksum)
{
    ClientState &state = client_states[client];
    drop_upload(state);
    // An upload still open is abandoned; its bytes never reached the target.
    if (state.targetFile && !state.tempFile.isEmpty())
        QFile::remove(state.tempFile);
    state.targetFile.reset();
    state.tempFile.clear();

    const std::optional<QString> full = validate_path(path);
    if (!full)
        return;
    const std::optional<qint64> bytes = byteCount(totalSize);
    if (!bytes) {
        send(client, OrderedJson().add(QLatin1String("command"), "uploadError")
                         .add(QLatin1String("message"), "Invalid file size").text());
        return;
    }
    const QFileInfo info(*full);
    if (info.isDir()) {
        RemoteConsole::line(QStringLiteral("Error starting upload: %1 is a folder").arg(RemoteConsole::clientText(*full)));
        return;
    }
    if (*bytes > maxUploadBytes()) {
        RemoteConsole::line(QStringLiteral("Upload refused: %1 bytes is more than allowed").arg(*bytes));
        send(client, errorMessage("uploadError", QStringLiteral("File too large")));
        return;
    }
    if (*bytes > FolderBounds::freeBytes(info.absolutePath()) - kFreeSpaceMarginBytes) {
        RemoteConsole::line(QStringLiteral("Upload refused: %1 bytes is more than the disk has free").arg(*bytes));
        send(client, errorMessage("uploadError", FolderBounds::diskFull()));
        return;
    }
    // The folders above it keep the bounds of any new folder.
    QString why;
    switch (make_folders(info.absolutePath(), &why)) {
    case Made::Later:
        return;
    case Made::Refused:
    case Made::Failed:
        RemoteConsole::line(QStringLiteral("Error starting upload: ") + why);
        send(client, errorMessage("uploadError", why));
        return;
    case Made::Done:
        break;
    }

    arm_upload_timer(client, state);
    state.targetSize = totalSize;
    state.targetBytes = *bytes;
    state.receivedBytes = 0;
    state.overflowed = false;
    state.checksum = checksum.isString() ? std::optional<QString>(checksum.toString()) : std::nullopt;
    state.currentChecksum = 0;

    // The bytes go to a hidden file beside the target, which replaces the target only
    // once they passed the checks: a failed upload never costs the file it would replace.
    const QString temp = SafeFile::uploadTemporary(info.absoluteFilePath());
    const int fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int error = errno;
        RemoteConsole::line(QStringLiteral("Error starting upload: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
        // A full or read-only disk is told at once; anything else ends in the time-out.
        if (const QString reason = SafeFile::operatorReason(error, QString()); !reason.isEmpty()) {
            drop_upload(state);
            send(client, errorMessage("uploadError", reason));
        }
        return;
    }
    ::close(fd);
    state.targetFile = *full;
    state.tempFile = temp;
}

void WebSocketServer::receive_chunk(WebSocketConnection *client, const QJsonValue &path, const QJsonValue &chunkData)
{
    ClientState &state = client_states[client];
    if (!state.targetFile)
        return;
    arm_upload_timer(client, state);
    const std::optional<QString> full = validate_path(path);
    if (!full || *full != *state.targetFile || !chunkData.isString())
        return;
    const std::optional<QByteArray> decoded = Base64::decode(chunkData.toString().toLatin1());
    if (!decoded)
        return;
    const QByteArray &bytes = *decoded;
    if (state.overflowed || state.receivedBytes + bytes.size() > state.targetBytes) {
        // More than announced: nothing more is written and the upload will fail its
        // size check.
        state.overflowed = true;
        return;
    }
    if (int error = 0; !appendBytes(state.tempFile, bytes, &error)) {
        RemoteConsole::line(QStringLiteral("Error writing upload: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
        // Told at once, with the reason: the rest of its pieces are not taken.
        drop_upload(state);
        upload_failure(client, SafeFile::operatorReason(error, QStringLiteral("Could not save file")));
        return;
    }
    state.currentChecksum = crc32(state.currentChecksum, reinterpret_cast<const Bytef *>(bytes.constData()),
                                  uInt(bytes.size()));
    state.receivedBytes += bytes.size();
}

void WebSocketServer::upload_failure(WebSocketConnection *client, const QString &reason)
{
    ClientState &state = client_states[client];
    QFile::remove(state.tempFile);
    state.targetFile.reset();
    state.tempFile.clear();
    RemoteConsole::line(QStringLiteral("Upload failed: %1").arg(reason));
    send(client, OrderedJson().add(QLatin1String("command"), "uploadError").add(QLatin1String("message"), reason).text());
}

void WebSocketServer::complete_upload(WebSocketConnection *client)
{
    ClientState &state = client_states[client];
    if (!state.targetFile)
        return;
    drop_upload(state);
    const QFileInfo temp(state.tempFile);
    if (temp.exists()) {
        if (state.overflowed || temp.size() != state.targetBytes) {
            upload_failure(client, QStringLiteral("Size mismatch"));
            return;
        }
        if (state.checksum) {
            const std::optional<quint64> expected = hexChecksum(*state.checksum);
            if (!expected) {
                upload_failure(client, QStringLiteral("Invalid checksum format"));
                return;
            }
            if (*expected != state.currentChecksum) {
                upload_failure(client, QStringLiteral("Checksum mismatch"));
                return;
            }
        }
        QString error;
        if (!platformRename(state.tempFile, *state.targetFile, &error)) {
            RemoteConsole::line(QStringLiteral("Error saving upload: %1").arg(error));
            upload_failure(client, QStringLiteral("Could not save file"));
            return;
        }
    }
    state.targetFile.reset();
    state.tempFile.clear();
    emit file_uploaded();
}

void WebSocketServer::cancel_upload(WebSocketConnection *client, bool sendTree)
{
    auto it = client_states.find(client);
    if (it != client_states.end()) {
        drop_upload(*it);
        if (it->targetFile) {
            if (QFile::exists(it->tempFile) && !QFile::remove(it->tempFile))
                RemoteConsole::line(QStringLiteral("Error deleting upload file %1").arg(RemoteConsole::clientText(it->tempFile)));
            it->targetFile.reset();
            it->tempFile.clear();
        }
        it->targetSize = QJsonValue(0);
        it->targetBytes = 0;
        it->currentChecksum = 0;
    }
    if (sendTree)
        send_file_structure();
}

void WebSocketServer::handle_upload_timeout(WebSocketConnection *client)
{
    if (!client_states.contains(client))
        return;
    // The client gets the tree of the cancel first, then the error, as always.
    WebSocketConnection *const handling = std::exchange(m_handling, client);
    cancel_upload(client);
    m_handling = handling;
    const QByteArray error = OrderedJson().add(QLatin1String("command"), "uploadError")
                                 .add(QLatin1String("message"), "Upload timed out").text();
    ClientState &state = client_states[client];
    if (state.waitTree)
        state.afterTree << error;
    else
        send(client, error);
}

// ---- download and preview ----

std::optional<QString> WebSocketServer::readable_file(const QJsonValue &path) const
{
    const std::optional<QString> full = validate_path(path);
    if (!full)
        return std::nullopt;
    const QFileInfo info(*full);
    if (!info.exists()) {
        RemoteConsole::clientLine(QStringLiteral("File not found: %1").arg(RemoteConsole::clientText(path.toString())));
        return std::nullopt;
    }
    if (info.isDir())
        return std::nullopt;
    return full;
}

void WebSocketServer::start_download(WebSocketConnection *client, const QJsonValue &path)
{
    const std::optional<QString> full = readable_file(path);
    if (!full)
        return;
    const QFileInfo info(*full);
    QString name = path.toString().section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        name = info.fileName();
    send(client, OrderedJson().add(QLatin1String("command"), "startDownload")
                     .add(QLatin1String("fileName"), name)
                     .add(QLatin1String("totalSize"), qint64(info.size())).text());

    ClientState &state = client_states[client];
    state.downloadFile = *full;
    state.downloadOffset = 0;
    state.downloadFileName = name;
    state.downloadCancelled = false;
    if (!state.downloadHook) {
        QPointer<WebSocketConnection> guard(client);
        state.downloadHook = connect(client, &WebSocketConnection::bytesWritten, this, [this, guard] {
            if (guard)
                send_next_download_chunk(guard.data());
        });
    }
    send_next_download_chunk(client);
}

void WebSocketServer::end_download(ClientState &state)
{
    state.downloadFile.reset();
    if (state.downloadHook) {
        disconnect(state.downloadHook);
        state.downloadHook = {};
    }
}

void WebSocketServer::send_next_download_chunk(WebSocketConnection *client)
{
    // Pieces go out while the connection's outgoing buffer holds at most kMaxQueuedBytes,
    // so a fast client is kept busy and a slow one never has more than that plus one
    // piece waiting.
    while (true) {
        auto it = client_states.find(client);
        if (it == client_states.end() || !it->downloadFile)
            return;
        ClientState &state = *it;
        if (state.downloadCancelled) {
            end_download(state);
            return;
        }
        if (client->bytesToWrite() > kMaxQueuedBytes)
            return;
        QFile file(*state.downloadFile);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(state.downloadOffset)) {
            RemoteConsole::line(QStringLiteral("Error reading file during download: %1").arg(file.errorString()));
            end_download(state);
            return;
        }
        const QByteArray bytes = file.read(kChunkBytes);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                RemoteConsole::line(QStringLiteral("Error reading file during download: %1").arg(file.errorString()));
                end_download(state);
                return;
            }
            const QString name = state.downloadFileName;
            end_download(state);
            send(client, OrderedJson().add(QLatin1String("command"), "downloadComplete")
                             .add(QLatin1String("fileName"), name).text());
            return;
        }
        const qint64 offset = state.downloadOffset;
        state.downloadOffset += bytes.size();
        // Base64 text never needs escaping: quoting it through the JSON writer cost more
        // than reading and encoding the piece.
        send(client, OrderedJson().add(QLatin1String("command"), "downloadChunk")
                         .add(QLatin1String("fileName"), state.downloadFileName)
                         .addRaw(QLatin1String("chunkData"), '"' + bytes.toBase64() + '"')
                         .add(QLatin1String("offset"), offset).text());
    }
}

void WebSocketServer::cancel_download(WebSocketConnection *client)
{
    auto it = client_states.find(client);
    if (it != client_states.end() && it->downloadFile)
        it->downloadCancelled = true;
}

void WebSocketServer::preview_file(WebSocketConnection *client, const QJsonValue &path)
{
    const std::optional<QString> full = readable_file(path);
    if (!full)
        return;
    QFile file(*full);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray head;
    for (int i = 0; i < kPreviewLines && !file.atEnd() && head.size() < kMaxPreviewBytes; ++i)
        head += file.readLine(kMaxPreviewBytes - head.size());
    if (head.isEmpty())
        return;
    send(client, OrderedJson().add(QLatin1String("command"), "filePreview")
                     .add(QLatin1String("chunkData"), QString::fromLatin1(head.toBase64())).text());
}

// ---- tool table, version, camera ----

bool WebSocketServer::dispatch_tool_command(WebSocketConnection *client, const QString &command, const QJsonObject &obj)
{
    auto field = [&obj](const char *key) { return obj.value(QLatin1String(key)); };
    if (command == QLatin1String("requestVersion"))
        send_version(client);
    else if (command == QLatin1String("requestToolTable"))
        send_tool_table(client);
    else if (command == QLatin1String("deleteTool"))
        delete_tool(field("tool_number"));
    else if (command == QLatin1String("changeToolNum"))
        change_tool_num(field("old_number"), field("new_number"));
    else if (command == QLatin1String("updateTool"))
        update_tool(field("tool_number"), field("field"), field("value"));
    else if (command == QLatin1String("updateToolImage"))
        update_tool_image(field("tool_number"), field("image_data"));
    else if (command == QLatin1String("addTool"))
        add_tool();
    else
        return false;
    return true;
}

void WebSocketServer::send_tool_table(WebSocketConnection *client)
{
    // Without a client the table changed: every client gets the newest one, once.
    if (!client) {
        table_changed(m_toolJobs);
        return;
    }
    auto it = client_states.find(client);
    if (it == client_states.end())
        return;
    it->tableHeld = true;
    if (m_handling == client)
        m_handlingSent += m_table ? m_table->size() : m_tableBytes;
    ensure_table();
}

void WebSocketServer::table_changed(quint64 job)
{
    m_changedAt = std::max(m_changedAt, job);
    if (m_table && m_tableJob <= m_changedAt)
        m_table.reset();
    for (ClientState &state : client_states)
        state.tableHeld = true;
    ensure_table();
}

void WebSocketServer::ensure_table()
{
    // One read in flight at a time; one that began before the change is read again
    // when it is back.
    if (m_table || m_building
        || std::none_of(client_states.begin(), client_states.end(), [](const ClientState &st) { return st.tableHeld; }))
        return;
    const quint64 job = ++m_toolJobs;
    m_building = job;
    QMetaObject::invokeMethod(m_toolWorker, [this, job] {
        const std::optional<QByteArray> table = RemoteToolTable::table_message();
        QMetaObject::invokeMethod(this, [this, job, table] { table_built(job, table); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void WebSocketServer::table_built(quint64 job, const std::optional<QByteArray> &table)
{
    m_building = 0;
    if (job <= m_changedAt) {
        ensure_table();
        return;
    }
    if (!table) {
        // Unreadable: nothing goes, and nothing is owed.
        for (ClientState &state : client_states)
            state.tableHeld = false;
        return;
    }
    m_table = table;
    m_tableJob = job;
    m_tableBytes = table->size();
    // It goes with the next telemetry.
}

void WebSocketServer::flush_tables()
{
    if (!m_table)
        return;
    const qint64 now = m_pace.elapsed();
    for (WebSocketConnection *c : std::as_const(clients)) {
        auto it = client_states.find(c);
        if (it == client_states.end() || !it->tableHeld || c->bytesToWrite() > kMaxQueuedBytes
            || (it->tableSentAt >= 0 && now - it->tableSentAt < kTablePaceMs))
            continue;
        it->tableHeld = false;
        it->tableSentAt = now;
        c->sendTextMessage(*m_table);
    }
    // Kept only while some client still waits for it: the file may change under it.
    if (std::none_of(client_states.begin(), client_states.end(), [](const ClientState &st) { return st.tableHeld; }))
        m_table.reset();
}

void WebSocketServer::run_tool_job(WebSocketConnection *client, std::function<bool()> job)
{
    // Without a client (the panel's own call) nobody waits.
    auto it = client_states.find(client);
    if (it != client_states.end())
        it->waitTool = true;
    const quint64 number = ++m_toolJobs;
    QPointer<WebSocketConnection> guard(client);
    QMetaObject::invokeMethod(m_toolWorker, [this, guard, number, job = std::move(job)] {
        const bool changed = job();
        QMetaObject::invokeMethod(this, [this, guard, number, changed] { tool_job_done(guard.data(), number, changed); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void WebSocketServer::tool_job_done(WebSocketConnection *client, quint64 job, bool changed)
{
    auto it = client_states.find(client);
    if (client && it != client_states.end()) {
        it->waitTool = false;
        // Its sender pays for every copy its change makes.
        if (changed)
            charge(*it, m_tableBytes * clients.size());
        schedule_pump();
    }
    if (!changed)
        return;
    table_changed(job);
    if (hw) {
        ++m_ownToolEchoes;
        emit hw->tool_table_changed();
    }
}

void WebSocketServer::add_tool()
{
    run_tool_job(m_handling, [] { return RemoteToolTable::add_tool(); });
}

void WebSocketServer::delete_tool(const QJsonValue &tool_number)
{
    run_tool_job(m_handling, [tool_number] { return RemoteToolTable::delete_tool(tool_number); });
}

void WebSocketServer::change_tool_num(const QJsonValue &old_number, const QJsonValue &new_number)
{
    run_tool_job(m_handling, [old_number, new_number] { return RemoteToolTable::change_tool_num(old_number, new_number); });
}

void WebSocketServer::update_tool(const QJsonValue &tool_number, const QJsonValue &field, const QJsonValue &value)
{
    run_tool_job(m_handling, [tool_number, field, value] { return RemoteToolTable::update_tool(tool_number, field, value); });
}

void WebSocketServer::update_tool_image(const QJsonValue &tool_number, const QJsonValue &image_data)
{
    run_tool_job(m_handling, [tool_number, image_data] { return RemoteToolTable::update_tool_image(tool_number, image_data); });
}

void WebSocketServer::send_version(WebSocketConnection *client)
{
    const QString version = SoftwareUpdate::versionText(SoftwareUpdate().getCurrentVersion());
    send(client, OrderedJson().add(QLatin1String("command"), "versionInfo").add(QLatin1String("version"), version).text());
}

void WebSocketServer::broadcastFrame(const QString &text)
{
    // A client still sending earlier data misses this frame, so a slow one never
    // piles frames up.
    const QByteArray utf8 = text.toUtf8();
    for (WebSocketConnection *client : std::as_const(clients)) {
        if (client->bytesToWrite() == 0)
            client->sendTextMessage(utf8);
    }
}

void WebSocketServer::start_camera()
{
    if (m_camera)
        return;
    QString source;
    QString description;
#ifdef QMX_TEST_HOOKS
    // Test builds: a video file stands in for the camera.
    source = qEnvironmentVariable("QMX_TEST_CAMERA_FILE");
    if (!source.isEmpty())
        description = QStringLiteral("file %1").arg(source);
#endif
    // The multimedia layer is asked in the GUI thread, that owns it.
    if (source.isEmpty())
        description = m_cameraInput ? *m_cameraInput : WebCamera::first_video_input();
    m_cameraThread = new QThread;
    m_cameraThread->setObjectName(QStringLiteral("WebCameraThread"));
    m_camera = new WebCamera(source);
    m_camera->setCameraDescription(description);
    m_camera->has_clients = !clients.isEmpty();
    m_camera->moveToThread(m_cameraThread);
    connect(m_cameraThread, &QThread::started, m_camera, &WebCamera::startCamera);
    connect(m_camera, &WebCamera::processed_frame, this, &WebSocketServer::broadcastFrame, Qt::QueuedConnection);
    m_cameraThread->start();
}

void WebSocketServer::stop_camera()
{
    if (!m_cameraThread)
        return;
    if (m_cameraThread->isRunning()) {
        QMetaObject::invokeMethod(m_camera, &WebCamera::cleanup, Qt::BlockingQueuedConnection);
        m_cameraThread->quit();
        if (!m_cameraThread->wait(2000))
            RemoteConsole::line(QStringLiteral("Camera thread did not stop in time"));
    }
    if (m_cameraThread->isFinished() || !m_cameraThread->isRunning()) {
        delete m_camera;
        delete m_cameraThread;
    }
    // A thread that would not stop keeps its worker; both end with the process.
    m_camera = nullptr;
    m_cameraThread = nullptr;
}
