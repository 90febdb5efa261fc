#pragma once
#include <functional>

class ControllerModel;

// Starts a search for the board (`detectController` of the link); its outcome comes back
// through the link's `connect_state`.
void start_board_search(ControllerModel *controller);

// Test seam: called instead of the search while set (an empty function restores it).
void setBoardSearchHook(std::function<void()> hook);
