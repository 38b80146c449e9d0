// The board on the real machine: the window, the terminal and the sound device.
#include "marvilon/options.h"
#include "marvilon/run.h"
#include "platform/files.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    file_keep_standard_streams();
    // --help, --version and a wrong option are answered before the machine starts: the
    // terminal's modes, the window and the sound device stay untouched.
    const LongOptions options = options_read(argc, argv);
    if (options.status >= 0) return options.status;
    machine_start_real();
    return marvilon_main(argc, argv);
}
