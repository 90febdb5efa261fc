#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/store/FolderBounds.h"
#include "remote/RemoteAccessPolicy.h"
#include "remote/RemotePaths.h"
#include "remote/WebSocketConnection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class AllocatorTrim;
class Clock;
class HardwareEvents;
class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;
class WebCamera;
class WebSocketConnection;

// What the server keeps for one connected client: its keep-alive count, its open upload
// and its download in progress.
struct ClientState {
    int missed_pings = 0;
    quint64 framesAtPing = 0; // the connection's frame count at the last ping

    std::optional<QString> targetFile; // the open upload's target
    QString tempFile;                  // where its bytes go until they pass the checks
    QJsonValue targetSize;             // as the client sent it
    qint64 targetBytes = 0;            // the same as a byte count, once accepted
    qint64 receivedBytes = 0;
    bool overflowed = false;           // a chunk would have gone past targetBytes
    std::optional<QString> checksum;
    quint32 currentChecksum = 0;
    QTimer *uploadTimer = nullptr;
    qint64 uploadDeadline = 0;

    std::optional<QString> downloadFile;
    qint64 downloadOffset = 0;
    QString downloadFileName;
    bool downloadCancelled = false;
    QMetaObject::Connection downloadHook;

    // Messages not handled yet, in arrival order: they are handled a few at a time, and
    // no faster than the client's budget allows.
    QList<QByteArray> inbox;
    qint64 inboxBytes = 0;
    quint64 waitTree = 0;   // handling waits until this walk of the folder sent its tree
    QList<QByteArray> afterTree; // messages to send after that tree
    bool treeHeld = false;  // a tree waits for room in the outgoing queue
    bool tableHeld = false; // the newest tool table likewise (one, however many changes)
    qint64 tableSentAt = -1; // ms on the server's pace clock of the last table sent to it
    bool waitTool = false;  // handling waits until its tool command was done off this thread
    bool waitFolder = false; // handling waits until its folder was deleted off this thread
    bool statusHeld = false; // the newest telemetry likewise, ahead of the others
    bool waitParse = false;  // handling and reading wait until its large message is parsed off this thread

    // The client's budget: messages and bytes it may still have handled now, filled
    // again with time up to one second's worth.
    double messageBudget = 0;
    double byteBudget = 0;
    qint64 budgetAt = -1;     // ms on the server's clock of the last fill
    qint64 lastActive = 0;    // when it last sent a message or a pong (or connected)
    qint64 lastMessageAt = -1; // when it last sent a message of its own (none: -1)
    QString address;          // its peer address, as the per-address load is kept
    double readLately = 0;    // bytes read from it (a frame that costs a message as a paid piece), halving every second
    qint64 readAt = -1;       // ms on the server's clock of the last update
};

// What one address has done lately: its connections and messages, and how often a full
// house turned it away (closed one of its clients for a newcomer, or refused it), each
// count halving every kLoadHalfLifeMs.
struct AddressLoad {
    double connects = 0;
    double messages = 0;
    double turnedAway = 0;
    qint64 at = 0; // ms on the server's pace clock of the last update
};

// The remote WebSocket server: browser clients on the local network get the telemetry
// every 250 ms and work on the G-code folder (tree, preview, upload, download, rename,
// move, delete) through JSON text messages. In the program it works in a thread of its
// own (startInOwnThread): a client's flood costs that thread, never the panel's.
class WebSocketServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 8080;
    static constexpr int kStatusMs = 250;
    static constexpr int kPingMs = 5000;
    static constexpr int kMaxMissedPings = 5;
    static constexpr int kUploadTimeoutMs = 30000;
    static constexpr qint64 kChunkBytes = 65536;
    static constexpr qint64 kMaxQueuedBytes = 2097152;
    static constexpr int kPreviewLines = 50;
    // The most a preview reads and sends: one download piece, so a file without line
    // feeds costs no more than any other preview.
    static constexpr qint64 kMaxPreviewBytes = kChunkBytes;
    // One incoming message. The largest a client needs is a tool picture (below 1 MiB,
    // about 1.4 MB in base64); an upload piece of 64 KiB is far below it. Anything larger
    // closes its client before it is read: a description of megabytes costs nothing.
    static constexpr qint64 kMaxMessageBytes = 2 * 1024 * 1024;
    // Room an upload or a new folder leaves on the disk.
    static constexpr qint64 kFreeSpaceMarginBytes = FolderBounds::kFreeMarginBytes;
    // A client's new folders, by createFolder or above an upload: this deep below the
    // G-code folder at most, and none past this many in it.
    static constexpr int kMaxFolderDepth = FolderBounds::kMaxDepth;
    static constexpr int kMaxFolders = FolderBounds::kMaxFolders;
    // A refused client whose side never finishes the closing handshake is cut off.
    static constexpr int kRefusedCloseMs = 2000;
    // A connection that has not finished its opening handshake by then is closed.
    static constexpr int kHandshakeMs = 5000;
    // Connections still in their handshake allowed beside the clients, all together and
    // from one address.
    static constexpr int kSpareConnections = 8;
    static constexpr int kHandshakesPerAddress = 4;
    // Connections on their way out (closed or refused, the close sent, waiting for the
    // client to end its side) hold no client's place; they are kept to this many all
    // together and from one address, past which the oldest is cut off.
    static constexpr int kLeavingConnections = 2 * kSpareConnections;
    static constexpr int kLeavingPerAddress = kHandshakesPerAddress;
    // Each client's budget, answered or not: messages and bytes handled per second. What
    // goes beyond waits in the client's inbox.
    static constexpr int kBudgetMessages = 200;
    static constexpr qint64 kBudgetBytes = 32 * 1024 * 1024;
    // The server's work per second for all clients together, shared among them: every
    // client within its own budget, eight of them sending messages near the size cap
    // held the server's one thread and every client's telemetry near a second. A client
    // past the shared budget is read again, with the others waiting, once it fills. Its
    // bytes are a client's: half of them held a page's upload to 13 MB/s, a third of what
    // the page sends on its own.
    static constexpr int kServerBudgetMessages = 4 * kBudgetMessages;
    static constexpr qint64 kServerBudgetBytes = kBudgetBytes;
    // A client that read less than this lately (its bytes and frames halving every second)
    // is not held by the shared budget: it holds back the heavy senders, never a page's
    // commands, pongs or a phone that just came.
    static constexpr qint64 kLightClientBytes = 512 * 1024;
    // A message at least this large is parsed in a thread of its own while its client's
    // later messages wait (and its socket is not read): a parse of a message near the
    // size cap held this thread, and every client's telemetry, some 10 ms each.
    static constexpr qint64 kParseAsideBytes = 256 * 1024;
    // A piece of an open upload carrying at least this many bytes is paid for by its bytes
    // alone: a message each held 64 KiB pieces to 200 a second (13 MB/s), far below the
    // byte budget, and the web page sends pieces of 24 KiB. Smaller pieces still count as
    // messages.
    static constexpr qint64 kBytesPaidPiece = 16 * 1024;
    // A client with more messages or bytes waiting than this asks faster than it is
    // served and is closed.
    static constexpr int kMaxInbox = 1024;
    static constexpr qint64 kMaxInboxBytes = 16 * 1024 * 1024;
    // Past this the client's connection is not read until its inbox is down to half: a
    // large sender (an upload) is slowed by TCP, while a flood of small messages fills
    // the inbox's count and is closed.
    static constexpr qint64 kPauseInboxBytes = 2 * 1024 * 1024;
    // Server-thread time given to client messages in one turn of its event loop, so its
    // timers (telemetry, keep-alive) and new connections come between.
    static constexpr int kSliceMs = 8;
    // A client with more than this waiting to be written gets nothing more handled until
    // it reads (above the download's own limit plus a piece, so a download never stops
    // its client's commands).
    static constexpr qint64 kMaxOutgoingBytes = 2 * kMaxQueuedBytes;
    // How long what an address did weighs when a full house chooses whom to close.
    static constexpr int kLoadHalfLifeMs = 20000;
    // A client that sent no message of its own for this long (on the server's clock) and
    // takes what it is sent is a listener: a full house never closes it for a newcomer.
    static constexpr int kListenerQuietMs = kPingMs;
    // The most a client owes for what its messages made the server send (tables to
    // every client, answers): its messages wait until time has paid it off.
    static constexpr qint64 kMaxDebtBytes = 2 * kBudgetBytes;
    // A client gets at most one tool table in this time, right after its telemetry: a
    // table of pictures takes a phone a while to read, and telemetry sent behind it waits.
    static constexpr int kTablePaceMs = 1000;

    // Settings keys (defaults in the settings store): the most clients at once and the
    // largest upload.
    static constexpr const char *kMaxClientsKey = "remote_max_clients";
    static constexpr const char *kMaxUploadKey = "remote_max_upload_bytes";

    explicit WebSocketServer(QObject *parent = nullptr);
    ~WebSocketServer() override;

    // Test seams, set before the first client: the G-code folder, the clock of the
    // upload deadlines and this computer's names and addresses for the Origin check.
    void setBaseFolder(const QString &base) { m_paths = RemotePaths(base); }
    void setClock(const Clock *clock) { m_clock = clock; }
    // The clock that fills the clients' budgets (the system's unless set): apart from the
    // other, so tests that drive deadlines by hand are not held by budgets.
    void setBudgetClock(const Clock *clock) { m_budgetClock = clock; }
    void setAccessPolicy(const RemoteAccessPolicy &policy) { m_policy = policy; }
    // How long a message in pieces may take to be finished (tests shorten it).
    void setMessageDeadlineMs(int ms) { m_messageMs = ms; }
    // How long a connection ended from this side waits for the client to end its own.
    void setLingerMs(int ms) { m_lingerMs = ms; }

    void connectHardware(HardwareEvents *hw);
    // How long the machine stands before the allocator may trim (a trim holds the GUI
    // thread's arena, and while anything moves that thread serves the stops).
    static constexpr int kStandBeforeTrimMs = 2000;
    // Listens on every interface; false (with a console line) when the port is taken.
    bool startServer(quint16 port = kPort);
    // The program's way: moves the server into a thread of its own
    // ("RemoteServerThread") and listens there; called from the thread that made it
    // (the GUI thread), which it leaves at once. shutdown() brings it back.
    bool startInOwnThread(quint16 port = kPort);
    bool isListening() const;
    quint16 serverPort() const;
    void shutdown();

    int clientCount() const { return int(clients.size()); }
    const RemotePaths &paths() const { return m_paths; }

    // The telemetry object's text, keys in the client's order.
    QByteArray telemetry_text() const;

    // The camera worker, after a successful listen (none before or after a failed one).
    WebCamera *camera() const { return m_camera; }

    // Judges every open upload's deadline against the clock (the upload timers do this
    // when they fire; tests driving the clock call it).
    void check_upload_timeouts();

public slots:
    void broadcastStatus();
    void send_pings();
    void send_file_structure();
    // The tool table to `client`, or to every client without one.
    void send_tool_table(WebSocketConnection *client = nullptr);
    void send_version(WebSocketConnection *client);
    void add_tool();
    void delete_tool(const QJsonValue &tool_number);
    void change_tool_num(const QJsonValue &old_number, const QJsonValue &new_number);
    void update_tool(const QJsonValue &tool_number, const QJsonValue &field, const QJsonValue &value);
    void update_tool_image(const QJsonValue &tool_number, const QJsonValue &image_data);
    // One camera frame message to every client with nothing left to write.
    void broadcastFrame(const QString &text);

signals:
    void file_uploaded();

private slots:
    void onTcpConnection();
    void onNewConnection(WebSocketConnection *client);
    // A client's connection stopped taking messages: it is no longer a client.
    void onClientFinished();
    void onPong(quint64 elapsed, const QByteArray &payload);
    void processTextMessage(const QByteArray &message);

private:
    void shutdown_here();
    // Fills the client's budget for the time gone by.
    void refill_budget(ClientState &state) const;
    // True when the client's budget and the server's cover handling one more message of
    // the client's (which is then taken from both); its bytes were paid as read.
    bool take_budget(ClientState &state);
    // 0 when they cover it now, else the ms until they do.
    qint64 budget_wait(ClientState &state);
    void handle_message(WebSocketConnection *client, const QJsonDocument &doc, bool parsed);
    // The message parsed (or failed) here or off this thread, handled for its client.
    void handle_parsed(WebSocketConnection *client, const QByteArray &message, const QJsonDocument &doc, bool parsed);
    void schedule_pump();
    void pump_messages();
    // Takes the client's first waiting message off its inbox and handles it.
    void serve_first(WebSocketConnection *client, ClientState &state);
    bool ready(WebSocketConnection *client, const ClientState &state) const;
    void client_wrote(WebSocketConnection *client);
    void drop_client(WebSocketConnection *client, const QString &reason);
    static int connections_from(const QList<WebSocketConnection *> &connections, const QHostAddress &address);
    static WebSocketConnection *oldest_of(const QList<WebSocketConnection *> &connections, const QHostAddress &address);
    // A connection that stopped taking messages waits among the leaving ones until its TCP
    // connection ends.
    void keep_leaving(WebSocketConnection *connection);
    // The one of `connections` that gives way to one more from `address`: the oldest of that
    // address once it holds `perAddress`, else the oldest of the busiest once all hold
    // `total`; none while there is room.
    WebSocketConnection *giving_way(const QList<WebSocketConnection *> &connections, const QHostAddress &address,
                                    int perAddress, int total) const;
    QHostAddress busiest(const QList<WebSocketConnection *> &connections) const;
    // The client a full house closes for a newcomer from `address`, or none (the newcomer
    // is refused). Never a transfer in progress nor a listener of an address that keeps
    // its one client; a newcomer from an address turned away lately makes room only
    // among its own address's clients. Of the rest: one that does not take what it is
    // sent, then one that read much lately (a sender of large messages goes before a
    // phone that just talked), then of the address holding most clients, then of the one
    // that connected and sent most lately, then the one that talked last, then the newest.
    WebSocketConnection *room_for(const QString &address);
    bool transferring(const ClientState &state) const;
    AddressLoad &address_load(const QString &address);
    // What the client's address did lately, in coarse steps (a phone that connected once
    // and a page in ordinary use weigh nothing).
    int address_pressure(const QString &address);
    // Bytes read from the client and frames that cost a message, taken from its budget
    // and the server's; false when its own is spent, or the server's and it read much
    // lately (reading stops until they fill again). A connection that is no client (not
    // yet, or no longer) pays the server's alone.
    bool charge_read(WebSocketConnection *client, qint64 bytes, int messages);
    void refill_pool();
    // The client's bytes read lately, brought to now.
    double read_lately(ClientState &state) const;
    void resume_when_paid(WebSocketConnection *client);
    void charge(ClientState &state, qint64 bytes);
    // Tables go right after a telemetry to the clients that wait for one, at most one
    // a client per kTablePaceMs.
    void flush_tables();
    // The tool table file is read and written in a thread of its own (a save waits for
    // the disk), one job after the other; the client waits for its job, nobody else.
    void run_tool_job(WebSocketConnection *client, std::function<bool()> job);
    void tool_job_done(WebSocketConnection *client, quint64 job, bool changed);
    // The table changed as of worker job `job`: every client gets a table read after it.
    void table_changed(quint64 job);
    void ensure_table();
    void table_built(quint64 job, const std::optional<QByteArray> &table);
    // A walk of the folder in its own thread; `waiting`'s messages wait for its tree.
    void request_tree(WebSocketConnection *waiting);
    void start_walk();
    void tree_done(quint64 walk, const std::optional<QByteArray> &tree, const QString &error, qint64 folders);
    // `restart`: the next telemetry comes a full period from now (a connection, a
    // refresh); otherwise it keeps the pace of the previous ones.
    void broadcastStatus(bool restart);
    void restart_status_timer();
    // Sends the telemetry now when its time has come and its timer has not fired yet.
    void send_status_if_due();
    void broadcastMessage(const QByteArray &text);
    void send(WebSocketConnection *client, const QByteArray &text);
    void refuse(WebSocketConnection *client, const QString &reason);
    void cleanup_client(WebSocketConnection *client);
    int maxClients() const;
    qint64 maxUploadBytes() const;

    void handle_mach_pos(const AxisVector &position);
    void handle_wcs_offset(const AxisVector &offset);

    std::optional<QString> validate_path(const QJsonValue &path) const;
    // The file a download or preview names: a path that passes, to a file that is there
    // and no folder (a missing one is told on the console).
    std::optional<QString> readable_file(const QJsonValue &path) const;
    void delete_file(const QJsonValue &path);
    void rename_file(const QJsonValue &path, const QJsonValue &newName, const char *failure);
    void create_folder(WebSocketConnection *client, const QJsonValue &path);
    // Makes `folder` with its missing parents within the folder bounds, counting what it
    // made. Later: the folders are not counted yet (the message is handled again after a
    // walk); Refused and Failed give the reason told to the client in `why`.
    enum class Made { Done, Later, Refused, Failed };
    Made make_folders(const QString &folder, QString *why);
    void delete_folder(WebSocketConnection *client, const QJsonValue &path);

    void start_upload(WebSocketConnection *client, const QJsonValue &path, const QJsonValue &totalSize,
                      const QJsonValue &checksum);
    void receive_chunk(WebSocketConnection *client, const QJsonValue &path, const QJsonValue &chunkData);
    void complete_upload(WebSocketConnection *client);
    void cancel_upload(WebSocketConnection *client, bool sendTree = true);
    void handle_upload_timeout(WebSocketConnection *client);
    void upload_failure(WebSocketConnection *client, const QString &reason);
    void drop_upload(ClientState &state);
    void arm_upload_timer(WebSocketConnection *client, ClientState &state);

    void start_download(WebSocketConnection *client, const QJsonValue &path);
    void send_next_download_chunk(WebSocketConnection *client);
    void end_download(ClientState &state);
    void cancel_download(WebSocketConnection *client);
    void preview_file(WebSocketConnection *client, const QJsonValue &path);

    // Dispatches the tool table, version and camera commands; false for another command.
    bool dispatch_tool_command(WebSocketConnection *client, const QString &command, const QJsonObject &obj);
    void start_camera();
    void stop_camera();

    // Telemetry cache.
    QString filename;
    QString fileinfo;
    double progress = 0.0;
    int current_line = 0;
    int total_lines = 0;
    QString elapsedEta = QStringLiteral("00:00:00");
    MachState mach_state = MachState::NONE;
    // Since when the machine stands (invalid while it does not): the allocator's trims
    // wait for it.
    static bool standing(MachState state);
    QElapsedTimer m_standing;
    AxisVector mach_pos{0, 0, 0, 0};
    AxisVector wcs_offset{0, 0, 0, 0};
    QString units = QStringLiteral("metric");

    QTimer *status_timer = nullptr;
    QElapsedTimer m_pace;
    qint64 m_statusDue = 0; // when the telemetry now being sent was due
    QTimer *ping_timer = nullptr;
    QList<WebSocketConnection *> clients;
    QHash<WebSocketConnection *, ClientState> client_states;

    QTcpServer *m_tcp = nullptr;
    HardwareEvents *hw = nullptr;
    // A thread with a plain object living in it, for jobs posted to it.
    void startWorker(const QString &name, QThread *&thread, QObject *&worker);

    RemotePaths m_paths;
    RemoteAccessPolicy m_policy;
    const Clock *m_clock = nullptr;
    const Clock *m_budgetClock = nullptr;

    QThread *m_cameraThread = nullptr;
    WebCamera *m_camera = nullptr;

    QTimer *m_pumpTimer = nullptr;
    AllocatorTrim *m_trim = nullptr;
    QThread *m_ownThread = nullptr;
    std::optional<QString> m_cameraInput; // asked in the GUI thread before the move
    bool m_listening = false;
    quint16 m_port = 0;
    QThread *m_treeThread = nullptr;
    QObject *m_treeWorker = nullptr;
    quint64 m_treeAsked = 0;   // walks asked for, counted
    quint64 m_treeWalking = 0; // the walk in flight; 0 for none
    QByteArray m_lastTree;
    // Folders in the G-code folder: the last walk's count and those made since it began
    // (none before the first walk). Folders made by others count from the next walk.
    std::optional<qint64> m_folderCount;
    qint64 m_foldersMadeInWalk = 0;
    bool m_handleAgain = false; // the message being handled waits for a walk and comes again
    QByteArray m_lastStatus;
    std::optional<QByteArray> m_table; // the table's text since its last change
    quint64 m_tableJob = 0;             // the worker job that read m_table
    QThread *m_parseThread = nullptr;
    QObject *m_parseWorker = nullptr;
    QThread *m_toolThread = nullptr;
    QObject *m_toolWorker = nullptr;
    quint64 m_toolJobs = 0;             // worker jobs posted, counted
    quint64 m_changedAt = 0;            // tables read by jobs up to this one are out of date
    quint64 m_building = 0;             // the table read in flight; 0 for none
    qint64 m_tableBytes = 0;            // the size of the last table read, what a copy costs
    int m_ownToolEchoes = 0;            // tool_table_changed this server emitted, not yet heard back
    qint64 m_handlingSent = 0;          // bytes sent because of the message being handled
    QHash<QString, AddressLoad> m_load;
    // The server's budget shared by every client (see kServerBudgetMessages).
    double m_poolMessages = kServerBudgetMessages;
    double m_poolBytes = double(kServerBudgetBytes);
    qint64 m_poolAt = -1;
    int m_messageMs = WebSocketConnection::kMaxMessageMs;
    int m_lingerMs = WebSocketConnection::kLingerMs;
    WebSocketConnection *m_handling = nullptr; // the client whose message is being handled
    QList<WebSocketConnection *> m_handshaking; // connections not yet a client, oldest first
    QList<WebSocketConnection *> m_leaving;     // connections no longer one, oldest first
};
