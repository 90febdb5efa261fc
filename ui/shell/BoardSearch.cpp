/*
 * Sends a search request to the hook while one is set, otherwise to the link.
 */
#include "ui/shell/BoardSearch.h"

#include "core/ControllerModel.h"
#include "core/link/CommPort.h"

namespace {

// Created on first use, initially empty.
std::function<void()> &hook()
{
    static std::function<void()> h;
    return h;
}

} // namespace

void start_board_search(ControllerModel *controller)
{
    if (hook()) {
        hook()();
        return;
    }
    controller->comm->detectController();
}

void setBoardSearchHook(std::function<void()> h)
{
    hook() = std::move(h);
}
