// The voice file reader over images built in the test: every block type, both rate formulas,
// and the damaged images a cue file can hold.
#include "platform/kit/audio/voc.h"

#include "helpers.h"

namespace {

// One row of the table that cases() builds: an image and what voc_decode must make of it. Rows
// whose result is not ok expect a rate of 0 and no samples, so they also check that a refused
// image leaves no sound behind.
struct VocCase {
    const char* what;
    Bytes image;
    // True ends the decoding after the first sound block and its continuation; false reads the
    // image to its end.
    bool first_block_only;
    VocResult result;
    // The rate the decoder settles on, held between 4000 and 44100 Hz, so it can differ from the
    // one written in the image.
    int rate_hz;
    // Counted after stereo is mixed to mono, loops are played out and later blocks are brought to
    // rate_hz.
    std::size_t samples;
};

// The body of block 8, which gives the format for the sound block after it. The 16-bit constant
// means 256000000 / (65536 - tc), and mode 1 is stereo, which halves it: tc 59732 gives 256000000
// / 5804 = 44107, so 22053 frames a second.
Bytes ext_block(unsigned tc, int pack, int mode) {
    Bytes b;
    put16(b, tc);
    b.push_back(static_cast<unsigned char>(pack));
    b.push_back(static_cast<unsigned char>(mode));
    return b;
}

// The body of block 9: twelve bytes of header, then the samples. The rate is written in Hz, not as
// a time constant. Codec 0 goes with 8-bit samples and codec 4 with 16-bit ones.
Bytes new_format(std::uint32_t rate, int bits, int channels, unsigned codec, const Bytes& data) {
    Bytes b;
    put32(b, rate);
    b.push_back(static_cast<unsigned char>(bits));
    b.push_back(static_cast<unsigned char>(channels));
    put16(b, codec);
    // These four bytes are part of the header; without them the first samples would be taken for
    // header.
    put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The body of block 6. The count is of extra passes, so 2 plays a loop three times, and 0xFFFF
// marks an endless one. Marker blocks borrow it, as their body is a single 16-bit word too.
Bytes repeat(unsigned count) {
    Bytes b;
    put16(b, count);
    return b;
}

// The body of block 3. The length is stored less one: 30 goes in as 29, and 65536, the longest
// that fits, as 0xFFFF. A count of 0 would wrap round to that longest silence.
Bytes silence(unsigned count, int tc) {
    Bytes b;
    put16(b, count - 1);
    b.push_back(static_cast<unsigned char>(tc));
    return b;
}

// The block is put together by hand so that its length can disagree with its content. The reader
// must stop at the image's end and keep the 10 samples, at 1000000 / (256 - 156) = 10000 Hz.
Bytes truncated_block() {
    Voc v;
    v.b.push_back(1);
    put24(v.b, 1000);  // claims 1000 bytes, holds 2 + 10
    v.b.push_back(156);
    v.b.push_back(0);
    Bytes s(10, 200);
    v.b.insert(v.b.end(), s.begin(), s.end());
    return v.b;
}

// Overwrites the header's check word, low byte first, and leaves a playable block behind it, so a
// refusal can come only from the check.
Bytes with_check(unsigned check) {
    Voc v;
    v.b[24] = static_cast<unsigned char>(check);
    v.b[25] = static_cast<unsigned char>(check >> 8);
    return v.sound(156, Bytes(10, 128)).end().b;
}

// Overwrites the header's offset of the first block, low byte first. The sound after the header
// stays good, so the reader has to judge the offset itself.
Bytes with_offset(unsigned offset) {
    Voc v;
    v.b[20] = static_cast<unsigned char>(offset);
    v.b[21] = static_cast<unsigned char>(offset >> 8);
    return v.sound(156, Bytes(10, 128)).end().b;
}

// One byte short of the 26-byte header.
Bytes header_cut() {
    Bytes b = Voc().b;
    b.resize(25);
    return b;
}

// Time constant 156 is 10000 Hz, so most lengths can be added up by hand. A loop of 10 samples
// with count 2 gives 30. At a first rate of 10000, 40 samples at 20000 Hz shrink to 20, which with
// the 10 before them makes 30. The same four blocks give 10 + 5 = 15 when only the first is
// wanted, and 15 + 9 + 10 = 34 as a whole. Time constant 0 means 1000000 / 256 = 3906 Hz, which is
// raised to 4000.
std::vector<VocCase> cases() {
    Bytes s16(8 * 4, 0);  // 8 frames of 16-bit stereo
    return {
        {"8-bit sound data, rate from the time constant", Voc().sound(156, Bytes(100, 128)).end().b,
         false, VocResult::ok, 10000, 100},
        {"time constant 0, 3906 Hz, plays at the card's slowest rate",
         Voc().sound(0, Bytes(50, 128)).end().b, false, VocResult::ok, 4000, 50},
        {"new format at 1 Hz plays at the card's slowest rate",
         Voc().block(9, new_format(1, 8, 1, 0, Bytes(25, 128))).end().b, false, VocResult::ok, 4000,
         25},
        {"new format at 4 GHz plays at the card's fastest rate",
         Voc().block(9, new_format(0xFFFFFFFF, 8, 1, 0, Bytes(25, 128))).end().b, false,
         VocResult::ok, 44100, 25},
        {"new format at 0 Hz has no rate to play at",
         Voc().block(9, new_format(0, 8, 1, 0, Bytes(25, 128))).end().b, false, VocResult::no_sound,
         0, 0},
        {"continuation in the same format",
         Voc().sound(156, Bytes(40, 128)).block(2, Bytes(60, 1)).end().b, false, VocResult::ok,
         10000, 100},
        {"silence block adds its length",
         Voc().sound(156, Bytes(10, 128)).block(3, silence(30, 156)).end().b, false, VocResult::ok,
         10000, 40},
        {"marker and text are skipped",
         Voc().block(4, repeat(7)).block(5, Bytes{'h', 'i', 0}).sound(156, Bytes(10, 128)).end().b,
         false, VocResult::ok, 10000, 10},
        {"extended block: 16-bit constant, stereo halves the rate and the frames",
         Voc()
             .block(8, ext_block(65536 - 256000000 / (22050 * 2), 0, 1))
             .sound(0, Bytes(40, 128))
             .end()
             .b,
         false, VocResult::ok, 22053, 20},
        {"new format, 16-bit stereo", Voc().block(9, new_format(44100, 16, 2, 4, s16)).end().b,
         false, VocResult::ok, 44100, 8},
        {"new format, 8-bit mono",
         Voc().block(9, new_format(8000, 8, 1, 0, Bytes(25, 128))).end().b, false, VocResult::ok,
         8000, 25},
        {"repeat count 2 plays the loop three times",
         Voc().block(6, repeat(2)).sound(156, Bytes(10, 128)).block(7, {}).end().b, false,
         VocResult::ok, 10000, 30},
        {"an endless repeat plays once",
         Voc().block(6, repeat(0xFFFF)).sound(156, Bytes(10, 128)).block(7, {}).end().b, false,
         VocResult::ok, 10000, 10},
        {"a block longer than the image gives what is there", truncated_block(), false,
         VocResult::ok, 10000, 10},
        {"missing end block: the image's end ends it", Voc().sound(156, Bytes(10, 128)).b, false,
         VocResult::ok, 10000, 10},
        {"ADPCM pack is skipped, PCM after it plays",
         Voc().sound(156, Bytes(10, 128), 1).sound(156, Bytes(7, 128)).end().b, false,
         VocResult::ok, 10000, 7},
        {"unknown codec of the new format is skipped",
         Voc().block(9, new_format(8000, 8, 1, 0x200, Bytes(25, 128))).end().b, false,
         VocResult::no_sound, 0, 0},
        {"a block at another rate is resampled to the first rate",
         Voc()
             .sound(156, Bytes(10, 128))
             .block(9, new_format(20000, 8, 1, 0, Bytes(40, 128)))
             .end()
             .b,
         false, VocResult::ok, 10000, 30},
        {"first block only: the sound and its continuation",
         Voc()
             .sound(156, Bytes(10, 128))
             .block(2, Bytes(5, 128))
             .block(3, silence(9, 156))
             .sound(156, Bytes(10, 128))
             .end()
             .b,
         true, VocResult::ok, 10000, 15},
        {"the whole image: every block",
         Voc()
             .sound(156, Bytes(10, 128))
             .block(2, Bytes(5, 128))
             .block(3, silence(9, 156))
             .sound(156, Bytes(10, 128))
             .end()
             .b,
         false, VocResult::ok, 10000, 34},
        {"header alone: no sound", Voc().end().b, false, VocResult::no_sound, 0, 0},
        {"not a voice file", Bytes(40, 'x'), false, VocResult::not_voice_file, 0, 0},
        {"header cut short", header_cut(), false, VocResult::not_voice_file, 0, 0},
        {"wrong check word", with_check(0x1234), false, VocResult::not_voice_file, 0, 0},
        {"data offset past the end", with_offset(5000), false, VocResult::not_voice_file, 0, 0},
        {"data offset inside the header", with_offset(10), false, VocResult::not_voice_file, 0, 0},
    };
}

TEST(VocReader, DecodesTheTableOfImages) {
    for (const VocCase& c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh sound for each row, so the zeros expected of a failed decode can't be hidden by
        // the row before.
        VocSound out;
        EXPECT_EQ(voc_decode(c.image.data(), c.image.size(), c.first_block_only, &out), c.result);
        EXPECT_EQ(out.rate_hz, c.rate_hz);
        EXPECT_EQ(out.samples.size(), c.samples);
    }
}

// 8-bit samples are centred on 128 and divided by 128; the two sides of a stereo frame are
// averaged.
TEST(VocReader, SampleValuesAreCentredAndStereoIsMixed) {
    VocSound out;
    Bytes img = Voc().sound(156, Bytes{0, 128, 255}).end().b;
    ASSERT_EQ(voc_decode(img.data(), img.size(), false, &out), VocResult::ok);
    EXPECT_FLOAT_EQ(out.samples[0], -1.0f);
    EXPECT_FLOAT_EQ(out.samples[1], 0.0f);
    // 255 gives 127 / 128 = 0.992, just short of full scale, hence the tolerance.
    EXPECT_NEAR(out.samples[2], 1.0f, 0.01f);

    Bytes s16;
    put16(s16, 0x4000);  // left +0.5
    put16(s16, 0xC000);  // right -0.5
    put16(s16, 0x4000);
    put16(s16, 0x4000);
    // The second frame has 0.5 on both sides and must stay 0.5: a plain sum would give 1.0.
    img = Voc().block(9, new_format(8000, 16, 2, 4, s16)).end().b;
    ASSERT_EQ(voc_decode(img.data(), img.size(), false, &out), VocResult::ok);
    // The same VocSound is used again, so a size of 2 also shows that the three samples of the
    // first decode were replaced, not added to.
    ASSERT_EQ(out.samples.size(), 2u);
    EXPECT_FLOAT_EQ(out.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(out.samples[1], 0.5f);
}

// However its blocks multiply it, no cue sounds longer than the largest one (64000 bytes) at the
// card's slowest rate: 16 seconds.
TEST(VocReader, NoCueSoundsLongerThanSixteenSeconds) {
    struct Case {
        const char* what;
        Bytes image;
        int rate_hz;
    };
    const Case cases[] = {
        // 65534 repeats of 60000 samples would be nearly 4 billion samples.
        {"repeats",
         Voc().block(6, repeat(0xFFFE)).sound(156, Bytes(60000, 128)).block(7, {}).end().b, 10000},
        {"the largest cue at 1 Hz",
         Voc().block(9, new_format(1, 8, 1, 0, Bytes(63960, 128))).end().b, 4000},
        {"repeated silence",
         Voc()
             .sound(0, Bytes(10, 128))
             .block(6, repeat(0xFFFE))
             .block(3, silence(65536, 0))
             .block(7, {})
             .end()
             .b,
         4000},
        {"repeats at the fastest rate",
         Voc()
             .block(6, repeat(0xFFFE))
             .block(9, new_format(44100, 8, 1, 0, Bytes(60000, 128)))
             .block(7, {})
             .end()
             .b,
         44100},
        // Brought up from 4000 Hz to the first block's 44100: eleven samples for each.
        {"repeats of a block at a slower rate",
         Voc()
             .block(9, new_format(44100, 8, 1, 0, Bytes(100, 128)))
             .block(6, repeat(0xFFFE))
             .block(9, new_format(4000, 8, 1, 0, Bytes(60000, 128)))
             .block(7, {})
             .end()
             .b,
         44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VocSound out;
        // Reaching the limit is no error: the sound is cut and the result is still ok.
        ASSERT_EQ(voc_decode(c.image.data(), c.image.size(), false, &out), VocResult::ok);
        EXPECT_EQ(out.rate_hz, c.rate_hz);
        EXPECT_LE(out.samples.size(), static_cast<std::size_t>(16 * c.rate_hz));
        // The lower bound shows that the limit cuts inside a pass. In the first case a pass lasts
        // 6 s, so whole passes would end at 12 s, too short, or 18 s, too long.
        EXPECT_GE(out.samples.size(), static_cast<std::size_t>(15 * c.rate_hz));
    }
}

// A marker adds no samples, so 65535 passes over it never bring the sound nearer to a length
// limit. The decoder must still return, and report that there was nothing to play.
TEST(VocReader, EmptyRepeatLoopsEnd) {
    VocSound out;
    Bytes img = Voc().block(6, repeat(0xFFFE)).block(4, repeat(1)).block(7, {}).end().b;
    EXPECT_EQ(voc_decode(img.data(), img.size(), false, &out), VocResult::no_sound);
}

TEST(VocReader, EveryCutOfAnImageDecodesTheStartOfTheWhole) {
    // A mix of formats, so that cuts fall in headers, in samples and within a loop. The first
    // sound sets the rate: 256000000 / (65536 - 40000) = 10025, halved for stereo to 5012 Hz. The
    // 8000 Hz block after it has to be resampled.
    Bytes img = Voc()
                    .block(8, ext_block(40000, 0, 1))
                    .sound(0, Bytes(16, 9))
                    .block(9, new_format(8000, 16, 2, 4, Bytes(16, 7)))
                    .block(3, silence(4, 100))
                    .block(6, repeat(3))
                    .block(2, Bytes(5, 1))
                    .block(7, {})
                    .end()
                    .b;
    VocSound whole;
    ASSERT_EQ(voc_decode(img.data(), img.size(), false, &whole), VocResult::ok);
    // A cut image is the whole one up to the cut: shorter than the header it is no voice
    // file; after it, what it decodes is the start of the whole sound. Only the last few
    // samples may differ, where a block at another rate is interpolated toward its cut end.
    constexpr std::size_t kHeaderBytes = 26;
    // How many samples at the end of a cut sound are left out of the comparison.
    constexpr std::size_t kCutEnd = 3;
    std::size_t last_size = 0;
    for (std::size_t n = 0; n <= img.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of just n bytes, so a read past the cut can't find the bytes that followed it in
        // the whole image. At n = 0 the decoder may be handed a null pointer.
        Bytes cut(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(n));
        VocSound out;
        const VocResult result = voc_decode(cut.data(), cut.size(), false, &out);
        if (n < kHeaderBytes) {
            EXPECT_EQ(result, VocResult::not_voice_file);
            continue;
        }
        // Ok and an empty sound must not come together: a cut that ends before the first sample
        // reports no_sound.
        EXPECT_EQ(result, out.samples.empty() ? VocResult::no_sound : VocResult::ok);
        if (result == VocResult::ok) {
            // The rate comes from the first sound, so even the earliest cut that holds a sample
            // already has the final one.
            EXPECT_EQ(out.rate_hz, whole.rate_hz);
        }
        // This has to stop the test, since the loop below indexes the whole sound by the cut one's
        // length.
        ASSERT_LE(out.samples.size(), whole.samples.size());
        EXPECT_GE(out.samples.size(), last_size);  // a longer cut never decodes less
        last_size = out.samples.size();
        // The sizes are unsigned, so a plain subtraction would wrap for sounds shorter than
        // kCutEnd. With 10 samples the first 7 are compared, with 3 or fewer none.
        const std::size_t same = out.samples.size() > kCutEnd ? out.samples.size() - kCutEnd : 0;
        for (std::size_t i = 0; i < same; ++i) ASSERT_EQ(out.samples[i], whole.samples[i]) << i;
    }
    // The last round decodes the uncut image, so the growth must end at the full length.
    EXPECT_EQ(last_size, whole.samples.size());
}

}  // namespace
