#pragma once
// One controller for the whole test program, ended after the event loop's last use of it.
// `before` runs once before it is made (a child executable to name, types to register),
// `after` once after (parts a test program adds to it).
#include "core/ControllerModel.h"

#include <QCoreApplication>
#include <functional>

inline ControllerModel &programController(const std::function<void()> &before = {},
                                          const std::function<void(ControllerModel &)> &after = {})
{
    static ControllerModel *model = nullptr;
    if (!model) {
        if (before)
            before();
        model = new ControllerModel();
        if (after)
            after(*model);
        qAddPostRoutine([] {
            model->shutdown();
            delete model;
            model = nullptr;
        });
    }
    return *model;
}
