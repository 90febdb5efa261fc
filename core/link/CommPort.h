#pragma once
#include "core/link/BoardIdentity.h"
#include "core/link/CommResult.h"
#include "core/link/CommandSet.h"

#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class CommProcess;
class PortEnumerator;
class SearchClock;
class SearchLink;

// The command interface to the board. Commands never block; answers arrive as
// HardwareEvents signals. The board search reports through this object's own signals.
class CommPort : public CommandSet {
    Q_OBJECT
public:
    explicit CommPort(QObject *parent = nullptr);
    ~CommPort() override;

    CommProcess *cp = nullptr;
    // Set while the link holds a device that answered (board, bootloader, or a look-alike
    // the caller still has to release); never for a port that is only being tried.
    std::atomic<bool> serialConnectState{false};
    QStringList commList;

    void closeSerialPort();

    // Searches the listed ports for the board and ends with one connect_state. Does
    // nothing while a search runs or while the link holds a device.
    void detectController();
    // The same search for the pendant adapter (its own link only): ends in JDQ4_ADAPTER
    // or FAIL.
    void detectAccessory();
    bool searching() const { return m_searching; }
    // Fills commList with the ports that carry the board's USB ids.
    void getComPorts();
    // Opens and identifies one port.
    CommResult openSerialPort(const QString &port);

    void requestBootIdent();
    void requestIdent();
    // Tells the board to restart into its bootloader.
    void bootloaderJump();

    // Test seams; by default the system's port list, real time and the serial child.
    void setPortEnumerator(std::unique_ptr<PortEnumerator> ports);
    void setSearchClock(std::unique_ptr<SearchClock> clock);
    void setSearchLink(std::unique_ptr<SearchLink> link);

    // Milliseconds of the search's waits.
    static constexpr int kSettleMs = 500;
    static constexpr int kAnswerMs = 500;
    static constexpr int kLookMs = 10;

public slots:
    // The child lost the port: reports ERROR when the link was in use, then closes.
    void comm_error_handler(quint32 tag);
    void port_closed_handler(quint32 tag);
    // Gathers the bytes received while a search listens.
    void handleIdentResponse(const QByteArray &response);

signals:
    void connect_state(CommResult result);
    void new_comm_list(const QStringList &ports);
    void comm_open_result(const QString &text);
    void bootloader_detected();
    void hardware_type(int type);
    // The search opened a port; anything received before belongs to another device.
    void port_opened(const QString &port);

private:
    class ListenScope;
    enum class Target { Board, Accessory };
    void search(Target target);
    // Tries `ports` in turn with the answers joined; the outcome of the search.
    CommResult searchPorts(const QStringList &ports, bool board);
    BoardIdentity awaitIdentity();
    // Sends one of the search's own frames, counted for its clock.
    void sendOwn(const std::function<void()> &send);
    CommResult release(const QString &text);
    // The board needs an update and there is no image to flash: says which firmware it
    // has and which is needed, sends nothing and releases the port.
    CommResult withoutImage(const QString &port, const QString &found, const QString &problem);
    CommResult onFirmware(const QString &port, const BoardIdentity &id);

    std::unique_ptr<SearchLink> m_link;
    std::unique_ptr<PortEnumerator> m_ports;
    std::unique_ptr<SearchClock> m_clock;
    QByteArray m_identAnswer;
    bool m_listening = false;
    bool m_countSends = false; // the frame going out is the search's own request
    bool m_searching = false;
    // A jump was sent and no bootloader has answered since: another board answer with
    // the wrong firmware means the jump did not work, and is not repeated.
    bool m_jumpPending = false;
};
