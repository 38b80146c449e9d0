// Offline rendering: the sequencer drives the chip with nothing but the caller's buffer.
#include "platform/kit/fm/offline.h"

namespace {

// Travels through fmseq_render as its ctx, because the callback gets only an offset and a count,
// not the buffer itself.
struct Target {
    Opl2* chip;
    float* out;
};

void render_stretch(void* ctx, int offset, int frames) {
    auto* t = static_cast<Target*>(ctx);
    opl2_render_add(*t->chip, t->out + offset, frames);
}

}  // namespace

// The sequencer keeps pointers to song and to r.chip, so song must outlive the rendering and r
// must stay where it is.
void fm_offline_start(FmOffline& r, const SmfSong& song, const FmPatch* bank, int rate_hz,
                      OplCore core) {
    opl2_open(r.chip, rate_hz, core);
    r.seq = FmSequencer{};
    r.seq.write = opl2_sink;
    r.seq.write_ctx = &r.chip;
    r.seq.rate_hz = rate_hz;
    fmseq_set_bank(r.seq, bank);
    // Needs the open chip and the sink set above, since register writes are dropped without them.
    fmseq_reset(r.seq);
    fmseq_start(r.seq, &song);
}

void fm_offline_render(FmOffline& r, float* out, int frames) {
    Target t{&r.chip, out};
    fmseq_render(r.seq, frames, render_stretch, &t);
}

std::vector<float> fm_render_song(const SmfSong& song, const FmPatch* bank, int rate_hz,
                                  int tail_ms, OplCore core) {
    FmOffline r;
    fm_offline_start(r, song, bank, rate_hz, core);
    std::vector<float> samples;
    constexpr int kBlock = 1024;
    std::vector<float> block(kBlock);
    // A runaway length (a huge delta time) stops at ten minutes.
    const std::size_t limit = static_cast<std::size_t>(rate_hz) * 600;
    // Whole blocks are kept, so the result can pass the limit: at 44100 Hz, 26460000 samples
    // become 25840 blocks, or 26460160.
    while (r.seq.playing && samples.size() < limit) {
        // Rendering adds to the buffer, so the last block must be cleared first.
        std::fill(block.begin(), block.end(), 0.0f);
        fm_offline_render(r, block.data(), kBlock);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    std::size_t tail = static_cast<std::size_t>(rate_hz) * static_cast<std::size_t>(tail_ms) / 1000;
    block.assign(tail, 0.0f);
    // If the limit ended the loop, the song is still playing and this stretch holds more of it,
    // not just the release.
    fm_offline_render(r, block.data(), static_cast<int>(tail));
    samples.insert(samples.end(), block.begin(), block.end());
    opl2_close(r.chip);
    return samples;
}
