// The FM music of the sound kit: the OPL2, its sequencer and its instruments as the mixer and
// the program see them (AdlibDetect, LoadIBKFile, PlayMIDBlock ...).
#include "platform/kit/fm/fm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/fade.h"
#include "platform/kit/backend.h"
#include "platform/kit/fm/opl2.h"
#include "platform/kit/fm/sequencer.h"
#include "platform/soundkit.h"

namespace {

struct FmKit {
    Opl2 chip;
    FmSequencer seq;
    FmPatch bank[kFmPrograms] = {};
    std::unique_ptr<SmfSong> song;  // what the sequencer plays; swapped under the audio lock
    FadeTail tail;                  // music cut off while it sounded, fading out
};

// Never destroyed: CloseWorx runs from atexit, after static objects made later are gone.
FmKit& kit() {
    static FmKit* k = new FmKit;
    return *k;
}

bool fm_wanted() { return machine().fm_answers(); }

// Changes take effect at the machine's present time: on a device rendered by the clock the
// sources are first rendered up to it.
struct Locked {
    Locked() {
        audio_catch_up();
        audio_lock();
    }
    ~Locked() { audio_unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Called with the audio lock held, before the voices are silenced: music that still sounds
// ends in a short fade, not dead mid-wave.
void cut_music(FmKit& k) {
    if (!opl2_is_open(k.chip) || fmseq_idle(k.seq)) return;
    float next[FadeTail::kMostFrames] = {};
    const int n = FadeTail::frames_at(k.chip.rate_hz);
    opl2_render_add(k.chip, next, n);
    int i = 0;
    k.tail.cut(n, [&] { return next[i++]; });
    // The DC blocker starts again from the silence the chip is about to give.
    k.chip.dc_in = k.chip.dc_out = 0.0f;
}

void render_stretch(void* ctx, int offset, int frames) {
    opl2_render_add(kit().chip, static_cast<float*>(ctx) + offset, frames);
}

void fm_device_opened(int rate_hz) {
    FmKit& k = kit();
    if (!fm_wanted()) return;
    opl2_open(k.chip, rate_hz, opl2_core_from_env());
    k.seq.write = opl2_sink;
    k.seq.write_ctx = &k.chip;
    k.seq.rate_hz = k.chip.rate_hz;
    fmseq_reset(k.seq);
}

// The kit is removed: the next StartWorx finds it as new, with the built-in instruments.
void fm_device_closed() {
    FmKit& k = kit();
    fmseq_stop(k.seq);
    opl2_close(k.chip);
    k.seq = FmSequencer{};
    k.song.reset();
    k.tail.clear();
}

void fm_render_add(float* out, int frames) {
    FmKit& k = kit();
    if (!opl2_is_open(k.chip) || frames <= 0) return;
    k.tail.render_add(out, frames);
    // A silenced chip rests (as when the channel is idle) while the tail fades.
    if (!fmseq_idle(k.seq)) fmseq_render(k.seq, frames, render_stretch, out);
}

// While nothing plays and nothing rings the mixer skips the chip.
bool fm_is_idle() {
    FmKit& k = kit();
    return !opl2_is_open(k.chip) || (fmseq_idle(k.seq) && !k.tail.sounding());
}

}  // namespace

const MixerChannel fm_channel = {
    .opened = fm_device_opened,
    .closed = fm_device_closed,
    .render_add = fm_render_add,
    .idle = fm_is_idle,
    .sync = nullptr,
    .music = true,
};

int AdlibDetect() { return (audio_is_open() && fm_wanted()) ? 1 : 0; }

int LoadIBKFile(const char* name) {
    if (name == nullptr) return -1;
    std::FILE* f = file_fopen_read(name);
    if (!f) return -1;
    unsigned char data[kIbkMinBytes];
    std::size_t got = std::fread(data, 1, sizeof data, f);
    std::fclose(f);
    FmPatch bank[kFmPrograms];
    if (got < kIbkMinBytes) return -2;
    if (!fm_parse_ibk(data, got, bank)) return -3;
    FmKit& k = kit();
    Locked lock;
    std::memcpy(k.bank, bank, sizeof k.bank);
    fmseq_set_bank(k.seq, k.bank);
    return 0;
}

void SetChannelVolume(int channel, int volume) {
    Locked lock;
    fmseq_set_channel_volume(kit().seq, channel, volume);
}

void SetLoopMode(int mode) {
    Locked lock;
    kit().seq.loop = mode != 0;
}

int PlayMIDBlock(char* image) {
    if (image == nullptr) return -1;
    // Read once, here, within the size LoadOneShot recorded; playing never touches the image.
    std::size_t size = audio_image_size(image);
    auto song =
        std::make_unique<SmfSong>(smf_parse(reinterpret_cast<const unsigned char*>(image), size));
    FmKit& k = kit();
    {
        Locked lock;
        k.seq.rate_hz = opl2_is_open(k.chip) ? k.chip.rate_hz : audio_rate_hz();
        cut_music(k);  // the piece before, if it still sounds
        fmseq_start(k.seq, song.get());
        k.song.swap(song);
    }
    // The old song, if any, is freed here, outside the lock. An image that is no MIDI file
    // stops what played and plays nothing.
    return k.song->valid ? 0 : -2;
}

void StopSequence() {
    std::unique_ptr<SmfSong> old;
    FmKit& k = kit();
    {
        Locked lock;
        cut_music(k);
        fmseq_stop(k.seq);
        old.swap(k.song);
    }
}
