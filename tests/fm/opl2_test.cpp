// The OPL2 heard through the cores and the resampler: pitch, release, and the waveform-select
// enable bit behaving as on an OPL2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/kit/fm/offline.h"
#include "tests/fm/smf_builder.h"

namespace {

// Program 0: a pure sine carrier (the modulator silent), held while the key is down, quick
// release.
void sine_bank(FmPatch bank[kFmPrograms]) {
    for (int n = 0; n < kFmPrograms; ++n)
        bank[n] = FmPatch{{0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x08, 0x00, 0x00, 0x00}};
}

// Frequency from the rising zero crossings of samples [from, to), interpolated.
double measure_hz(const std::vector<float>& s, std::size_t from, std::size_t to, int rate_hz) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to && i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double t = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate_hz / (last - first);
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Opl2Render, ANoteHasItsPitchAtEveryRateAndDecaysAfterNoteOff) {
    FmPatch bank[kFmPrograms];
    sine_bank(bank);
    struct Case {
        int note;
        int rate_hz;
        OplCore core;
    };
    const Case cases[] = {{69, 48000, OplCore::nuked},
                          {57, 44100, OplCore::nuked},
                          {81, 22050, OplCore::nuked},
                          {69, 48000, OplCore::woody},
                          {60, 48000, OplCore::nuked}};
    for (const Case& c : cases) {
        // Key down for half a second (tempo 120, 480 ticks a quarter), then a second of silence.
        Bytes file = smf(0, 480, {TrackBody{}.on(0, 0, c.note, 127).off(480, 0, c.note).end(960)});
        SmfSong song = smf_parse(file.data(), file.size());
        std::vector<float> out = fm_render_song(song, bank, c.rate_hz, 0, c.core);
        const std::size_t r = static_cast<std::size_t>(c.rate_hz);
        ASSERT_GE(out.size(), r);
        double want = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        double got = measure_hz(out, r / 10, r * 4 / 10, c.rate_hz);
        EXPECT_LT(std::fabs(1200.0 * std::log2(got / want)), 3.0)
            << c.note << " at " << c.rate_hz << ": " << got << " Hz";
        double held = rms(out, r / 10, r * 4 / 10);
        double after = rms(out, r * 9 / 10, r);
        EXPECT_GT(held, 0.05) << c.note;
        EXPECT_LT(after, held * 0.01) << c.note;
        for (float x : out) ASSERT_LT(std::fabs(x), 1.0f);
    }
}

TEST(Opl2Render, NotesOfDamagedAndBentPiecesSoundAtTheirPitch) {
    FmPatch bank[kFmPrograms];
    sine_bank(bank);
    // Half a second each (tempo 120, 480 ticks a quarter): C4 E4 G4 with an undefined system
    // message between them, then A4 under a full bend down with the range set to an octave,
    // then A4 as it is; the file cut off inside the final note-off.
    TrackBody t;
    t.on(0, 0, 60, 127).off(480, 0, 60).ev(0, {0xF5}).on(0, 0, 64, 127).off(480, 0, 64);
    t.ev(0, {0xF2, 0x10, 0x20}).on(0, 0, 67, 127).off(480, 0, 67);
    t.ev(0, {0xB0, 101, 0}).ev(0, {0xB0, 100, 0}).ev(0, {0xB0, 6, 12}).ev(0, {0xE0, 0, 0});
    t.on(0, 0, 69, 127).off(480, 0, 69).ev(0, {0xE0, 0, 0x40}).on(0, 0, 69, 127).off(480, 0, 69);
    Bytes file = smf(0, 480, {t});
    file.resize(file.size() - 1);
    SmfSong song = smf_parse(file.data(), file.size());
    std::vector<float> out = fm_render_song(song, bank, 48000, 0, OplCore::nuked);
    const double want_hz[] = {261.63, 329.63, 392.0, 220.0, 440.0};
    for (std::size_t i = 0; i < std::size(want_hz); ++i) {
        std::size_t from = 24000 * i + 2400;
        double got = measure_hz(out, from, from + 19200, 48000);
        EXPECT_LT(std::fabs(1200.0 * std::log2(got / want_hz[i])), 3.0)
            << "note " << i << ": " << got << " Hz";
    }
}

// How far a voice's output leans to one side: 0 for a sine, about 0.64 for a half sine.
// Measured on the chip's own samples, before the DC blocker of the output.
double lean(Opl2& chip) {
    std::vector<float> out;
    short block[Opl2::kChunk];
    for (int i = 0; i < 100; ++i) {
        opl2_render_native(chip, block, Opl2::kChunk);
        if (i >= 10) out.insert(out.end(), block, block + Opl2::kChunk);
    }
    double sum = 0;
    for (float x : out) sum += x;
    return std::fabs(sum / static_cast<double>(out.size())) / rms(out, 0, out.size());
}

enum class Order { wave_only, enable_first, enable_after, enable_then_disable };

double sound_with(OplCore core, Order order) {
    Opl2 chip;
    opl2_open(chip, 48000, core);
    if (order == Order::enable_first || order == Order::enable_then_disable)
        opl2_write(chip, 0x01, 0x20);
    // Voice 0: silent modulator, a sustained carrier with waveform 1 (half sine), A4.
    const int regs[][2] = {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00},
                           {0x60, 0xF0}, {0x63, 0xF0}, {0x80, 0x0F}, {0x83, 0x0F},
                           {0xE3, 0x01}, {0xC0, 0x00}, {0xA0, 0x44}, {0xB0, 0x32}};
    for (const auto& r : regs) opl2_write(chip, r[0], r[1]);
    if (order == Order::enable_after) opl2_write(chip, 0x01, 0x20);
    if (order == Order::enable_then_disable) opl2_write(chip, 0x01, 0x00);
    double l = lean(chip);
    opl2_close(chip);
    return l;
}

TEST(Opl2Render, WaveformsOtherThanSineOnlyWhileTheEnableBitIsSet) {
    for (OplCore core : {OplCore::nuked, OplCore::woody}) {
        const char* name = core == OplCore::nuked ? "nuked" : "woody";
        EXPECT_LT(sound_with(core, Order::wave_only), 0.05) << name;
        EXPECT_GT(sound_with(core, Order::enable_first), 0.5) << name;
        EXPECT_GT(sound_with(core, Order::enable_after), 0.5) << name << ": rewritten on enable";
        EXPECT_LT(sound_with(core, Order::enable_then_disable), 0.05) << name;
    }
}

TEST(Opl2Render, NineVoicesAtFullLevelStayBelowFullScale) {
    // The loudest built-in instruments, nine keys at velocity 127: a wide chord and a cluster
    // of semitones (their peaks meet more often), and nine drums. Each fills the chip's range.
    const int loudest[] = {19, 32, 35, 41, 62, 66, 70, 87, 109, 110, 111};
    const std::initializer_list<int> chords[] = {{36, 43, 48, 52, 55, 60, 64, 67, 72},
                                                 {60, 61, 62, 63, 64, 65, 66, 67, 68}};
    std::vector<Bytes> files;
    for (int program : loudest)
        for (const auto& keys : chords) {
            TrackBody t;
            t.ev(0, {0xC0, static_cast<std::uint8_t>(program)});
            for (int key : keys) t.on(0, 0, key, 127);
            files.push_back(smf(0, 480, {t.end(480)}));
        }
    TrackBody drums;
    for (int key : {35, 36, 38, 40, 42, 46, 49, 51, 57}) drums.on(0, 9, key, 127);
    files.push_back(smf(0, 480, {drums.end(480)}));

    for (OplCore core : {OplCore::nuked, OplCore::woody}) {
        float loudest_peak = 0;
        for (const Bytes& file : files) {
            SmfSong song = smf_parse(file.data(), file.size());
            std::vector<float> out = fm_render_song(song, nullptr, 48000, 0, core);
            float peak = 0;
            for (float x : out) peak = std::max(peak, std::fabs(x));
            EXPECT_LT(peak, 1.0f) << "core " << static_cast<int>(core) << ", file "
                                  << (&file - files.data());
            loudest_peak = std::max(loudest_peak, peak);
        }
        // The headroom is not bought by a quiet synthesiser: the chip's range is used.
        EXPECT_GT(loudest_peak, 0.7f) << static_cast<int>(core);
    }
}

}  // namespace
