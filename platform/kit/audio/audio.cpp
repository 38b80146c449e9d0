// The sound images the kit loads (LoadOneShot) and what its sources share: how an image decodes
// and whether a sample still sounds.
#include "platform/kit/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/kit/audio/sources.h"
#include "platform/kit/audio/voc.h"
#include "platform/machine.h"
#include "platform/soundkit.h"

namespace {

// The kit's images: heap blocks from LoadOneShot, remembered with their sizes. A few dozen are
// plenty: an image is played right after it is loaded.
struct ImageEntry {
    const char* image = nullptr;
    std::size_t size_bytes = 0;
    std::uint64_t loaded = 0;
};
constexpr int image_slots = 32;
ImageEntry images[image_slots];
std::uint64_t images_loaded = 0;

void remember_image(const char* image, std::size_t size_bytes) {
    ImageEntry* slot = &images[0];
    for (ImageEntry& e : images) {
        if (e.image == image) {
            slot = &e;
            break;
        }
        if (e.loaded < slot->loaded) slot = &e;
    }
    *slot = ImageEntry{image, size_bytes, ++images_loaded};
}

}  // namespace

std::size_t audio_image_size(const char* image) {
    if (image == nullptr) return 0;
    for (const ImageEntry& e : images) {
        if (e.image == image) return e.size_bytes;
    }
    return 0;
}

bool kit_sample_sounding(SamplePlayer& p) {
    constexpr std::int64_t kStoppedUs = 1000000;
    const std::int64_t now_us = machine_now_us();
    if (!audio_is_open()) return now_us < p.silent_end_us;
    if (!p.playing) return false;
    if (now_us < p.silent_end_us) return true;
    // Past its end by the clock and not rendered to its end yet: the device is behind. While
    // it renders, the sample sounds on; a second without a frame rendered, it has stopped.
    const std::int64_t rendered = audio_frames_rendered();
    if (rendered != p.seen_rendered) {
        p.seen_rendered = rendered;
        p.rendered_at_us = now_us;
    }
    return now_us < std::max(p.silent_end_us, p.rendered_at_us) + kStoppedUs;
}

bool kit_decode_image(const char* image, bool first_block_only, std::vector<float>* samples,
                      int* rate_hz) {
    std::size_t size = audio_image_size(image);
    if (size == 0) return false;
    VocSound sound;
    if (voc_decode(reinterpret_cast<const unsigned char*>(image), size, first_block_only, &sound) !=
        VocResult::ok) {
        return false;
    }
    samples->swap(sound.samples);
    *rate_hz = sound.rate_hz;
    return true;
}

char* LoadOneShot(const char* name) {
    if (name == nullptr) return nullptr;
    std::FILE* f = file_fopen_read(name);
    if (f == nullptr) return nullptr;
    char* image = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size > 0 && size < 65536 && std::fseek(f, 0, SEEK_SET) == 0) {
        image = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
        if (image != nullptr && std::fread(image, 1, static_cast<std::size_t>(size), f) !=
                                    static_cast<std::size_t>(size)) {
            std::free(image);
            image = nullptr;
        }
    }
    std::fclose(f);
    if (image != nullptr) remember_image(image, static_cast<std::size_t>(size));
    return image;
}
