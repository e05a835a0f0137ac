#pragma once
// Interim, for comm/io_worker.cpp alone until it sleeps through CycleClock and names its thread
// through nameThisThread: Windows has no timer slack to set. Remove with that switch.

#define PR_SET_TIMERSLACK 29
inline int prctl(int, unsigned long, unsigned long, unsigned long, unsigned long) {
    return 0;
}
