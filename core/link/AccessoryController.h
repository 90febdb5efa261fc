#pragma once
#include "core/link/CommResult.h"

#include <QObject>

class CommPort;
class ControllerModel;
class JDQ4;
class QTimer;

// The JDQ-4 pendant adapter's link: a CommPort and serial child of its own, a search
// every 2 s until the adapter answers, then a status request every 500 ms. Its switch
// word goes out on the event bus as jdq4_switches, its presence as jdq4_connected.
// Everything is created by start(), in the thread that runs it.
class AccessoryController : public QObject {
    Q_OBJECT
public:
    AccessoryController();
    ~AccessoryController() override;

    static constexpr int kSearchAgainMs = 2000;
    static constexpr int kStatusMs = 500;

    bool jdq4_attached = false;

    void set_controller(ControllerModel *controller);
    CommPort *comm() const { return m_comm; }

public slots:
    void start();
    void jdq4_connect_state_handler(CommResult connect_result);
    void jdq4_handler();

private:
    void dropParser();

    ControllerModel *m_controller = nullptr;
    CommPort *m_comm = nullptr;
    QTimer *m_timer = nullptr;
    JDQ4 *m_parser = nullptr;
};
