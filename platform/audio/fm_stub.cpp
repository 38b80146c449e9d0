// Stand-ins for the FM source until the synthesiser is built; weak, so its own definitions win.
#include "platform/fm/fm.h"

__attribute__((weak)) void fm_device_opened(int) {}
__attribute__((weak)) void fm_device_closed() {}
__attribute__((weak)) void fm_render_add(float*, int) {}
