#pragma once
#include "core/link/AckScanner.h"
#include "core/link/ItemStream.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <poll.h>
#include <vector>

class QSerialPort;

// Hidden first argument that makes the executable run as the serial child.
inline constexpr const char *kSerialChildRole = "--qmx-serial-child";

// Name of the streamer socket inside the child's private runtime folder.
inline constexpr const char *kStreamerSocketName = "link.sock";

// The serial child's entry point:
//   qmx-x --qmx-serial-child --channel-fd N --listen-fd M --runtime-dir DIR
// N is the inherited socket to the GUI process, M the listening socket on which
// streamer processes reach the sender and acknowledgement queues, DIR the private
// folder holding that socket (removed when the child ends).
int comm_process_main(int argc, char **argv);

// The process that owns the serial port. Each pass of comm_process(): one transmit
// item (written and pushed out), one program line, everything the port holds (passed
// on and scanned for planner acknowledgements), one open/close command. Each pass is
// preceded by one poll of every socket and the port (no wait while a queue holds something); an idle
// one waits until any of them has input, at most kIdleWaitMs.
class SerialChild {
public:
    SerialChild(int channelFd, int listenFd);
    ~SerialChild();

    // Runs passes until the GUI end of the channel closes or a termination signal
    // arrives; the port is closed on the way out.
    void comm_process();

private:
    struct Line {
        int client;
        QByteArray frame;
    };

    static constexpr int kIdleWaitMs = 100; // a termination signal between check and poll waits no longer

    bool pass();
    void waitForWork(int timeoutMs);
    void pumpChannel();
    void takeUrgent(QByteArray &&frame);
    void pumpStreamers();
    bool writeTransmitItem();
    bool writeSenderItem();
    bool readPort();
    // One read of the port appended to `bytes`; false on a failure of the device.
    bool readInto(QByteArray &bytes);
    bool handleCommand();
    void flushOutgoing();

    void openPort(quint32 tag, const QString &name);
    void closePort();
    void dropPort();
    // Closes the port and reports `report` for its open request.
    void releasePort(const char *report);
    bool writeToPort(const QByteArray &bytes);
    void status(const char *what, quint32 tag);
    // An acknowledgement or a planner report, to the streamer that put the last line;
    // false when no streamer takes it.
    bool deliverAck(const QByteArray &item);

    ItemStream m_channel;
    int m_listenFd = -1;
    bool m_channelOpen = true;
    std::map<int, std::unique_ptr<ItemStream>> m_clients;
    int m_nextClient = 1;
    int m_lastLineClient = 0;

    std::deque<QByteArray> m_cmdQueue;
    std::deque<QByteArray> m_txQueue;
    // Stop commands: written before any waiting frame or program line.
    std::deque<QByteArray> m_urgentQueue;
    std::deque<Line> m_senderQueue;

    // What the last poll saw: channel, listening socket, port, and each client by id.
    std::vector<pollfd> m_fds;
    short m_channelEvents = POLLIN;
    short m_listenEvents = POLLIN;
    short m_portEvents = 0;
    std::map<int, short> m_clientEvents;

    std::unique_ptr<QSerialPort> m_port;
    QByteArray m_portInput; // read while a write waited
    quint32 m_portTag = 0;
    AckScanner m_scanner;
};
