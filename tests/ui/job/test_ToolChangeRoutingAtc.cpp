// Mid-program tool changes routed to the real procedures on qmx-board-sim: the cases in
// which the RapidChange magazine loads or unloads (the others are in test_ToolChangeRouting).
#include "RoutingRig.h"

TEST(ToolChangeRouting, WithMagazineMoves)
{
    for (const routing::Case &c : routing::cases()) {
        if (!c.atcMoves)
            continue;
        routing::Rig rig;
        rig.check(c);
    }
}
