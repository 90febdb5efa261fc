#pragma once

// Picks Qt Multimedia's back end for the whole program. Call it before anything of Qt
// Multimedia is used (a video widget, a player, the device list): the first use loads
// the back end for good.
void choose_media_backend();
