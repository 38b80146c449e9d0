// The MIDI file reader: merging, running status, skipped events, damaged files played as far as
// they go, and refusing a header that cannot be read.
#include "platform/kit/fm/smf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fm/smf_builder.h"

namespace {

SmfSong parse(const Bytes& b) { return smf_parse(b.data(), b.size()); }

// The second track sounds at ticks 10 and 30, the third at 10, 15 and 65. Both have an event at
// tick 10, and the one from the earlier track must come first.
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
    // The first row only keeps the indexes aligned with s.events: event 0 is the tempo, checked by
    // kind and value below, so the loop starts at 1.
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
    // The third track's last note-off is at 65 and its end of track comes 100 ticks later.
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
    // Built with no tracks, so that a foreign chunk can be put ahead of the track; the count at
    // offset 11 is then set by hand. The foreign chunk must not use up that one counted track.
    Bytes file = smf(0, 480, {});
    file[11] = 1;  // one track
    Bytes junk = chunk("XFIH", {1, 2, 3});
    file.insert(file.end(), junk.begin(), junk.end());
    Bytes track = chunk("MTrk", t.bytes);
    file.insert(file.end(), track.begin(), track.end());
    SmfSong s = parse(file);
    ASSERT_TRUE(s.valid) << s.error;
    // Three note-ons, two program changes and the 0xE2 message. The text meta, the sysex, the
    // channel pressure and the note after the end of track add nothing.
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
    // The high byte 0xE7 is -25 as a signed byte, giving the frame rate, and the low byte 0x28 is
    // 40. Time then does not depend on quarter notes, so ticks_per_quarter is expected to be 0.
    Bytes file = smf(0, 0xE728, {TrackBody{}.on(0, 0, 60).end()});  // 25 fps, 40 ticks a frame
    SmfSong s = parse(file);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.ticks_per_quarter, 0);
    EXPECT_EQ(s.smpte_fps, 25);
    EXPECT_EQ(s.ticks_per_frame, 40);
}

// A 34-byte file: the 14-byte header, 8 bytes of track chunk header and 12 bytes of events. The
// damage tests bend copies of it by offset, so a change to its events moves what they hit.
Bytes good() { return smf(0, 96, {TrackBody{}.on(0, 0, 60).off(96, 0, 60).end()}); }

// Wraps raw event bytes in a one-track file. No end of track is added, so a body that lacks one is
// read as it stands.
Bytes with_track(const Bytes& body) {
    Bytes file = smf(0, 96, {});
    file[11] = 1;
    Bytes t = chunk("MTrk", body);
    file.insert(file.end(), t.begin(), t.end());
    return file;
}

TEST(Smf, OnlyAHeaderThatCannotBeReadRefusesTheFile) {
    Bytes header_past_end = good();
    // Low byte of the header chunk's length: 200 bytes are claimed in a file of 34.
    header_past_end[7] = 200;
    Bytes header_too_short = good();
    // Format, track count and division need 6 bytes.
    header_too_short[7] = 5;
    Bytes format3 = good();
    format3[9] = 3;
    Bytes division0 = good();
    division0[12] = division0[13] = 0;
    Bytes bad_smpte = good();
    bad_smpte[12] = 0xE0;  // -32 fps
    Bytes not_midi = good();
    not_midi[0] = 'R';
    Bytes cut_header = good();
    // One byte short of the 14 that a whole header takes.
    cut_header.resize(13);

    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"header length past the end", header_past_end},
        {"header length under 6", header_too_short},
        {"format 3", format3},
        {"division 0", division0},
        {"bad SMPTE rate", bad_smpte},
        {"no MThd", not_midi},
        {"cut inside the header", cut_header},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SmfSong s = parse(c.file);
        EXPECT_FALSE(s.valid) << c.name;
        EXPECT_TRUE(s.events.empty()) << c.name;
        EXPECT_STRNE(s.error, "") << c.name;
    }
    // A null pointer must be refused even when the size given with it is not zero.
    EXPECT_FALSE(smf_parse(nullptr, 10).valid);
}

// The keys of the note-ons, in order.
std::vector<int> keys(const SmfSong& s) {
    // A note-on with velocity 0 means note-off in MIDI, so it is left out here.
    std::vector<int> k;
    for (const SmfEvent& e : s.events)
        if (e.kind == SmfKind::channel && (e.status & 0xF0) == 0x90 && e.data2 > 0)
            k.push_back(e.data1);
    return k;
}

TEST(Smf, DamagedTracksPlayUpToTheirLastWholeEvent) {
    Bytes cut_in_last_event = good();
    // The five bytes dropped are the note-off's velocity and the 4-byte end of track. The delta of
    // 96 before the note-off is still there, so the song is expected to end at 96 although that
    // event is lost.
    cut_in_last_event.resize(cut_in_last_event.size() - 5);  // inside the note-off
    Bytes short_chunk_header = good();
    // Six of the 8 bytes of a chunk header: the type and half of the length. The track count is
    // raised to 2 so that the reader has a reason to look for it.
    short_chunk_header.insert(short_chunk_header.end(), {'M', 'T', 'r', 'k', 0, 0});
    short_chunk_header[11] = 2;
    Bytes length_past_end = good();
    // Claims 127 bytes where 12 follow; those 12 still hold the whole track.
    length_past_end[21] = 0x7F;  // MTrk length low byte
    Bytes more_tracks_claimed = good();
    more_tracks_claimed[11] = 2;
    Bytes no_tracks = good();
    // The track chunk is still in the file, but with a count of 0 the song is expected to be valid
    // and empty. It is checked apart from the table, with no demand on flaw.
    no_tracks[11] = 0;

    struct Case {
        const char* name;
        Bytes file;
        std::vector<int> keys;
        // Shows which deltas count once a track stops. An event cut short by the end of the track
        // still moves time on, so a delta of 0x10 gives 16. An unreadable delta does not, and
        // neither does the delta of an event with a status byte among its data: those cases stay
        // at 0.
        std::uint64_t end_tick;
    };
    const Case cases[] = {
        {"cut inside the last event", cut_in_last_event, {60}, 96},
        {"cut inside a later chunk header", short_chunk_header, {60}, 96},
        {"chunk length past the end", length_past_end, {60}, 96},
        {"fewer tracks than claimed", more_tracks_claimed, {60}, 96},
        {"5-byte quantity",
         with_track({0x00, 0x90, 60, 100, 0x81, 0x80, 0x80, 0x80, 0x00}),
         {60},
         0},
        {"quantity cut off", with_track({0x00, 0x90, 60, 100, 0x81, 0x80}), {60}, 0},
        {"data byte before any status", with_track({0x00, 60, 100, 0x00, 0x90, 62, 100}), {}, 0},
        {"status byte inside an event",
         with_track({0x00, 0x90, 60, 100, 0x10, 0x90, 0x80, 100, 0x00, 0x90, 64, 100}),
         {60},
         0},
        {"event cut off", with_track({0x00, 0x90, 60, 100, 0x10, 0x90, 62}), {60}, 16},
        {"meta length past the track",
         with_track({0x00, 0x90, 60, 100, 0x10, 0xFF, 0x01, 0x10, 'a'}),
         {60},
         16},
        {"sysex length past the track",
         with_track({0x00, 0x90, 60, 100, 0x10, 0xF0, 0x7F, 0x00}),
         {60},
         16},
        {"no End of Track", with_track({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}), {60}, 96},
    };
    // Damage inside a track leaves the song valid and is reported through flaw, while error goes
    // with a refused header.
    for (const Case& c : cases) {
        SmfSong s = parse(c.file);
        ASSERT_TRUE(s.valid) << c.name << ": " << s.error;
        EXPECT_EQ(keys(s), c.keys) << c.name;
        EXPECT_EQ(s.end_tick, c.end_tick) << c.name;
        EXPECT_STRNE(s.flaw, "") << c.name;
    }
    SmfSong empty = parse(no_tracks);
    EXPECT_TRUE(empty.valid);
    EXPECT_TRUE(empty.events.empty());
    // The undamaged file must report no flaw, or the check in the loop would prove nothing.
    EXPECT_STREQ(parse(good()).flaw, "");
}

TEST(Smf, SystemMessagesAreSkippedWithTheirDataBytesKeepingRunningStatus) {
    // 0xF1 and 0xF3 carry one data byte, 0xF2 carries two and the others none. A wrong count would
    // shift what follows: with one byte of 0xF2 left over, 0x06 would be read as a delta and 0x10
    // as a key.
    const Bytes messages[] = {{0xF1, 0x05}, {0xF2, 0x05, 0x06},
                              {0xF3, 0x05}, {0xF4},
                              {0xF5},       {0xF6},
                              {0xF8},       {0xF9},
                              {0xFA},       {0xFB},
                              {0xFC},       {0xFD},
                              {0xFE}};
    for (const Bytes& m : messages) {
        // A note, the message, then notes in the running status from before it.
        Bytes body = {0x00, 0x90, 60, 100, 0x00};
        body.insert(body.end(), m.begin(), m.end());
        // The two notes have no status byte, so they are read as notes only if 0x90 is still the
        // running status after the message. The delta 0x10 puts both at tick 16.
        body.insert(body.end(), {0x10, 62, 100, 0x00, 64, 100, 0x00, 0xFF, 0x2F, 0x00});
        SmfSong s = parse(with_track(body));
        ASSERT_TRUE(s.valid) << std::hex << int{m[0]};
        EXPECT_EQ(keys(s), (std::vector<int>{60, 62, 64})) << std::hex << int{m[0]};
        EXPECT_EQ(s.events[1].tick, 16u) << std::hex << int{m[0]};
        EXPECT_EQ(s.end_tick, 16u) << std::hex << int{m[0]};
        // The notes all play, yet a system message in a file is still reported as a flaw.
        EXPECT_STRNE(s.flaw, "");
    }
}

TEST(Smf, EveryPrefixAndEveryByteFlipOfAFileReadsToADefinedSong) {
    // The merged order of the three kept events is also their order in the file: the tempo at 0,
    // then notes at 0 and 10. The prefix check depends on this, since a later track with earlier
    // ticks would insert events ahead of those already heard.
    Bytes file = smf(1, 96,
                     {TrackBody{}.tempo(0, 500000).ev(0, {0xFF, 0x03, 2, 'h', 'i'}).end(),
                      TrackBody{}.on(0, 0, 60).ev(10, {62, 80}).ev(0, {0xF0, 1, 0xF7}).end(5)});
    const SmfSong whole = parse(file);
    ASSERT_EQ(whole.events.size(), 3u);
    // Number of events the previous, shorter prefix gave; it may only grow.
    std::size_t heard = 0;
    for (std::size_t n = 0; n <= file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        SmfSong s = parse(prefix);  // a sanitizer build catches any read past the end
        // The 14 header bytes are enough for a valid song, even when no track follows.
        EXPECT_EQ(s.valid, n >= 14) << n;
        // What a cut file plays is the start of what the whole file plays, and grows with it.
        ASSERT_LE(s.events.size(), whole.events.size()) << n;
        EXPECT_GE(s.events.size(), heard) << n;
        heard = s.events.size();
        for (std::size_t i = 0; i < s.events.size(); ++i) {
            EXPECT_EQ(s.events[i].tick, whole.events[i].tick) << n;
            EXPECT_EQ(s.events[i].status, whole.events[i].status) << n;
            EXPECT_EQ(s.events[i].data1, whole.events[i].data1) << n;
        }
    }
    // The last prefix is the whole file, so all three events must have been reached.
    EXPECT_EQ(heard, whole.events.size());

    // One byte changed: refused only when the header is spoilt; else a song the sequencer can
    // play as it stands, its events in time order and within the song, each one whole.
    const auto note_on = static_cast<std::size_t>(
        std::find(file.begin() + 14, file.end(), std::uint8_t{0x90}) - file.begin());
    struct Flip {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        bool valid;
        std::size_t events;
    };
    // Byte 12 of the division is already 0, so clearing byte 13 makes it zero. Without its status
    // the first note leaves only the tempo event. Turned into 0x80, it also makes the second note
    // a note-off through running status, and the count stays at 3.
    const Flip flips[] = {
        {"header chunk type", 0, 'X', false, 0},
        {"format above 2", 9, 3, false, 0},
        {"division counting no time", 13, 0, false, 0},
        {"note-on status lost", note_on, 0x00, true, 1},  // the second track stops there
        {"note-on becomes a note-off", note_on, 0x80, true, 3},
    };
    for (const Flip& f : flips) {
        Bytes bent = file;
        bent[f.at] = f.value;
        const SmfSong s = parse(bent);
        EXPECT_EQ(s.valid, f.valid) << f.what;
        EXPECT_EQ(s.events.size(), f.events) << f.what;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The lowest and highest data bytes, then the lowest and highest bytes with the top bit
        // set. Where the file already holds the value, the unchanged file is read again.
        for (std::uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " = " << int(v));
            Bytes bent = file;
            bent[i] = v;
            const SmfSong s = parse(bent);
            // A refused file must leave no events behind and must say why.
            if (!s.valid) {
                EXPECT_TRUE(s.events.empty());
                EXPECT_STRNE(s.error, "");
                continue;
            }
            for (std::size_t e = 0; e < s.events.size(); ++e) {
                const SmfEvent& ev = s.events[e];
                if (e > 0) {
                    EXPECT_LE(s.events[e - 1].tick, ev.tick);
                }
                // end_tick may not fall before an event, even when the damage hit a delta or an
                // end of track.
                EXPECT_LE(ev.tick, s.end_tick);
                // The status and data ranges hold for channel events only; a tempo event carries
                // its value in tempo_us.
                if (ev.kind == SmfKind::channel) {
                    EXPECT_GE(ev.status, 0x80);
                    EXPECT_LT(ev.status, 0xF0);
                    EXPECT_LT(ev.data1, 0x80);
                    EXPECT_LT(ev.data2, 0x80);
                }
            }
        }
    }
}

}  // namespace
