// The sequencer without a synthesiser: the registers it writes, at the samples it writes them.
#include "platform/kit/fm/sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "tests/fm/smf_builder.h"

namespace {

struct Write {
    std::int64_t sample;
    int reg;
    int value;
};

struct Rig {
    FmSequencer seq;
    SmfSong song;
    std::vector<Write> writes;

    explicit Rig(const Bytes& file, bool loop = false, int rate_hz = 48000) {
        seq.write = [](void* ctx, int reg, int value) {
            auto* r = static_cast<Rig*>(ctx);
            r->writes.push_back({r->seq.total, reg, value});
        };
        seq.write_ctx = this;
        seq.rate_hz = rate_hz;
        seq.loop = loop;
        fmseq_reset(seq);
        song = smf_parse(file.data(), file.size());
        fmseq_start(seq, &song);
        writes.clear();
    }
    void run(std::int64_t samples) {
        while (samples > 0) {
            int n = static_cast<int>(std::min<std::int64_t>(samples, 1000));
            fmseq_render(seq, n, nullptr, nullptr);
            samples -= n;
        }
    }
    // Samples at which a voice was keyed on (0xB0-0xB8 written with bit 5 set).
    std::vector<std::int64_t> key_ons() const {
        std::vector<std::int64_t> at;
        for (const Write& w : writes)
            if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) at.push_back(w.sample);
        return at;
    }
    // Each key-on as (sample, key): the key whose pitch the voice's frequency registers hold.
    std::vector<std::pair<std::int64_t, int>> notes_on() const {
        std::vector<std::pair<std::int64_t, int>> at;
        int low[kFmVoices] = {};
        for (const Write& w : writes) {
            if (w.reg >= 0xA0 && w.reg <= 0xA8) low[w.reg - 0xA0] = w.value;
            if (w.reg < 0xB0 || w.reg > 0xB8 || !(w.value & 0x20)) continue;
            int fnum = low[w.reg - 0xB0] | ((w.value & 3) << 8);
            int block = (w.value >> 2) & 7;
            int key = -1;
            for (int k = 0; k < 128 && key < 0; ++k)
                if (fm_pitch(k).fnum == fnum && fm_pitch(k).block == block) key = k;
            at.emplace_back(w.sample, key);
        }
        return at;
    }
    int voices_on() const {
        int n = 0;
        for (const FmVoice& v : seq.voices) n += v.on;
        return n;
    }
    int last(int reg) const {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->reg == reg) return it->value;
        return -1;
    }
};

double cents(double f, double want) { return 1200.0 * std::log2(f / want); }

TEST(FmPitch, NotesMapToFNumberAndBlockFromTheChipClock) {
    struct Case {
        int note;
        int block;
        int fnum;
    };
    const Case cases[] = {{69, 4, 580}, {60, 3, 690},  {57, 3, 580}, {81, 5, 580},
                          {21, 0, 580}, {108, 7, 690}, {0, 0, 172}};
    for (const Case& c : cases) {
        FmPitch p = fm_pitch(c.note);
        EXPECT_EQ(p.block, c.block) << c.note;
        EXPECT_EQ(p.fnum, c.fnum) << c.note;
    }
    for (int note = 21; note <= 108; ++note) {
        FmPitch p = fm_pitch(note);
        double f = p.fnum * static_cast<double>(kFmNativeRate_hz) / std::ldexp(1.0, 20 - p.block);
        double want = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        EXPECT_LT(std::fabs(cents(f, want)), note == 69 ? 1.0 : 2.0) << note;
        EXPECT_LE(p.fnum, 1023);
        if (p.block > 0) {
            EXPECT_GE(p.fnum, 512) << "a finer block fits " << note;
        }
    }
    // Pitch bend sits between the semitones.
    EXPECT_GT(fm_pitch(69.5).fnum, fm_pitch(69).fnum);
    EXPECT_LT(fm_pitch(69.5).fnum, fm_pitch(70).fnum);
}

TEST(FmSequencer, EventTimesInSamplesForTempoDivisionAndRate) {
    struct Case {
        int division;
        std::uint32_t tempo_us;
        std::uint32_t tick;
        int rate_hz;
        std::int64_t sample;
    };
    const Case cases[] = {
        {480, 500000, 480, 48000, 24000}, {96, 600000, 96, 48000, 28800},
        {480, 250000, 240, 48000, 6000},  {24, 1000000, 1, 48000, 2000},
        {960, 500000, 1, 44100, 22},      {480, 500000, 1920, 22050, 44100},
        {0xE728, 0, 1000, 48000, 48000},  // SMPTE: 25 fps x 40 ticks, tempo ignored
        {0xE364, 0, 2997, 48000, 48000},  // 29.97 fps x 100 ticks
        {0xE364, 0, 1, 44100, 14},        // 44100 / 2997 = 14.7, down as every time
    };
    for (const Case& c : cases) {
        TrackBody t;
        if (c.tempo_us) t.tempo(0, c.tempo_us);
        t.on(c.tick, 0, 60).end(10);
        Rig rig(smf(0, c.division, {t}), false, c.rate_hz);
        rig.run(c.sample + 100);
        ASSERT_EQ(rig.key_ons().size(), 1u) << c.division;
        EXPECT_EQ(rig.key_ons()[0], c.sample) << c.division << " " << c.tempo_us;
    }
}

// Event times of a piece that has played for days, or of a damaged file's huge delta, need
// the whole product of ticks, tempo and rate: on every PC, with or without a 128-bit type.
TEST(FmSequencer, TickToSampleArithmeticIsExactBeyondSixtyFourBits) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    struct Case {
        std::uint64_t a, b, c, most, quotient;
    };
    const Case cases[] = {
        {1000000000000u, 24000000000u, 480000000u, kMax, 50000000000000u},
        {1099511640121u, 1099511628775u, 1073741831u, kMax, 1125899913166847u},
        {123456789012345u, 3221225280000u, 32767000000u, kMax, 12136665845338051u},
        {kMax, 3, 7, kMax, 7905747460161236406u},
        {kMax, kMax, kMax, kMax, kMax},
        {std::uint64_t{1} << 63, 2, kMax, kMax, 1},
        {kMax, kMax, kMax - 1, kMax, kMax},           // 2^64: held
        {kMax, 3, 7, std::uint64_t{1} << 61, std::uint64_t{1} << 61},  // held at most
        {7, 3, 22, kMax, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fm_mul_div(c.a, c.b, c.c, c.most), c.quotient) << c.a << " " << c.b << " " << c.c;
}

TEST(FmSequencer, TempoChangeMidPieceFromAnotherTrack) {
    // Format 1: tempo map in track 0, notes in track 1.
    Bytes file =
        smf(1, 480,
            {TrackBody{}.tempo(0, 500000).tempo(480, 250000).tempo(960, 1000000).end(),
             TrackBody{}.on(480, 0, 60).on(480, 0, 62).on(960, 0, 64).on(480, 0, 65).end()});
    Rig rig(file);
    rig.run(200000);
    // A quarter lasts 0.5 s up to tick 480, then 0.25 s up to tick 1440, then 1 s.
    const std::vector<std::int64_t> want = {24000, 36000, 96000, 144000};
    EXPECT_EQ(rig.key_ons(), want);
}

TEST(FmSequencer, TempoZeroPlaysFastButEnds) {
    Bytes file = smf(0, 480, {TrackBody{}.tempo(0, 0).on(0, 0, 60).off(4800000, 0, 60).end()});
    Rig rig(file);
    rig.run(48000 * 11);
    EXPECT_FALSE(rig.seq.playing);
    EXPECT_EQ(rig.voices_on(), 0);
}

TEST(FmSequencer, LoopRestartsAtOnceWithNoNoteSoundingAcross) {
    // A note that is never released, and the end one second in.
    Bytes file = smf(0, 480, {TrackBody{}.on(0, 0, 60).on(0, 1, 67).end(960)});
    Rig rig(file, true);
    rig.run(48000 * 3 + 10);
    const std::vector<std::int64_t> want = {0, 0, 48000, 48000, 96000, 96000, 144000, 144000};
    EXPECT_EQ(rig.key_ons(), want);
    EXPECT_EQ(rig.seq.passes, 4);
    EXPECT_EQ(rig.voices_on(), 2);
    // At each restart every voice is keyed off before the piece's first note sounds again.
    for (std::int64_t at : {48000, 96000}) {
        int offs = 0;
        for (const Write& w : rig.writes) {
            if (w.sample != at) continue;
            if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) break;
            if (w.reg >= 0xB0 && w.reg <= 0xB8) ++offs;
        }
        EXPECT_EQ(offs, 2) << at;
    }
}

TEST(FmSequencer, EndWithoutLoopStopsAndReleasesEverything) {
    Bytes file = smf(0, 480, {TrackBody{}.on(0, 0, 60).on(0, 3, 64).end(480)});
    Rig rig(file, false);
    rig.run(48000);
    EXPECT_FALSE(rig.seq.playing);
    EXPECT_EQ(rig.voices_on(), 0);
    EXPECT_EQ(rig.key_ons().size(), 2u);
}

TEST(FmSequencer, IdleOnlyWhenNothingPlaysOrRings) {
    Rig rig(smf(0, 480, {TrackBody{}.on(0, 0, 60).end(480)}), false);
    EXPECT_FALSE(fmseq_idle(rig.seq));
    rig.run(24000 + 10);  // the end: the note rings out first
    EXPECT_FALSE(rig.seq.playing);
    EXPECT_FALSE(fmseq_idle(rig.seq));
    rig.run(std::int64_t{48} * kReleaseTail_ms - 100);
    EXPECT_FALSE(fmseq_idle(rig.seq));
    rig.run(200);
    EXPECT_TRUE(fmseq_idle(rig.seq));
    EXPECT_EQ(rig.last(0x43) & 0x3F, 63);
    EXPECT_EQ(rig.last(0xB0), 0);  // frequency 0: not even the chip's lowest bit moves

    Rig stopped(smf(0, 480, {TrackBody{}.on(0, 0, 60).end(480)}), true);
    stopped.run(100);
    fmseq_stop(stopped.seq);
    EXPECT_TRUE(fmseq_idle(stopped.seq));
    Rig broken(Bytes{'M', 'T', 'h', 'd'});
    EXPECT_TRUE(fmseq_idle(broken.seq));
}

// A looped piece of no length, empty or of thousands of events, keeps the synthesiser no
// busier than a second of a dense piece of music would.
TEST(FmSequencer, LoopedPieceOfNoLengthDoesNotSpin) {
    TrackBody dense;
    for (int i = 0; i < 20000; ++i) dense.ev(0, {0xB0, 0x79, 0x00});
    const struct {
        const char* what;
        TrackBody track;
    } cases[] = {{"empty", TrackBody{}}, {"20000 controller events", dense}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackBody track = c.track;
        Rig rig(smf(0, 480, {track.end()}), true);
        rig.run(48000);  // returns: each pass lasts at least the minimum
        const auto events = static_cast<std::int64_t>(rig.seq.song->events.size());
        EXPECT_LE(rig.seq.passes, 1000 / kMinLoopPass_ms + 1);
        EXPECT_LE(rig.seq.passes * events, 1000 * kLoopEventsPerMs + events);
    }
}

TEST(FmSequencer, InvalidFilePlaysNothing) {
    Bytes file = smf(3, 480, {TrackBody{}.on(0, 0, 60).end()});  // no such format
    Rig rig(file, true);
    rig.run(48000);
    EXPECT_FALSE(rig.seq.playing);
    EXPECT_TRUE(rig.key_ons().empty());
}

// A C major scale, a quarter note (24000 samples) each, in running status, the note-offs as
// note-ons of velocity 0; `between` is put between the third note-off and the fourth note.
constexpr int kScale[] = {60, 62, 64, 65, 67, 69, 71, 72};

TrackBody scale_track(std::size_t from, std::size_t to, const Bytes& between = {}) {
    TrackBody t;
    for (std::size_t i = from; i < to; ++i) {
        if (i == 3 && !between.empty())
            t.bytes.insert(t.bytes.end(), between.begin(), between.end());
        auto key = static_cast<std::uint8_t>(kScale[i]);
        if (i == from)
            t.ev(0, {0x90, key, 100});
        else
            t.ev(240, {key, 100});
        t.ev(240, {key, 0});
    }
    return t;
}

using Notes = std::vector<std::pair<std::int64_t, int>>;

Notes scale_notes(std::size_t count, std::int64_t quarter = 24000, std::int64_t from = 0) {
    Notes n;
    for (std::size_t i = 0; i < count; ++i)
        n.emplace_back(from + quarter * static_cast<std::int64_t>(i), kScale[i]);
    return n;
}

TEST(FmSequencer, DamagedAndFormat2FilesPlayTheirNotesOnTime) {
    struct Case {
        std::string name;
        Bytes file;
        Notes notes;
    };
    std::vector<Case> cases;
    const Bytes whole = smf(0, 480, {scale_track(0, 8).end()});
    cases.push_back({"whole", whole, scale_notes(8)});
    // Every undefined and real-time system message, with the data bytes of its kind.
    for (int status :
         {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}) {
        Bytes between = {0x00, static_cast<std::uint8_t>(status)};
        int data = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        for (int i = 0; i < data; ++i) between.push_back(0x11);
        char name[16];
        std::snprintf(name, sizeof name, "with %02X", status);
        cases.push_back({name, smf(0, 480, {scale_track(0, 8, between).end()}), scale_notes(8)});
    }
    // Cut at each of its last bytes: the End of Track (4), the last note-off (4), then inside
    // the last note-on.
    for (std::size_t cut = 1; cut <= 10; ++cut) {
        Bytes file(whole.begin(), whole.end() - static_cast<long>(cut));
        cases.push_back({"cut " + std::to_string(cut), file, scale_notes(cut <= 8 ? 8 : 7)});
    }
    cases.push_back({"no End of Track", smf(0, 480, {scale_track(0, 8)}), scale_notes(8)});
    // Format 2: the second pattern starts where the first ended, at the default tempo although
    // the first one ran twice as fast.
    TrackBody first = TrackBody{}.tempo(0, 250000);
    const Bytes notes = scale_track(0, 4).bytes;
    first.bytes.insert(first.bytes.end(), notes.begin(), notes.end());
    Notes in_turn = scale_notes(4, 12000);
    for (std::size_t i = 4; i < 8; ++i)
        in_turn.emplace_back(48000 + 24000 * static_cast<std::int64_t>(i - 4), kScale[i]);
    cases.push_back(
        {"format 2", smf(2, 480, {first.end(240), scale_track(4, 8).end(240)}), in_turn});

    for (const Case& c : cases) {
        Rig rig(c.file);
        ASSERT_TRUE(rig.song.valid) << c.name;
        rig.run(48000 * 6);
        EXPECT_EQ(rig.notes_on(), c.notes) << c.name;
        EXPECT_FALSE(rig.seq.playing) << c.name;
        EXPECT_EQ(rig.voices_on(), 0) << c.name;
    }
}

TEST(FmSequencer, Format2LoopsThroughAllItsPatterns) {
    Bytes file = smf(2, 480, {scale_track(0, 2).end(240), scale_track(2, 4).end(240)});
    Rig rig(file, true);
    rig.run(48000 * 4);  // two passes of four quarters
    Notes want = scale_notes(4);
    for (const auto& n : scale_notes(4, 24000, 96000)) want.push_back(n);
    EXPECT_EQ(rig.notes_on(), want);
}

TEST(FmSequencer, VoicesFreeFirstThenOldestReleasedThenStealOldest) {
    TrackBody t;
    for (int i = 0; i < 9; ++i) t.on(0, 0, 60 + i);
    t.off(10, 0, 64).off(0, 0, 62);  // voices 4 and 2 released, 4 first
    t.on(10, 0, 80);                 // takes voice 4
    t.on(10, 0, 81);                 // takes voice 2
    t.on(10, 0, 82);                 // all held: steals the oldest, note 60 on voice 0
    t.end(10);
    Rig rig(smf(0, 480, {t}));
    rig.run(48000);
    EXPECT_EQ(rig.seq.voices[4].note, 80);
    EXPECT_EQ(rig.seq.voices[2].note, 81);
    EXPECT_EQ(rig.seq.voices[0].note, 82);
    EXPECT_EQ(rig.seq.voices[1].note, 61);
}

TEST(FmSequencer, MoreThanNineNotesStealWithoutAStuckNote) {
    TrackBody t;
    for (int i = 0; i < 14; ++i) t.on(0, i % 3, 50 + i);
    t.on(0, 9, 42);  // a drum joins in: 15 notes on 9 voices
    // The stolen notes' offs come first (ticks 10-60): they must not release another note.
    for (int i = 0; i < 6; ++i) t.off(10, i % 3, 50 + i);
    t.off(440, 1, 56);  // tick 500
    for (int i = 7; i < 14; ++i) t.off(0, i % 3, 50 + i);
    t.off(0, 9, 42).end(10);
    Rig rig(smf(0, 480, {t}));
    rig.run(5000);  // tick 100
    EXPECT_EQ(rig.key_ons().size(), 15u);
    EXPECT_EQ(rig.voices_on(), 9);
    for (const FmVoice& v : rig.seq.voices) EXPECT_TRUE(v.channel == 9 || v.note >= 56);
    rig.run(48000);
    EXPECT_EQ(rig.voices_on(), 0);
}

TEST(FmSequencer, SameKeyAgainReusesItsVoice) {
    Rig rig(smf(0, 480, {TrackBody{}.on(0, 0, 60).on(10, 0, 60).off(10, 0, 60).end(10)}));
    rig.run(48000);
    EXPECT_EQ(rig.voices_on(), 0);
    EXPECT_FALSE(rig.seq.voices[1].used);
}

TEST(FmLevels, TotalLevelFallsMonotonicallyWithVelocityVolumeAndExpression) {
    for (int x = 1; x < 127; ++x) {
        EXPECT_GE(fm_total_level(0, x, 127, 127), fm_total_level(0, x + 1, 127, 127)) << x;
        EXPECT_GE(fm_total_level(0, 127, x, 127), fm_total_level(0, 127, x + 1, 127)) << x;
        EXPECT_GE(fm_total_level(0, 127, 127, x), fm_total_level(0, 127, 127, x + 1)) << x;
    }
    EXPECT_EQ(fm_total_level(5, 127, 127, 127), 5);  // full scale leaves the instrument alone
    EXPECT_EQ(fm_total_level(0, 0, 127, 127), 63);
    EXPECT_EQ(fm_total_level(0, 127, 0, 127), 63);
    EXPECT_EQ(fm_total_level(60, 64, 127, 127), 63);  // clamped
    // Half the velocity is 40 log10(1/2) = 12 dB: 16 steps of 0.75 dB.
    EXPECT_EQ(fm_total_level(0, 64, 127, 127), 16);
}

TEST(FmLevels, VelocityAndChannelVolumeReachTheCarrier) {
    // Program 0's carrier is operator 0x03 of voice 0 (register 0x43).
    Rig soft(smf(0, 480, {TrackBody{}.on(0, 0, 60, 40).end(100)}));
    Rig loud(smf(0, 480, {TrackBody{}.on(0, 0, 60, 110).end(100)}));
    soft.run(100);
    loud.run(100);
    EXPECT_GT(soft.last(0x43) & 0x3F, loud.last(0x43) & 0x3F);

    Rig r(smf(0, 480, {TrackBody{}.on(0, 0, 60, 110).ev(0, {0xB0, 7, 100}).end(960)}));
    r.run(10);
    int at100 = r.last(0x43) & 0x3F;
    fmseq_set_channel_volume(r.seq, 0, 30);  // as SetChannelVolume does while it sounds
    int at30 = r.last(0x43) & 0x3F;
    EXPECT_GT(at30, at100);
    r.run(10);
    EXPECT_EQ(r.seq.channels[0].volume, 30);
    // Expression lowers it further; reset all controllers brings expression back.
    Rig e(
        smf(0, 480,
            {TrackBody{}.on(0, 0, 60, 110).ev(5, {0xB0, 11, 40}).ev(5, {0xB0, 121, 0}).end(100)}));
    e.run(1);
    int full = e.last(0x43) & 0x3F;
    e.run(250);  // past tick 5
    EXPECT_GT(e.last(0x43) & 0x3F, full);
    e.run(1000);
    EXPECT_EQ(e.last(0x43) & 0x3F, full);
}

TEST(FmSequencer, ProgramChangeBendAndAllNotesOff) {
    TrackBody t;
    t.ev(0, {0xC0, 16});  // drawbar organ: additive
    t.on(0, 0, 69);
    t.ev(10, {0xE0, 0x7F, 0x7F});            // bend up two semitones
    t.ev(10, {0xB0, 123, 0});                // all notes off
    t.on(10, 1, 69).ev(10, {0xB1, 120, 0});  // all sound off
    Rig rig(smf(0, 480, {t.end(100)}));
    rig.run(500);  // tick 10
    EXPECT_EQ(rig.last(0xC0), fm_builtin_bank[16].reg[feedback]);
    FmPitch a4 = fm_pitch(69);
    EXPECT_EQ(rig.last(0xA0), a4.fnum & 0xFF);
    rig.run(500);  // tick 20
    FmPitch b4 = fm_pitch(69 + 2.0 * 8191 / 8192);
    EXPECT_EQ(rig.last(0xA0), b4.fnum & 0xFF);
    EXPECT_EQ(rig.last(0xB0) & 0x20, 0x20);
    rig.run(500);  // tick 30
    EXPECT_EQ(rig.voices_on(), 0);
    rig.run(1000);  // tick 50
    EXPECT_EQ(rig.voices_on(), 0);
    EXPECT_EQ(rig.last(0x43 + 1) & 0x3F, 63);  // voice 1 silenced
}

// Key pressure and channel pressure, which many keyboards record, have no part in the sound:
// a piece with them plays exactly as one without.
TEST(FmSequencer, KeyAndChannelPressureChangeNothing) {
    auto played = [](bool pressure) {
        TrackBody t;
        t.on(0, 0, 60).on(0, 3, 67);
        if (pressure) t.ev(0, {0xA0, 60, 90}).ev(10, {0xD3, 70}).ev(0, {0xA3, 67, 0});
        t.off(pressure ? 38 : 48, 0, 60).off(0, 3, 67);
        Rig rig(smf(0, 96, {t.end(10)}));
        rig.run(48000);
        std::vector<std::tuple<std::int64_t, int, int>> writes;
        for (const Write& w : rig.writes) writes.emplace_back(w.sample, w.reg, w.value);
        return writes;
    };
    const auto plain = played(false);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(played(true), plain);
}

TEST(FmSequencer, BendRangeFollowsRegisteredParameterZero) {
    using Ev = std::vector<std::uint8_t>;
    const Ev rpn0 = {0xB0, 101, 0, 0xB0, 100, 0};
    const Ev null = {0xB0, 101, 127, 0xB0, 100, 127};
    struct Case {
        const char* name;
        std::vector<Ev> before;  // controllers before the note and the bend, in order
        double semitones;        // what a bend to the top gives
    };
    const Case cases[] = {
        {"default", {}, 2},
        {"an octave", {rpn0, {0xB0, 6, 12}}, 12},
        {"semitones and cents", {rpn0, {0xB0, 6, 1, 0xB0, 38, 50}}, 1.5},
        {"no parameter selected", {{0xB0, 6, 12}}, 2},
        {"deselected first", {rpn0, null, {0xB0, 6, 12}}, 2},
        {"another parameter", {{0xB0, 101, 0, 0xB0, 100, 1, 0xB0, 6, 12}}, 2},
        {"a non-registered one", {rpn0, {0xB0, 99, 0, 0xB0, 98, 0, 0xB0, 6, 12}}, 2},
        {"reset all controllers", {rpn0, {0xB0, 6, 12, 0xB0, 121, 0}}, 2},
        {"on another channel", {{0xB1, 101, 0, 0xB1, 100, 0, 0xB1, 6, 12}}, 2},
    };
    for (const Case& c : cases) {
        TrackBody t;
        for (const Ev& e : c.before)
            for (std::size_t i = 0; i < e.size(); i += 3) t.ev(0, {e[i], e[i + 1], e[i + 2]});
        t.on(0, 0, 60).ev(10, {0xE0, 0x7F, 0x7F}).end(100);
        Rig rig(smf(0, 480, {t}));
        rig.run(1000);  // past tick 10
        FmPitch want = fm_pitch(60 + c.semitones * 8191 / 8192);
        EXPECT_EQ(rig.last(0xA0), want.fnum & 0xFF) << c.name;
        EXPECT_EQ(rig.last(0xB0) & 0x1F, (want.block << 2) | (want.fnum >> 8)) << c.name;
    }
    // A new range while the note is bent moves it at once: a full bend down is 12 semitones.
    Rig rig(smf(0, 480,
                {TrackBody{}
                     .ev(0, {0xB0, 101, 0})
                     .ev(0, {0xB0, 100, 0})
                     .on(0, 0, 69)
                     .ev(0, {0xE0, 0, 0})
                     .ev(10, {0xB0, 6, 12})
                     .end(100)}));
    rig.run(1000);
    EXPECT_EQ(rig.last(0xA0), fm_pitch(57).fnum & 0xFF);
    EXPECT_EQ((rig.last(0xB0) >> 2) & 7, fm_pitch(57).block);
}

TEST(FmSequencer, SustainPedalHoldsReleasedNotesUntilLifted) {
    TrackBody t;
    t.ev(0, {0xB0, 64, 127}).on(0, 0, 60).off(10, 0, 60).ev(10, {0xB0, 64, 0}).end(10);
    Rig rig(smf(0, 480, {t}));
    rig.run(800);  // past tick 10, before 20
    EXPECT_EQ(rig.voices_on(), 1);
    rig.run(800);
    EXPECT_EQ(rig.voices_on(), 0);
}

TEST(FmSequencer, DrumsUsePercussionPatchesOnMelodicVoices) {
    Rig rig(smf(0, 480, {TrackBody{}.on(0, 9, 36).on(0, 9, 42).on(0, 9, 20).end(10)}));
    rig.run(10);
    EXPECT_EQ(rig.key_ons().size(), 2u);  // key 20 has no drum
    EXPECT_EQ(rig.seq.voices[0].patch, fm_drum(36).patch);
    EXPECT_EQ(rig.seq.voices[1].patch, fm_drum(42).patch);
    EXPECT_DOUBLE_EQ(rig.seq.voices[1].pitch, fm_drum(42).note);
}

TEST(FmSequencer, StopSilencesAndForgetsTheSong) {
    Rig rig(smf(0, 480, {TrackBody{}.on(0, 0, 60).on(0, 0, 64).end(960)}), true);
    rig.run(100);
    fmseq_stop(rig.seq);
    EXPECT_EQ(rig.seq.song, nullptr);
    EXPECT_EQ(rig.voices_on(), 0);
    EXPECT_EQ(rig.last(0x43) & 0x3F, 63);
    std::size_t before = rig.writes.size();
    rig.run(48000 * 2);
    EXPECT_EQ(rig.writes.size(), before);
}

}  // namespace
