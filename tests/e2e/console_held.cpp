// Loaded into the board (LD_PRELOAD) in its terminal, makes that terminal answer as a console
// that a display server holds in graphics mode: tty1 with a kiosk compositor such as cage
// started on it. Every other request goes to the C library's own ioctl.
#include <dlfcn.h>
#include <linux/kd.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == KDGETMODE && isatty(fd) == 1) {
        *static_cast<int*>(arg) = KD_GRAPHICS;
        return 0;
    }
    using Ioctl = int (*)(int, unsigned long, void*);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}
