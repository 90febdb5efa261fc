/*
 * Keeps one pendant adapter attached by driving its own port from search to use and back to
 * search. start() builds the port and timer and begins searching; the outcome reaches
 * jdq4_connect_state_handler, which retries, wires up a parser, or tears it down and searches
 * again. set_controller() must come before start(), since the handler emits through the
 * controller.
 */
#include "core/link/AccessoryController.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/JDQ4.h"

#include <QTimer>
#include <cstdio>

AccessoryController::AccessoryController() = default;

AccessoryController::~AccessoryController() = default;

void AccessoryController::set_controller(ControllerModel *controller)
{
    m_controller = controller;
}

void AccessoryController::start()
{
    m_comm = new CommPort(this);
    connect(m_comm, &CommPort::connect_state, this, &AccessoryController::jdq4_connect_state_handler);
    m_timer = new QTimer(this);
    m_timer->setInterval(kStatusMs);
    connect(m_timer, &QTimer::timeout, this, &AccessoryController::jdq4_handler);
    // The search runs inside this call and emits connect_state before it returns, so the
    // connection and the timer must exist first.
    m_comm->detectAccessory();
    std::printf("Accessory thread started.\n");
    std::fflush(stdout);
}

void AccessoryController::jdq4_connect_state_handler(CommResult connect_result)
{
    switch (connect_result) {
    case CommResult::FAIL:
        jdq4_attached = false;
        QTimer::singleShot(kSearchAgainMs, this, [this] { m_comm->detectAccessory(); });
        break;
    case CommResult::JDQ4_ADAPTER:
        jdq4_attached = true;
        emit m_controller->hwEvents->jdq4_connected(true);
        dropParser();
        m_parser = new JDQ4(this);
        connect(m_comm->cp, &CommProcess::data_received, m_parser, &JDQ4::receiveData, Qt::QueuedConnection);
        connect(m_parser, &JDQ4::switch_update, m_controller->hwEvents, &HardwareEvents::jdq4_switches);
        m_timer->start();
        break;
    case CommResult::ERROR:
        jdq4_attached = false;
        m_timer->stop();
        dropParser();
        emit m_controller->hwEvents->jdq4_connected(false);
        // Queued: the link is still closing the lost port while this runs.
        QTimer::singleShot(0, this, [this] { m_comm->detectAccessory(); });
        break;
    default:
        break;
    }
}

void AccessoryController::jdq4_handler()
{
    // A FAIL result clears the flag without stopping the timer, so the next tick does it here.
    if (jdq4_attached)
        m_comm->jdq4_request_status();
    else
        m_timer->stop();
}

void AccessoryController::dropParser()
{
    // Its joins go with it, so a new attach never feeds two parsers.
    if (m_parser) {
        // Cuts its outgoing signals at once; bytes that reach it before the deferred deletion no
        // longer publish switches.
        m_parser->disconnect();
        m_parser->deleteLater();
        m_parser = nullptr;
    }
}
