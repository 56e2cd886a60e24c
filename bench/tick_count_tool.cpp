// orbelle_tick_count: plays a bundled gizmo headless for a fixed number of ticks, smooth-edged
// or point-sampled, and prints a hash of every tick's frame folded together. A run does the
// same work every time, so `valgrind --tool=callgrind` counts of it compare builds on a loaded
// machine; the hash shows that a change keeps every tick's frame to the byte.
//
//   orbelle_tick_count GIZMO TICKS smooth|point

#include "app/headless_player.h"
#include "view/q_render_view.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: orbelle_tick_count GIZMO.kvp TICKS smooth|point\n");
        return 2;
    }
    const int ticks = std::atoi(argv[2]);
    const bool refined = std::string(argv[3]) == "smooth";
    HeadlessPlayer player(argv[1]);
    if (player.app.Scene().active == 0) {
        std::fprintf(stderr, "orbelle_tick_count: %s did not load\n", argv[1]);
        return 1;
    }
    std::uint64_t hash = 1469598103934665603ull;
    for (int t = 0; t < ticks; ++t) {
        player.app.Scene().view->edges.isRefined = refined;
        player.app.Run(1, {});
        for (std::uint32_t word : player.display.LastFrame()) {
            for (int b = 0; b < 4; ++b) {
                hash ^= (word >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    }
    std::printf("%s %d %s %016llx\n", argv[1], ticks, argv[3],
                static_cast<unsigned long long>(hash));
    return 0;
}
