// Writes the X root window as a binary PPM to standard output: one screenshot for the
// end-to-end suite, taken without grabbing the server (the board keeps drawing meanwhile) and
// without the start-up of a whole image tool at every look.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

namespace {

// The position of a mask's lowest set bit and its width: how to take one colour out of a
// pixel value.
void mask_shift(unsigned long mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    if (mask == 0) return;
    while ((mask & 1UL) == 0) {
        mask >>= 1;
        ++*shift;
    }
    while ((mask & 1UL) != 0) {
        mask >>= 1;
        ++*bits;
    }
}

unsigned char channel(unsigned long pixel, int shift, int bits) {
    if (bits == 0) return 0;
    const unsigned long value = (pixel >> shift) & ((1UL << bits) - 1);
    return static_cast<unsigned char>(bits >= 8 ? value >> (bits - 8)
                                                : value * 255 / ((1UL << bits) - 1));
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "e2e_grab: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "e2e_grab: no image of the root window\n");
        XCloseDisplay(display);
        return 1;
    }
    int red_shift = 0, red_bits = 0, green_shift = 0, green_bits = 0, blue_shift = 0,
        blue_bits = 0;
    mask_shift(image->red_mask, &red_shift, &red_bits);
    mask_shift(image->green_mask, &green_shift, &green_bits);
    mask_shift(image->blue_mask, &blue_shift, &blue_bits);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(image->width) *
                                   static_cast<std::size_t>(image->height) * 3);
    std::size_t i = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb[i++] = channel(pixel, red_shift, red_bits);
            rgb[i++] = channel(pixel, green_shift, green_bits);
            rgb[i++] = channel(pixel, blue_shift, blue_bits);
        }
    }
    std::printf("P6\n%d %d\n255\n", image->width, image->height);
    std::fwrite(rgb.data(), 1, rgb.size(), stdout);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
