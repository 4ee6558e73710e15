#pragma once

// Placement arithmetic of the windows and dialogs.

namespace sorvane {

// Where a box of size `inner` starts so that it sits in the middle of
// `outer`: half the free space, rounded down (towards minus infinity, also
// when the box is the larger one).
inline long long centre_offset(long long outer, long long inner) {
    const long long free = outer - inner;
    return free >= 0 ? free / 2 : -((-free + 1) / 2);
}

}  // namespace sorvane
