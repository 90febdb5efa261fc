// Mid-program tool changes routed to the real procedures on qmx-board-sim: the cases
// that need no magazine moves (the others are in test_ToolChangeRoutingAtc).
#include "RoutingRig.h"

TEST(ToolChangeRouting, WithoutMagazineMoves)
{
    // The cases that move nothing share one board; each change gets a board of its own.
    routing::Rig still;
    for (const routing::Case &c : routing::cases()) {
        if (c.atcMoves)
            continue;
        if (c.route.isEmpty()) {
            still.check(c);
        } else {
            routing::Rig rig;
            rig.check(c);
        }
    }
}
