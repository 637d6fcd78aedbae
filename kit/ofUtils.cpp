#include "ofUtils.h"

#include <time.h>

void ofSleepMillis(int millis) {
    timespec pause{};
    pause.tv_sec = millis / 1000;
    pause.tv_nsec = long(millis % 1000) * 1000000L;
    // clock_nanosleep reports through its result, never through errno.
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}
