// The OPL2 register layer over libadplug's OPL3-class cores, and the resampler to the
// device rate.
#include "platform/kit/fm/opl2.h"

#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Register 0x01 on the OPL2:
//
//     7    6    5    4    3    2    1    0
//   |         | WSE|        test              |
//
// Only with WSE set do the operators' 0xE0-0xF5 waveform registers take effect; the cores
// here behave like an OPL3, which always honours them, so the layer writes 0 (sine) there
// while WSE is clear and rewrites the stored values when it changes.
namespace {

bool is_wave_reg(int reg) { return reg >= 0xE0 && reg <= 0xF5; }

void forward(Opl2& chip, int reg, int value) { chip.core->write(reg, value); }

}  // namespace

void OplCoreDelete::operator()(Copl* core) const { delete core; }

OplCore opl2_core_from_env() {
    const char* v = std::getenv("MARVILON_OPL");
    return (v && std::strcmp(v, "woody") == 0) ? OplCore::woody : OplCore::nuked;
}

void opl2_open(Opl2& chip, int rate_hz, OplCore core) {
    if (core == OplCore::woody) {
        chip.core.reset(new CWemuopl(kFmNativeRate_hz, true, false));
        chip.stereo = false;
    } else {
        chip.core.reset(new CNemuopl(kFmNativeRate_hz));
        chip.stereo = true;
    }
    chip.core->init();
    std::memset(chip.regs, 0, sizeof chip.regs);
    chip.waveforms = false;
    chip.rate_hz = rate_hz > 0 ? rate_hz : kDeviceRate_hz;
    chip.acc = 0;
    std::fill(std::begin(chip.hist), std::end(chip.hist), 0.0f);
    chip.dc_in = chip.dc_out = 0.0f;
    chip.gain = kOplOutputGain;
}

void opl2_close(Opl2& chip) { chip.core.reset(); }

bool opl2_is_open(const Opl2& chip) { return chip.core != nullptr; }

void opl2_write(Opl2& chip, int reg, int value) {
    if (!chip.core) return;
    reg &= 0xFF;
    value &= 0xFF;
    chip.regs[reg] = static_cast<std::uint8_t>(value);
    if (is_wave_reg(reg)) {
        forward(chip, reg, chip.waveforms ? value : 0);
        return;
    }
    forward(chip, reg, value);
    if (reg == 0x01) {
        bool on = (value & 0x20) != 0;
        if (on != chip.waveforms) {
            chip.waveforms = on;
            for (int r = 0xE0; r <= 0xF5; ++r) forward(chip, r, on ? chip.regs[r] : 0);
        }
    }
}

void opl2_sink(void* ctx, int reg, int value) { opl2_write(*static_cast<Opl2*>(ctx), reg, value); }

void opl2_render_native(Opl2& chip, short* out, int n) {
    if (!chip.core || n <= 0) return;
    n = std::min(n, Opl2::kChunk);
    chip.core->update(chip.scratch, n);
    if (chip.stereo)
        for (int i = 0; i < n; ++i) out[i] = chip.scratch[2 * i];  // left; right is the same
    else
        std::memcpy(out, chip.scratch, sizeof(short) * static_cast<std::size_t>(n));
}

void opl2_render_add(Opl2& chip, float* out, int frames) {
    if (!chip.core) return;
    const std::int64_t rate = chip.rate_hz;
    constexpr std::int64_t step = kFmNativeRate_hz;
    short in[Opl2::kChunk];
    while (frames > 0) {
        // Outputs that need at most kChunk new chip samples: before output i the position
        // passes floor((acc + i * step) / rate) samples.
        std::int64_t n = frames;
        std::int64_t max_n = ((Opl2::kChunk + 1) * rate - chip.acc - 1) / step + 1;
        n = std::max<std::int64_t>(1, std::min(n, max_n));
        int needed = static_cast<int>((chip.acc + (n - 1) * step) / rate);
        opl2_render_native(chip, in, needed);
        int used = 0;
        float* h = chip.hist;
        for (std::int64_t i = 0; i < n; ++i) {
            while (chip.acc >= rate) {
                chip.acc -= rate;
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = in[used++];
            }
            float t = static_cast<float>(chip.acc) / static_cast<float>(rate);
            float c1 = 0.5f * (h[2] - h[0]);
            float c2 = h[0] - 2.5f * h[1] + 2.0f * h[2] - 0.5f * h[3];
            float c3 = 0.5f * (h[3] - h[0]) + 1.5f * (h[1] - h[2]);
            float y = chip.gain * (((c3 * t + c2) * t + c1) * t + h[1]);
            // One-pole high-pass near 5 Hz: silence is 0, not a small offset into the mixer.
            chip.dc_out = y - chip.dc_in + 0.99935f * chip.dc_out;
            chip.dc_in = y;
            out[i] += chip.dc_out;
            chip.acc += step;
        }
        out += n;
        frames -= static_cast<int>(n);
    }
}
