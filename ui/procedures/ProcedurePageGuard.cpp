#include "ui/procedures/ProcedurePageGuard.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"

#include <QSignalBlocker>

ProcedurePageGuard::ProcedurePageGuard(QObject *page, ControllerModel *controller, MessageTypes type)
    : QObject(page)
    , m_controller(controller)
    , m_bus(controller->hwEvents)
    , m_pageName(page->metaObject()->className())
    , m_type(type)
{
    connect(controller, &ControllerModel::message_dismiss, this, [this](std::optional<MessageTypes> only) {
        if (!only || *only == m_type)
            m_closed = true;
    });
}

ProcedurePageGuard::~ProcedurePageGuard()
{
    if (m_closed || !m_bus || !m_controller)
        return;
    LOG_WARNING() << m_pageName.constData() << " released before its procedure ended: aborting it";
    // Raised once the page is gone: the run's end may open a box, whose event loop must
    // never meet this page half destroyed.
    QMetaObject::invokeMethod(
        m_controller.data(),
        [controller = m_controller, bus = m_bus] {
            if (!controller || !bus)
                return;
            // The run answers at once by closing "its" page, which is now whatever page
            // replaced this one: that request must not take the newer page away.
            const QSignalBlocker quiet(controller.data());
            emit bus->abort();
        },
        Qt::QueuedConnection);
}
