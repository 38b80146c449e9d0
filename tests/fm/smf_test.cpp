// The MIDI file reader: merging, running status, skipped events, and refusing broken files.
#include "platform/kit/fm/smf.h"

#include <gtest/gtest.h>

#include "tests/fm/smf_builder.h"

namespace {

SmfSong parse(const Bytes& b) { return smf_parse(b.data(), b.size()); }

TEST(Smf, MergesFormat1TracksInTimeOrderKeepingFileOrderAtEqualTicks) {
    Bytes file =
        smf(1, 96,
            {TrackBody{}.tempo(0, 400000).end(), TrackBody{}.on(10, 0, 60).off(20, 0, 60).end(),
             TrackBody{}.on(10, 1, 64).on(5, 1, 67).off(50, 1, 64).end(100)});
    SmfSong s = parse(file);
    ASSERT_TRUE(s.valid) << s.error;
    EXPECT_EQ(s.format, 1);
    EXPECT_EQ(s.ticks_per_quarter, 96);
    struct Want {
        std::uint64_t tick;
        int status;
        int note;
    };
    const Want want[] = {{0, 0, 0},      {10, 0x90, 60}, {10, 0x91, 64},
                         {15, 0x91, 67}, {30, 0x80, 60}, {65, 0x81, 64}};
    ASSERT_EQ(s.events.size(), std::size(want));
    EXPECT_EQ(s.events[0].kind, SmfKind::tempo);
    EXPECT_EQ(s.events[0].tempo_us, 400000u);
    for (std::size_t i = 1; i < std::size(want); ++i) {
        EXPECT_EQ(s.events[i].tick, want[i].tick) << i;
        EXPECT_EQ(s.events[i].status, want[i].status) << i;
        EXPECT_EQ(s.events[i].data1, want[i].note) << i;
    }
    EXPECT_EQ(s.end_tick, 165u);  // the last track's end-of-track delta counts
}

TEST(Smf, RunningStatusAndSkippedMetaSysexAndUnknownChunks) {
    TrackBody t;
    t.on(0, 2, 60, 90)
        .ev(0, {62, 91})                           // running status
        .ev(0, {0xFF, 0x01, 0x03, 'a', 'b', 'c'})  // text meta
        .ev(0, {64, 92})                           // running status survives the meta
        .ev(0, {0xF0, 0x02, 0x7E, 0xF7})           // sysex
        .ev(0, {0xC2, 5})                          // program change: one data byte
        .ev(0, {7})                                // running program change
        .ev(0, {0xD2, 30})                         // channel pressure: read, not kept
        .ev(0, {0xE2, 0x00, 0x50})
        .end()
        .ev(0, {0x90, 1, 1});  // after end of track: ignored
    Bytes file = smf(0, 480, {});
    file[11] = 1;  // one track
    Bytes junk = chunk("XFIH", {1, 2, 3});
    file.insert(file.end(), junk.begin(), junk.end());
    Bytes track = chunk("MTrk", t.bytes);
    file.insert(file.end(), track.begin(), track.end());
    SmfSong s = parse(file);
    ASSERT_TRUE(s.valid) << s.error;
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[1].status, 0x92);
    EXPECT_EQ(s.events[1].data1, 62);
    EXPECT_EQ(s.events[1].data2, 91);
    EXPECT_EQ(s.events[2].data1, 64);
    EXPECT_EQ(s.events[3].status, 0xC2);
    EXPECT_EQ(s.events[4].data1, 7);
    EXPECT_EQ(s.events[5].status, 0xE2);
    EXPECT_EQ(s.events[5].data2, 0x50);
}

TEST(Smf, SmpteDivision) {
    Bytes file = smf(0, 0xE728, {TrackBody{}.on(0, 0, 60).end()});  // 25 fps, 40 ticks a frame
    SmfSong s = parse(file);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.ticks_per_quarter, 0);
    EXPECT_EQ(s.smpte_fps, 25);
    EXPECT_EQ(s.ticks_per_frame, 40);
}

Bytes good() { return smf(0, 96, {TrackBody{}.on(0, 0, 60).off(96, 0, 60).end()}); }

Bytes with_track(const Bytes& body) {
    Bytes file = smf(0, 96, {});
    file[11] = 1;
    Bytes t = chunk("MTrk", body);
    file.insert(file.end(), t.begin(), t.end());
    return file;
}

TEST(Smf, BrokenFilesAreRefused) {
    Bytes truncated_chunk = good();
    truncated_chunk.resize(truncated_chunk.size() - 3);
    Bytes short_chunk_header = smf(0, 96, {});
    short_chunk_header[11] = 1;
    short_chunk_header.insert(short_chunk_header.end(), {'M', 'T', 'r', 'k', 0, 0});
    Bytes length_past_end = good();
    length_past_end[21] = 0x7F;  // MTrk length low byte
    Bytes header_past_end = good();
    header_past_end[7] = 200;
    Bytes format2 = good();
    format2[9] = 2;
    Bytes no_tracks = good();
    no_tracks[11] = 0;
    Bytes more_tracks_claimed = good();
    more_tracks_claimed[11] = 2;
    Bytes division0 = good();
    division0[12] = division0[13] = 0;
    Bytes bad_smpte = good();
    bad_smpte[12] = 0xE0;  // -32 fps
    Bytes not_midi = good();
    not_midi[0] = 'R';

    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"truncated chunk", truncated_chunk},
        {"truncated chunk header", short_chunk_header},
        {"chunk length past the end", length_past_end},
        {"header length past the end", header_past_end},
        {"format 2", format2},
        {"no tracks", no_tracks},
        {"fewer tracks than claimed", more_tracks_claimed},
        {"division 0", division0},
        {"bad SMPTE rate", bad_smpte},
        {"no MThd", not_midi},
        {"empty", Bytes{}},
        {"5-byte quantity", with_track({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100})},
        {"quantity cut off", with_track({0x81, 0x80})},
        {"running status before any status", with_track({0x00, 60, 100})},
        {"data byte with high bit", with_track({0x00, 0x90, 0x80, 100})},
        {"event cut off", with_track({0x00, 0x90, 60})},
        {"meta length past the track", with_track({0x00, 0xFF, 0x01, 0x10, 'a'})},
        {"sysex length past the track", with_track({0x00, 0xF0, 0x7F, 0x00})},
        {"system message", with_track({0x00, 0xF2, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SmfSong s = parse(c.file);
        EXPECT_FALSE(s.valid) << c.name;
        EXPECT_TRUE(s.events.empty()) << c.name;
        EXPECT_STRNE(s.error, "") << c.name;
    }
    EXPECT_FALSE(smf_parse(nullptr, 10).valid);
}

TEST(Smf, EveryPrefixAndEveryByteFlipOfAFileIsReadSafely) {
    Bytes file = smf(1, 96,
                     {TrackBody{}.tempo(0, 500000).ev(0, {0xFF, 0x03, 2, 'h', 'i'}).end(),
                      TrackBody{}.on(0, 0, 60).ev(10, {62, 80}).ev(0, {0xF0, 1, 0xF7}).end(5)});
    for (std::size_t n = 0; n <= file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        SmfSong s = parse(prefix);  // a sanitizer build catches any read past the end
        if (n < file.size()) {
            EXPECT_FALSE(s.valid) << n;
        }
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (std::uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
            Bytes bent = file;
            bent[i] = v;
            parse(bent);
        }
    }
}

}  // namespace
