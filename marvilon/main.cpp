// The board on the real machine: the window, the terminal and the sound device.
#include "marvilon/run.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    machine_start_real();
    return marvilon_main(argc, argv);
}
