#pragma once

// How the jog pad jogs. ARROWS is only a request of the arrows mode button; it resolves
// at once to ARROWS_SPEED or ARROWS_DIST and is never the current mode.
enum class JogMode { ARROWS, ARROWS_SPEED, ARROWS_DIST, ANALOG_SPEED, PENDANT_DIST };
