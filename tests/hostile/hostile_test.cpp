// Hand-made bad files for every reader of outside data, each with the defined result the board
// gives for it. The sanitizer build of this test is the part that proves nothing is read or
// written out of bounds; the table proves each result is the sound one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/fgi.h"
#include "marvilon/getmess.h"
#include "marvilon/songs.h"
#include "platform/fg.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/voc.h"
#include "platform/kit/fm/smf.h"
#include "platform/soundkit.h"
#include "platform/test/testmachine.h"
#include "tests/fuzz/fixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::Member;

// The way a case's file is fed in, which also fixes what its expected number means. The switch in
// GivesItsDefinedResult has a branch for each; show and show_at share one.
enum class Reader {
    show,     // library with a picture: fgi_showpcx("talvir0.pcx", 2) at (0, 0), mode 25
    show_at,  // the same with flags 0: the picture at the header's own (xmin, ymin)
    open,     // library: 1 when fgi_open gives a handle, 0 when not
    song,     // library with a song: the ticks playsong takes on the virtual clock
    midi,     // SMF: the note-ons it plays, -1 refused; then played in loop mode for two seconds
    voc,      // VOC: VocResult as a number; then played on the Sound Blaster and speaker
    ibk,      // IBK: 0 loaded, -1 not
    note,     // note file: the visible characters the replay shows
};

// Whether the picture's palette came through: any for the cases that do not care.
enum class Palette { any, loaded, unchanged };

// One row of the table. The file is held as a function, so its bytes are built only when that case
// runs, and the 100 KB note or the long runs of a picture are not all kept in memory together. The
// name doubles as the test's name.
struct Case {
    const char* name;
    Reader reader;
    std::function<Bytes()> file;
    int expected;
    Palette palette = Palette::any;
    const char* shown = "";  // note files: text the replay must show on the screen
};

// Lets gtest print a failing case by its name; without it the parameter would be dumped as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// A library whose one member is TALVIR0.PCX, the name picture_outcome asks for. Type 1 marks a
// picture; SongGivenAsPicture passes 2 to have the same bytes refused with -3.
Bytes with_picture(const Bytes& pcx, int type = 1) {
    return fixtures::library({Member{"TALVIR0.PCX", pcx, type}});
}
// Starts from a well-formed picture and lets `bend` spoil it in place, so that each case differs
// from PcxWellFormed only in the bytes it names. `bend` sees the PCX alone, with offsets from its
// first byte, before the library is put round it.
Bytes picture(std::function<void(Bytes&)> bend, int w = 16, int h = 8) {
    Bytes b = fixtures::pcx(w, h);
    bend(b);
    return with_picture(b);
}
Bytes with_song(const Bytes& song) { return fixtures::library({Member{"MUSIC1.SNG", song, 2}}); }
// A song of `count` equal notes of frequency f and d ticks each, so its expected time is simply
// count * d as long as nothing is cut: two pairs of 3 ticks give 6.
Bytes pairs(int count, int f, int d) {
    return fixtures::song(
        std::vector<std::pair<int, int>>(static_cast<std::size_t>(count), {f, d}));
}

// Two blocks: the first lists "OTHER.PCX" and chains to a second at the end of the file, whose
// terminator points to `second_next`.
Bytes two_blocks(std::uint32_t second_next) {
    Bytes file(fixtures::block_bytes * 2, 0);
    // Neither block lists TALVIR0.PCX, so the search has to follow the chain to its end, or to the
    // point where it is given up. The answer wanted is then -2, not found.
    fixtures::set_slot(file, 0, 0, "OTHER.PCX", 0, 10, 1);
    fixtures::set_terminator(file, 0, 1, fixtures::block_bytes);
    fixtures::set_slot(file, fixtures::block_bytes, 0, "ELSE.PCX", 0, 10, 1);
    fixtures::set_terminator(file, fixtures::block_bytes, 1, second_next);
    return file;
}

Bytes smf_track(const Bytes& events) { return fixtures::smf(events); }

// A voice file put together from (type, body) pairs after the standard header. A single 0 byte,
// the terminator block, closes it unless `terminator` is false.
Bytes voc_blocks(const std::vector<std::pair<int, Bytes>>& blocks, bool terminator = true) {
    Bytes b = fixtures::voc_header();
    for (const auto& [type, body] : blocks) fixtures::voc_block(b, type, body);
    if (terminator) b.push_back(0);
    return b;
}
// The body of a repeat block: a 16-bit count of the further passes, so 2 means three passes in
// all. 0xFFFF is the value for repeating without end.
Bytes repeat_body(unsigned count) {
    Bytes b;
    fixtures::put16(b, count);
    return b;
}

// The argument becomes a std::string first, so a literal given here ends at its first NUL.
// NoteWithNulBytes therefore lists its bytes one by one.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The table is a static inside a function, so it is built on the first call and does not depend on
// the order in which the globals of different source files are set up.
const std::vector<Case>& cases() {
    using fixtures::set16;
    static const std::vector<Case> table = {
        // ---- PCX pictures ------------------------------------------------------------------
        {"PcxWellFormed", Reader::show, [] { return with_picture(fixtures::pcx(16, 8)); }, 0,
         Palette::loaded},
        {"PcxXmaxBelowXmin", Reader::show,
         [] { return picture([](Bytes& b) { set16(b, fixtures::pcx_xmin, 20); }); }, -3,
         Palette::unchanged},
        {"PcxYmaxBelowYmin", Reader::show,
         [] { return picture([](Bytes& b) { set16(b, fixtures::pcx_ymax, 0xFFF0); }); }, -3,
         Palette::unchanged},
        {"PcxZeroBytesPerLine", Reader::show,
         [] { return picture([](Bytes& b) { set16(b, fixtures::pcx_bytes_per_line, 0); }); }, -3},
        {"PcxZeroPlanes", Reader::show,
         [] { return picture([](Bytes& b) { b[fixtures::pcx_planes] = 0; }); }, -3},
        {"PcxBytesPerLine65535", Reader::show,
         [] { return picture([](Bytes& b) { set16(b, fixtures::pcx_bytes_per_line, 0xFFFF); }); },
         0},
        {"PcxFourPlanesOfMaxLines", Reader::show,
         [] {
             // The header now claims 255 planes of 65535 bytes, 16,711,425 bytes for a single line
             // of a picture 16 pixels wide. The picture must still be shown, with result 0, so
             // this product must not size a buffer or end a copy.
             return picture([](Bytes& b) {
                 b[fixtures::pcx_planes] = 255;
                 set16(b, fixtures::pcx_bytes_per_line, 0xFFFF);
             });
         },
         0},
        {"PcxRunsPastEveryBuffer", Reader::show,
         [] {
             // A byte with its top two bits set is a run, the low six bits its length: 0xFF, 7 is
             // 63 pixels of colour 7. 30000 such runs give 1,890,000 pixels, where the picture has
             // 16 * 8 = 128.
             Bytes b = fixtures::pcx_header(16, 8);
             for (int i = 0; i < 30000; ++i) {
                 b.push_back(0xFF);
                 b.push_back(7);
             }
             return with_picture(b);
         },
         0},
        {"PcxRunCountWithoutValueAtTheEnd", Reader::show,
         [] {
             // 0xC5 announces a run of five, but the member ends before the byte that would give
             // its colour.
             Bytes b = fixtures::pcx_header(16, 8);
             b.push_back(0xC5);
             return with_picture(b);
         },
         0},
        {"PcxPaletteTrailerBeyondMember", Reader::show,
         [] {
             // The picture data itself is complete: 0xD0, 3 is a run of 16 pixels, a whole line,
             // and there are eight of them. Only the palette is absent, so the result is 0 with
             // the palette unchanged.
             Bytes b = fixtures::pcx_header(16, 8);
             for (int i = 0; i < 8; ++i) b.insert(b.end(), {0xD0, 3});
             return with_picture(b);  // 144 bytes: no room for a 769-byte trailer
         },
         0, Palette::unchanged},
        {"PcxTrailerWouldStartBeforeTheMember", Reader::show,
         [] {
             // A 144-byte member after 1000 bytes of other data: counted back 769 bytes from
             // its end, a "trailer" would start inside that data, where a marker and a palette
             // of white wait to be taken for the picture's own.
             Bytes pcx = fixtures::pcx_header(16, 8);
             for (int i = 0; i < 8; ++i) pcx.insert(pcx.end(), {0xD0, 3});
             Bytes other(1000, 0);
             // Where a trailer counted back from the member's end would begin: 1000 + 144 - 769
             // puts it 375 bytes into the other data. The marker goes there, and the 624 bytes of
             // 0xFF after it plus the member's own 144 make up exactly the 768 bytes of a palette.
             const std::size_t wrong = fixtures::block_bytes + 1000 + pcx.size() - 769;
             other[wrong - fixtures::block_bytes] = 0x0C;
             std::fill(other.begin() + static_cast<long>(wrong - fixtures::block_bytes) + 1,
                       other.end(), 0xFF);
             // The index is written by hand because the 1000 bytes must lie between it and the
             // picture without belonging to a slot. The order of the inserts below has to match
             // the offset given here.
             Bytes file(fixtures::block_bytes, 0);
             fixtures::set_slot(file, 0, 0, "TALVIR0.PCX",
                                static_cast<std::uint32_t>(fixtures::block_bytes + 1000),
                                static_cast<std::uint32_t>(pcx.size()), 1);
             fixtures::set_terminator(file, 0, 1, 0);
             file.insert(file.end(), other.begin(), other.end());
             file.insert(file.end(), pcx.begin(), pcx.end());
             return file;
         },
         0, Palette::unchanged},
        {"PcxTrailerWithoutMarker", Reader::show,
         [] { return picture([](Bytes& b) { b[b.size() - fixtures::pcx_palette_bytes] = 0x0B; }); },
         0, Palette::unchanged},
        {"PcxVersion4KeepsPalette", Reader::show,
         [] { return picture([](Bytes& b) { b[fixtures::pcx_version] = 4; }); }, 0,
         Palette::unchanged},
        {"PcxNegativeVersionKeepsPalette", Reader::show,
         [] { return picture([](Bytes& b) { b[fixtures::pcx_version] = 0x85; }); }, 0,
         Palette::unchanged},
        {"PcxHeaderOnly", Reader::show, [] { return with_picture(fixtures::pcx_header(16, 8)); },
         0},
        {"PcxShorterThanHeader", Reader::show, [] { return with_picture(Bytes(50, 0x0A)); }, -3},
        // The header would go on into the member after it, the picture data into the rest.
        {"PcxMemberShorterThanHeaderBeforeAnother", Reader::show,
         [] {
             // The member stops 28 bytes before the end of the 128-byte PCX header. A complete
             // picture follows, so reading on would find plausible bytes instead of the end of the
             // file.
             const Bytes whole = fixtures::pcx(16, 8);
             return fixtures::library(
                 {Member{"TALVIR0.PCX", Bytes(whole.begin(), whole.begin() + 100)},
                  Member{"TALVIR1.PCX", whole}});
         },
         -3, Palette::unchanged},
        {"PcxNotManufacturer10", Reader::show,
         [] { return picture([](Bytes& b) { b[0] = 0x0B; }); }, -3},
        {"PcxWiderAndTallerThanTheScreen", Reader::show,
         [] {
             // The three fields agree with each other: 0 to 32000 is 32001 pixels, rounded up to
             // an even 32002 bytes a line. The header is thus accepted and the clipping at the
             // screen's edges is what gets tested.
             return picture([](Bytes& b) {
                 set16(b, fixtures::pcx_xmax, 32000);
                 set16(b, fixtures::pcx_ymax, 32000);
                 set16(b, fixtures::pcx_bytes_per_line, 32002);
             });
         },
         0},
        {"PcxLeftOfTheScreen", Reader::show_at,
         [] {
             // From -100 to -85, so the width is still 16 and only the position has changed. The
             // fields are signed 16-bit numbers; taken as unsigned, xmin would be 65436.
             return picture([](Bytes& b) {
                 set16(b, fixtures::pcx_xmin, 0xFF9C);  // -100
                 set16(b, fixtures::pcx_xmax, 0xFFAB);
             });
         },
         0},
        {"PcxBelowTheScreen", Reader::show_at,
         [] {
             // Rows 480 to 487 keep the height at 8, so the size stays valid and only the place is
             // off the screen.
             return picture([](Bytes& b) {
                 set16(b, fixtures::pcx_ymin, 480);
                 set16(b, fixtures::pcx_ymax, 487);
             });
         },
         0},
        {"PcxMemberOffsetPastTheFile", Reader::show,
         [] {
             // A slot starts with a 12-byte name, then the member's offset at byte 12 and its size
             // at byte 16. The member here starts close to 2 GB, where the file has nothing, so no
             // header can be read.
             Bytes file = with_picture(fixtures::pcx(16, 8));
             fixtures::set32(file, 12, 0x7FFFFFF0);
             return file;
         },
         -3},
        {"PcxMemberSizeFarBeyondTheFile", Reader::show,
         [] {
             // The offset is right and only the size is the largest 32-bit number, so the picture
             // is drawn. Its trailer is looked for from the claimed end, which is not in the file,
             // so the palette stays. As a signed number this size would be -1.
             Bytes file = with_picture(fixtures::pcx(16, 8));
             fixtures::set32(file, 16, 0xFFFFFFFF);
             return file;
         },
         0, Palette::unchanged},
        // The library cut in the picture's data (copied over while the board runs): the rows
        // that arrived are drawn, the rest stay.
        {"PcxDataCutByTheEndOfTheLibrary", Reader::show,
         [] {
             // What remains is the index, the picture's whole header and 40 bytes of its data. The
             // palette trailer went with the cut, hence the unchanged palette.
             Bytes file = with_picture(fixtures::pcx(16, 8));
             file.resize(fixtures::block_bytes + fixtures::pcx_header_bytes + 40);
             return file;
         },
         0, Palette::unchanged},
        {"SongGivenAsPicture", Reader::show, [] { return with_picture(fixtures::pcx(16, 8), 2); },
         -3},

        // ---- library index -----------------------------------------------------------------
        {"LibraryEmptyFile", Reader::open, [] { return Bytes{}; }, 0},
        {"LibraryShorterThanOneBlock", Reader::open, [] { return Bytes(791, 0xFF); }, 0},
        {"LibraryChainLoopsOnItself", Reader::show,
         [] { return two_blocks(fixtures::block_bytes); }, -2},
        {"LibraryChainLoopsThroughTheFirstBlock", Reader::show,
         [] {
             Bytes file = two_blocks(0);
             // The second block goes on at offset 24: the first block read from its second
             // slot, whose terminator leads to the second block again.
             fixtures::set_terminator(file, fixtures::block_bytes, 1, 24);
             // The chain now runs 0, second block, 24, second block and so on. It never returns to
             // offset 0, so comparing each step with the first block alone would not end it.
             return file;
         },
         -2},
        {"LibrarySlotsWithoutTerminator", Reader::show,
         [] {
             // All 33 slots are taken, 33 * 24 = 792 bytes, so the place where a terminator could
             // stand holds one more member and there is no next block to go to.
             Bytes file(fixtures::block_bytes, 0);
             for (int s = 0; s < 33; ++s) fixtures::set_slot(file, 0, s, "OTHER.PCX", 0, 1, 1);
             return file;
         },
         -2},
        {"LibraryNextBlockPastTheFile", Reader::show, [] { return two_blocks(0x40000000); }, -2},
        {"LibraryBlockCutShort", Reader::show,
         [] {
             // The second block has its slot for ELSE.PCX and then only a quarter of the
             // terminator, so the link to a next block cannot be read.
             Bytes file = two_blocks(0);
             file.resize(fixtures::block_bytes + 30);  // one whole slot, then 6 bytes
             return file;
         },
         -2},
        {"LibraryLowerCaseSlotIsNeverFound", Reader::show,
         [] {
             // The request is this very spelling, yet the answer is -2, while the other cases find
             // TALVIR0.PCX with it. The name asked for is turned into capitals and the slot is
             // compared as it stands.
             return fixtures::library({Member{"talvir0.pcx", fixtures::pcx(16, 8)}});
         },
         -2},

        // ---- speaker songs: ticks on the virtual clock ---------------------------------------
        {"SongOver100PairsIsCut", Reader::song, [] { return with_song(pairs(150, 440, 1)); }, 100},
        {"SongWithTrailingOddWord", Reader::song,
         [] {
             // The last word is a frequency with no duration after it. The expected 6 is the time
             // of the two whole pairs, so the half pair adds nothing.
             Bytes s = pairs(2, 440, 3);
             fixtures::put16(s, 440);
             return with_song(s);
         },
         6},
        {"SongNegativeDurations", Reader::song,
         [] {
             // Read as unsigned, -5 would be a wait of 65531 ticks, and -32768 has no positive
             // counterpart in 16 bits. The three entries together may take one tick.
             return with_song(fixtures::song({{440, -5}, {3000, -5}, {3440, -32768}}));
         },
         1},
        {"SongNegativeFrequencyRests", Reader::song,
         [] {
             // The lowest 16-bit frequency still takes its full duration of 5 ticks, so a negative
             // frequency costs time like any note.
             return with_song(fixtures::song({{-32768, 5}}));
         },
         5},
        {"SongMemberPastTheFile", Reader::song,
         [] {
             // The song must be refused as a whole: the expected time is 0 ticks, not the 6 of the
             // two pairs that are there.
             Bytes file = with_song(pairs(2, 440, 3));
             fixtures::set32(file, 16, 400);  // claims 400 bytes, 8 are there
             return file;
         },
         0},
        {"SongEmpty", Reader::song, [] { return with_song(Bytes{}); }, 0},

        // ---- MIDI ---------------------------------------------------------------------------
        {"MidiWellFormed", Reader::midi, [] { return fixtures::smf_tune(); }, 4},
        {"MidiTrackLengthPastTheEnd", Reader::midi,
         [] {
             Bytes b = fixtures::smf_tune();
             fixtures::Bytes len;
             fixtures::put32be(len, 0x7FFFFFFF);
             // The header chunk takes 14 bytes and the letters "MTrk" four more, so the first
             // track's length is at byte 18. It is replaced by about 2 GB, and the four notes must
             // still be found.
             std::copy(len.begin(), len.end(), b.begin() + 14 + 4);
             return b;
         },
         4},
        {"MidiRunningStatusWithoutStatus", Reader::midi,
         [] {
             // After the delta time of 0 comes 0x3C, a data byte. Running status would repeat the
             // last status byte, but the track has had none, so no note may come of it.
             return smf_track({0x00, 0x3C, 0x40});
         },
         0},
        {"MidiFiveByteQuantity", Reader::midi,
         [] {
             // A variable-length quantity has at most four bytes, and here the fourth still says
             // that another follows. The note-on behind it is well formed, and the expected 0
             // shows that the track is not read on as if nothing had happened.
             return smf_track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x40});
         },
         0},
        {"MidiTempoZero", Reader::midi,
         [] {
             // A tempo of 0 microseconds a quarter note would make every tick last no time, and
             // looping such a piece would never move the clock. The note 16 ticks later must still
             // be there.
             return smf_track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x10, 0x90, 0x3C, 0x40});
         },
         1},
        {"MidiOnlyEndOfTrackLoops", Reader::midi, [] { return smf_track({}); }, 0},
        {"MidiFewerTracksThanTheHeaderSays", Reader::midi,
         [] {
             // The file holds far fewer track chunks than this, so the end of the file has to end
             // the search for them. The tune's four notes are unaffected.
             Bytes b = fixtures::smf_tune();
             b[10] = 0x03;
             b[11] = 0xE8;  // 1000 tracks
             return b;
         },
         4},
        {"MidiShortHeader", Reader::midi,
         [] { return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}; }, -1},
        {"MidiFormat2", Reader::midi,
         [] {
             // Bytes 8 and 9 are the format, high byte first. Format 2 is accepted, while 3, in
             // the next case, is not defined and gives -1.
             Bytes b = fixtures::smf_tune();
             b[9] = 2;
             return b;
         },
         4},
        {"MidiFormat3", Reader::midi,
         [] {
             Bytes b = fixtures::smf_tune();
             b[9] = 3;
             return b;
         },
         -1},
        {"MidiFormat2OfLongPatterns", Reader::midi,
         [] {
             // Patterns of 2^28 - 1 ticks each, one after another: the end lies far out.
             Bytes b = fixtures::smf_header(2, 3, 1);
             // With a division of 1 a tick is a quarter note, half a second at the default tempo.
             // Three patterns make 805,306,365 ticks, about 402 million seconds, or 3.2 trillion
             // frames at 8000 Hz: far more than 32 bits can count.
             for (int t = 0; t < 3; ++t)
                 fixtures::smf_chunk(
                     b, "MTrk", {0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0});
             return b;
         },
         3},
        {"MidiUndefinedSystemMessages", Reader::midi,
         [] {
             // 0xF1 takes one data byte, 0xF2 two, 0xF4 and 0xFE none; a wrong count would shift
             // everything after it. The second note, 0x3E 0x40, has no status byte of its own and
             // relies on the 0x90 from before the system message.
             return smf_track({0x00, 0xF4, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xF1, 0x05, 0x00, 0x3E,
                               0x40, 0x00, 0xFE, 0x00, 0xF2, 0x7F, 0x7F});
         },
         2},
        {"MidiSysexPastTheEnd", Reader::midi,
         [] {
             // The length 0x8F 0xFF 0xFF 0x7F is 33,554,431 bytes. Adding it to the position must
             // not carry the reader past the file; the note before it stays.
             return smf_track({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01});
         },
         1},
        {"MidiMetaPastTheEnd", Reader::midi,
         [] {
             // The text event claims 127 bytes and has one. The note read before it is kept.
             return smf_track({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x7F, 'a'});
         },
         1},
        // A tempo whose three bytes would go on past the file.
        {"MidiTempoPastTheEndOfTheFile", Reader::midi,
         [] {
             Bytes b = fixtures::smf_header(0, 1, 96);
             // The chunk is built directly instead of through smf_track, so that 0x07, the first
             // of the three tempo bytes, is the very last byte of the file.
             fixtures::smf_chunk(b, "MTrk", {0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x07});
             return b;
         },
         1},

        // ---- voice files --------------------------------------------------------------------
        {"VocWellFormed", Reader::voc, [] { return fixtures::voc(); },
         static_cast<int>(VocResult::ok)},
        {"VocBlockLengthPastTheEnd", Reader::voc,
         [] {
             Bytes b = fixtures::voc(100);
             b.pop_back();      // no terminator
             // The header takes 26 bytes, so byte 26 is the block's type and the next three its
             // length, low byte first. All 0xFF makes 16,777,215; the sound that is really there
             // must be decoded and the result is ok.
             b[26 + 1] = 0xFF;  // the sound block claims 16 MB
             b[26 + 2] = 0xFF;
             b[26 + 3] = 0xFF;
             return b;
         },
         static_cast<int>(VocResult::ok)},
        {"VocTimeConstantZero", Reader::voc, [] { return fixtures::voc(400, 0); },
         static_cast<int>(VocResult::ok)},
        {"VocEndlessRepeat", Reader::voc,
         [] {
             // Unrolled in full, this loop would never end. The reader must stop by itself and
             // still report ok, and GivesItsDefinedResult checks the number of samples against
             // voc_max_samples.
             return voc_blocks(
                 {{6, repeat_body(0xFFFF)}, {1, fixtures::voc_sound_body(131, 4000)}, {7, {}}});
         },
         static_cast<int>(VocResult::ok)},
        {"VocHugeRepeatOfEmptyBlocks", Reader::voc,
         [] {
             // The loop body is a text block, so 65535 passes add no samples. A limit on the
             // samples alone would not cut this loop short.
             return voc_blocks({{6, repeat_body(0xFFFE)}, {5, text("x")}, {7, {}}});
         },
         static_cast<int>(VocResult::no_sound)},
        {"VocRepeatWithoutEnd", Reader::voc,
         [] {
             // No end-of-repeat block follows, so there is nothing to jump back from: the 64
             // samples are sound enough for ok.
             return voc_blocks({{6, repeat_body(0xFFFE)}, {1, fixtures::voc_sound_body(131, 64)}});
         },
         static_cast<int>(VocResult::ok)},
        {"VocWrongSignature", Reader::voc,
         [] {
             // The signature begins with a capital C, and the comparison is exact.
             Bytes b = fixtures::voc();
             b[0] = 'c';
             return b;
         },
         static_cast<int>(VocResult::not_voice_file)},
        {"VocDataOffsetPastTheEnd", Reader::voc,
         [] {
             Bytes b = fixtures::voc();
             // Bytes 20 and 21 of the header say where the first block starts. 65535 lies behind
             // the end of this file.
             fixtures::set16(b, 20, 0xFFFF);
             return b;
         },
         static_cast<int>(VocResult::not_voice_file)},
        {"VocOnlyTerminator", Reader::voc, [] { return voc_blocks({}); },
         static_cast<int>(VocResult::no_sound)},
        {"VocHeaderCutShort", Reader::voc, [] { return text("Creative Voice"); },
         static_cast<int>(VocResult::not_voice_file)},

        // ---- instrument banks ---------------------------------------------------------------
        {"IbkWellFormed", Reader::ibk, [] { return fixtures::ibk(); }, 0},
        {"IbkShort", Reader::ibk,
         [] {
             Bytes b = fixtures::ibk();
             b.resize(100);
             return b;
         },
         -1},
        {"IbkWithoutSignature", Reader::ibk,
         [] {
             Bytes b = fixtures::ibk();
             b[0] = 'X';
             return b;
         },
         -1},
        {"IbkEmpty", Reader::ibk, [] { return Bytes{}; }, -1},

        // ---- note files ---------------------------------------------------------------------
        {"NoteWithNulBytes", Reader::note, [] { return Bytes{'a', 'b', 0, 0, 'c', 'd', 0}; }, 1,
         Palette::any, "ab  cd"},
        {"Note100KB", Reader::note,
         [] {
             Bytes b;
             // Words of six letters with a space after each: i = 6, 13, 20 and so on are the
             // spaces.
             for (int i = 0; i < 100 * 1024; ++i) b.push_back(i % 7 == 6 ? ' ' : 'x');
             return b;
         },
         1, Palette::any, "xxxxxx xxxxxx xxxxxx xxxx"},
        {"NoteOfControlBytesAndEscapes", Reader::note,
         [] { return text("\x1b[2J\x1b]0;owned\x07\tz\x7f\x08"); }, 1, Palette::any,
         " [2J ]0;owned  z"},
        {"NoteOfBareLineEnds", Reader::note, [] { return text("\r\r\n\nend"); }, 1, Palette::any,
         "end"},
        {"NoteOfHighBytes", Reader::note,
         [] {
             // The case asks only that the replay gets past the three bytes above 127 and shows
             // the k; how they look on the screen is left open.
             return Bytes{'j', 0xFF, 0xC3, 0xA9, 'k'};
         },
         1, Palette::any, "k"},
    };
    return table;
}

// ---- running one case -----------------------------------------------------------------------

class HostileFiles : public testing::TestWithParam<Case> {
protected:
    // Each case runs in a new directory of its own, because the code under test opens files by
    // bare names such as mess0.txt. The audio rate is set before a case starts its machine; 8000
    // Hz keeps the rendering short.
    void SetUp() override {
        setenv("MARVILON_AUDIO_RATE", "8000", 1);
        // An array and not a pointer to a literal, since mkdtemp writes the final name over the
        // X's.
        char dir[] = "/tmp/marvilon-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // The outcome functions start the machine and leave it running, so that a case can return
        // from any point; it is stopped here for all of them.
        tm_stop();
        std::string command = "rm -rf '" + dir_ + "'";
        // The process leaves the directory before it is deleted. If that fails, the deletion is
        // not tried.
        if (chdir("/") == 0 && std::system(command.c_str()) != 0)
            std::fprintf(stderr, "%s: failed\n", command.c_str());
    }
    static void write(const char* name, const Bytes& bytes) {
        std::FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        // The data pointer of an empty vector may be null, so nothing is written then. The file
        // has been created all the same, with no bytes, as LibraryEmptyFile and IbkEmpty need it.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string dir_;
};

// Shows the picture on a fresh screen and returns what fgi_showpcx gave. On the way it checks two
// side effects that the number does not tell: the palette, and pixels outside the picture's place.
int picture_outcome(const Case& c, const Bytes& file) {
    tm_start();
    fg_setmode(25);
    static unsigned char buffer[20000];
    fg_imagebuf(buffer, sizeof buffer);
    // A copy of the 256 colours of three bytes each, taken after the mode is set and before the
    // library is opened, so a later difference comes from the picture.
    const std::vector<unsigned char> before(tm_palette(), tm_palette() + 768);
    int handle = fgi_open("hostile.fgi");
    EXPECT_NE(handle, 0);
    fg_move(0, 0);
    // Flag 2 puts the picture at the current position, set to (0, 0) just above; with 0 its header
    // decides.
    int result = fgi_showpcx("talvir0.pcx", c.reader == Reader::show ? 2 : 0, handle);
    fgi_close(handle);
    // A single changed byte counts as loaded. A picture carrying the very palette already in use
    // would count as unchanged.
    bool loaded = !std::equal(before.begin(), before.end(), tm_palette());
    if (c.palette != Palette::any) {
        EXPECT_EQ(loaded, c.palette == Palette::loaded) << "palette";
    }
    // Nothing is drawn outside the picture's own 16 x 8 pixels at (0, 0), however its data
    // runs on (the screen was cleared to colour 0 and pixel (x, y) of the picture is x + y).
    if (file.size() >= fixtures::block_bytes + 12) {
        int outside = 0;
        for (int y = 0; y < tm_height(); ++y) {
            for (int x = 0; x < tm_width(); ++x) {
                bool inside = x < 16 && y < 8;
                // Colour 0 is the cleared screen, so a pixel drawn in it does not count. In
                // show_at cases nothing is counted, because there the header places the picture.
                if (!inside && tm_pixel(x, y) != 0 && c.reader == Reader::show) {
                    ++outside;
                }
            }
        }
        // This picture really covers more than 16 x 8 pixels. The name is made a std::string
        // because == on two char pointers would compare addresses.
        if (std::string(c.name) != "PcxWiderAndTallerThanTheScreen") {
            EXPECT_EQ(outside, 0) << "pixels drawn outside the picture";
        }
    }
    return result;
}

// Returns how far the virtual clock moved while the song played. The audio is off, so long notes
// cost no rendering.
int song_outcome() {
    TmOptions options;
    options.audio = false;
    tm_start(options);
    StartWorx();
    int handle = fgi_open("hostile.fgi");
    EXPECT_NE(handle, 0);
    std::int16_t museindex = 1;
    // 200 words hold 100 pairs of frequency and duration, which is why the song of 150 one-tick
    // pairs is expected to take 100 ticks.
    std::int16_t musebuff[200] = {};
    std::int32_t before = tm_ticks();
    playsong(handle, &museindex, musebuff);
    std::int32_t ticks = tm_ticks() - before;
    // The index moves on from 1 to 2 in every song case, also when the member is empty or cannot
    // be read in full.
    EXPECT_EQ(museindex, 2);
    fgi_close(handle);
    CloseWorx();
    return ticks;
}

// Plays an image from LoadOneShot on the kit for a while; it must come back.
void play_image(Reader reader) {
    tm_start();
    StartWorx();
    AdlibDetect();
    char* image = LoadOneShot("hostile.bin");
    if (reader == Reader::midi) {
        SetLoopMode(1);
        if (image != nullptr) {
            PlayMIDBlock(image);
            // The clock runs at about 18.2 ticks a second, so 36 ticks are the two seconds of
            // looping; audio_catch_up then renders the sound for that time.
            tm_advance_ticks(36);
            audio_catch_up();
            StopSequence();
        }
    } else {
        DSPReset();
        if (PlayVOCBlock(image) == 0) {
            // At most 40 ticks, so a cue that repeats without end does not hold up the test.
            // VOCPoll is called once a tick while the sound plays.
            for (int i = 0; i < 40 && VOCPlaying(); ++i) {
                VOCPoll();
                tm_advance_ticks(1);
                audio_catch_up();
            }
            StopVOC();
        }
        DSPClose();
        // The same image is now played a second way, through PlayPWMBlock, after the Sound Blaster
        // has been closed.
        SetAudioMode(1);
        PlayPWMBlock(image);
        tm_advance_ticks(20);
        audio_catch_up();
    }
    CloseWorx();
    // Freed last, when the kit is closed; free also takes the null pointer of a failed load.
    std::free(image);
}

// 1 when the replay shows the note's header and `shown` on the screen, and neither the screen
// nor standard output holds a control byte of the file.
int note_outcome(const Case& c) {
    tm_start();
    getmess(1);
    const std::string& out = tm_stdout();
    if (out.find("MESSAGE #1:") == std::string::npos) return 0;
    // The bytes are taken as unsigned, so those above 127 do not turn negative and pass for
    // control bytes. Newline, tab and carriage return are let through here, but not on the screen
    // below.
    for (unsigned char ch : out) {
        if (ch < 32 && ch != '\n' && ch != '\t' && ch != '\r') return -1;
        if (ch == 127) return -1;
    }
    std::string screen;
    for (int row = 1; row <= 25; ++row) {
        std::string line = tm_text_row(row);
        for (unsigned char ch : line) {
            if (ch < 32 || ch == 127) return -1;
        }
        // The rows are joined without a separator, so the text looked for may also run from the
        // end of one row into the next.
        screen += line;
    }
    return screen.find(c.shown) != std::string::npos ? 1 : 0;
}

// Builds the case's file once, writes it under the name its reader expects, and compares a single
// number with the table. For MIDI and voice files the number comes from calling the parser
// directly; playing the file afterwards adds no result, it only has to come back.
TEST_P(HostileFiles, GivesItsDefinedResult) {
    const Case& c = GetParam();
    const Bytes file = c.file();
    int outcome = 0;
    switch (c.reader) {
        case Reader::show:
        case Reader::show_at:
            write("hostile.fgi", file);
            outcome = picture_outcome(c, file);
            break;
        case Reader::open: {
            write("hostile.fgi", file);
            tm_start();
            int handle = fgi_open("hostile.fgi");
            outcome = handle != 0 ? 1 : 0;
            fgi_close(handle);
            break;
        }
        case Reader::song:
            write("hostile.fgi", file);
            outcome = song_outcome();
            break;
        case Reader::midi: {
            SmfSong song = smf_parse(file.data(), file.size());
            // A refused file starts at -1 and an accepted one at 0, and each event that really
            // starts a note adds 1. Masking with 0xF0 drops the channel, so 0x99 counts like 0x90;
            // a note-on of velocity 0 is a note-off and does not count.
            outcome = song.valid ? 0 : -1;
            for (const SmfEvent& e : song.events)
                outcome += (e.status & 0xF0) == 0x90 && e.data2 > 0;
            write("hostile.bin", file);
            play_image(c.reader);
            break;
        }
        case Reader::voc: {
            VocSound sound;
            outcome = static_cast<int>(voc_decode(file.data(), file.size(), false, &sound));
            // Holds for each voice file in the table, but matters most for the repeats, where a
            // few bytes of file could ask for unlimited sound.
            EXPECT_LE(sound.samples.size(), voc_max_samples);
            write("hostile.bin", file);
            play_image(c.reader);
            break;
        }
        case Reader::ibk:
            write("KAP.IBK", file);
            tm_start();
            StartWorx();
            // Any negative result counts as -1, so the table does not depend on which error code a
            // bad bank gives.
            outcome = LoadIBKFile("KAP.IBK") < 0 ? -1 : 0;
            CloseWorx();
            break;
        case Reader::note:
            write("mess0.txt", file);
            outcome = note_outcome(c);
            break;
    }
    EXPECT_EQ(outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                             // gtest builds the test's full name from this, so case names must be
                             // unique and made of letters, digits and underscores only.
                             return param.param.name;
                         });

}  // namespace
