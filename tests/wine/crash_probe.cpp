// A Windows program that fails on request, for the check that a run under
// Wine which crashed, or printed nothing, never counts as passed:
//
//   crash_probe overflow   runs out of stack in small frames, which Wine's
//                          64-bit loader cannot even hand to the program
//   crash_probe fault      writes through a null pointer
//   crash_probe silent     prints nothing and exits 0
//   crash_probe            prints one line and exits 0
#include <cstdio>
#include <cstring>

namespace {

// Recursion the compiler cannot turn into a loop.
int Descend(volatile int Depth) {
    volatile int Frame[4] = {Depth, 0, 0, 0};
    return Depth > 0 ? Descend(Depth - 1) + Frame[0] : 0;
}

} // namespace

int main(int ArgumentCount, char** Arguments) {
    const char* Mode = ArgumentCount > 1 ? Arguments[1] : "";
    if (std::strcmp(Mode, "overflow") == 0) {
        return Descend(100000000) == 1 ? 1 : 0;
    }
    if (std::strcmp(Mode, "fault") == 0) {
        volatile int* Nowhere = nullptr;
        *Nowhere = 1;
        return 0;
    }
    if (std::strcmp(Mode, "silent") == 0) {
        return 0;
    }
    std::puts("crash_probe: no fault asked for");
    return 0;
}
