#pragma once
#include "core/MessageTypes.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class ControllerModel;
class HardwareEvents;

// Ties a procedure page to its run. The procedure closes its page through
// `dismiss_message` at every end; a page released any other way (replaced by a more
// urgent page, or torn down with the window) while its run goes on would leave the
// machine driven with nobody watching, so releasing it raises `abort` (as soon as the
// page is gone), which ends the run and stops it from sending anything more. The run's
// own answer to that abort (a request to close its page, by then some other page) is
// not passed on.
class ProcedurePageGuard : public QObject {
    Q_OBJECT
public:
    // `type`: the page's own type; a request to close a page of another type leaves it.
    ProcedurePageGuard(QObject *page, ControllerModel *controller, MessageTypes type);
    ~ProcedurePageGuard() override;

    // True once a close was asked for while the page was shown.
    bool closedByRequest() const { return m_closed; }

private:
    QPointer<ControllerModel> m_controller;
    QPointer<HardwareEvents> m_bus;
    QByteArray m_pageName;
    MessageTypes m_type;
    bool m_closed = false;
};
