// The progress lines of long runs: the time taken and the time left.
#include "frame/frame.h"
#include "frame/host.h"

// "12 s", "4 min 05 s", "2 h 03 min"
void printDuration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s < 60) hostPrintf("%ld s", s);
    else if (s < 3600) hostPrintf("%ld min %02ld s", s / 60, s % 60);
    else hostPrintf("%ld h %02ld min", s / 3600, (s % 3600) / 60);
}

void printTimeLeft(double elapsed, int done, int total) {
    if (!(elapsed >= 2.0)) return;   // long runs only
    hostPrintf("  ");
    printDuration(elapsed);
    if (done < total) {
        hostPrintf(", about ");
        printDuration(elapsed / done * (total - done));
        hostPrintf(" left");
    }
}
