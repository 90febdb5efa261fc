#include "ui/shell/BoardSearch.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/link/CommPort.h"

#include <QMetaObject>

namespace {

std::function<void()> &hook()
{
    static std::function<void()> h;
    return h;
}

template <class Comm>
void detect(Comm *comm)
{
    if constexpr (requires { comm->detectController(); }) {
        comm->detectController();
    } else {
        if (!QMetaObject::invokeMethod(comm, "detectController", Qt::DirectConnection))
            LOG_WARNING() << "The board search is not available in this build.";
    }
}

} // namespace

void start_board_search(ControllerModel *controller)
{
    if (hook()) {
        hook()();
        return;
    }
    detect(controller->comm);
}

void setBoardSearchHook(std::function<void()> h)
{
    hook() = std::move(h);
}
