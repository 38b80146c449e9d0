// Creative Voice File reader. Every field is read through the byte cursor over the image; a
// block that claims more bytes than the image holds gives what is there, then ends.
#include "platform/kit/audio/voc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace {

enum class Codec { pcm_u8, pcm_s16, unplayable };

struct Format {
    int rate_hz = 0;
    int channels = 1;
    Codec codec = Codec::unplayable;
};

Codec codec_of(unsigned code) {
    switch (code) {
        case 0x00:
            return Codec::pcm_u8;
        case 0x04:
            return Codec::pcm_s16;
        default:
            return Codec::unplayable;  // Creative ADPCM packs, a-law, mu-law, unknown
    }
}

struct Decoder {
    VocSound* out = nullptr;
    bool full = false;

    void push(const std::vector<float>& mono, int rate_hz) {
        if (mono.empty() || rate_hz <= 0) return;
        rate_hz = std::clamp(rate_hz, voc_card_min_hz, voc_card_max_hz);
        std::vector<float>& s = out->samples;
        if (out->rate_hz == 0) out->rate_hz = rate_hz;
        const std::size_t most = static_cast<std::size_t>(out->rate_hz) * voc_max_seconds;
        std::size_t room = most - std::min(most, s.size());
        if (rate_hz == out->rate_hz) {
            std::size_t n = std::min(room, mono.size());
            s.insert(s.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(n));
            full = n < mono.size();
            return;
        }
        // A block at another rate is brought to the sound's rate by linear interpolation.
        double step = static_cast<double>(rate_hz) / out->rate_hz;
        std::size_t n = static_cast<std::size_t>(static_cast<double>(mono.size()) / step);
        if (n > room) {
            n = room;
            full = true;
        }
        for (std::size_t j = 0; j < n; ++j) {
            double at = static_cast<double>(j) * step;
            std::size_t i = static_cast<std::size_t>(at);
            if (i >= mono.size()) break;
            float a = mono[i];
            float b = i + 1 < mono.size() ? mono[i + 1] : a;
            s.push_back(a + static_cast<float>(at - static_cast<double>(i)) * (b - a));
        }
    }

    void pcm(const unsigned char* p, std::size_t len, const Format& f) {
        if (f.codec == Codec::unplayable || f.channels <= 0) return;
        std::size_t width = f.codec == Codec::pcm_u8 ? 1 : 2;
        std::size_t frame = width * static_cast<std::size_t>(f.channels);
        std::size_t frames = len / frame;
        std::vector<float> mono(frames);
        ByteCursor bytes(p, frames * frame);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < f.channels; ++c) {
                if (width == 1) {
                    sum += (static_cast<float>(bytes.u8()) - 128.0f) / 128.0f;
                } else {
                    sum += static_cast<float>(bytes.s16le()) / 32768.0f;
                }
            }
            mono[i] = sum / static_cast<float>(f.channels);
        }
        push(mono, f.rate_hz);
    }

    void silence(std::size_t count, int rate_hz) {
        std::size_t n = std::min(count, voc_max_samples);
        push(std::vector<float>(n, 0.0f), rate_hz);
    }
};

}  // namespace

VocResult voc_decode(const unsigned char* data, std::size_t size, bool first_block_only,
                     VocSound* out) {
    static const char signature[] = "Creative Voice File\x1A";
    *out = VocSound{};
    if (data == nullptr || size < 26 || std::memcmp(data, signature, 20) != 0) {
        return VocResult::not_voice_file;
    }
    ByteCursor c(data, size, 20);
    std::size_t offset = c.u16le();
    unsigned version = c.u16le();
    unsigned check = c.u16le();
    if (check != ((~version + 0x1234u) & 0xFFFFu) || offset < 26 || offset > size) {
        return VocResult::not_voice_file;
    }
    c.seek(offset);

    Decoder d{out};
    Format last;  // the format continuation blocks carry on with
    bool have_last = false;
    bool have_ext = false;  // an extended block sets the format of the next sound data block
    Format ext;
    bool sound_seen = false;
    std::size_t repeat_at = 0;
    unsigned repeats_left = 0;
    bool in_repeat = false;
    // Bounds the work of repeat loops around blocks that hold nothing.
    long blocks_left = 1L << 20;

    while (!d.full && c.has(1) && blocks_left-- > 0) {
        unsigned type = c.u8();
        if (type == 0) break;
        if (first_block_only && sound_seen && type != 2) break;
        std::uint32_t claimed = c.u24le();
        std::size_t len = std::min<std::size_t>(claimed, c.left());
        bool truncated = len < claimed;
        ByteCursor b(data + c.pos, len);
        std::size_t next = c.pos + len;

        switch (type) {
            case 1: {  // sound data: time constant, pack, samples
                if (len < 2) break;
                unsigned tc = b.u8();
                unsigned pack = b.u8();
                Format f;
                if (have_ext) {
                    f = ext;
                    have_ext = false;
                } else {
                    f.rate_hz = static_cast<int>(1000000 / (256 - tc));
                    f.codec = codec_of(pack);
                }
                d.pcm(data + c.pos + 2, len - 2, f);
                last = f;
                have_last = true;
                sound_seen = true;
                break;
            }
            case 2:  // continuation in the format of the block before
                if (have_last) d.pcm(data + c.pos, len, last);
                break;
            case 3: {  // silence: length - 1, time constant
                if (len < 3) break;
                std::size_t count = b.u16le() + 1u;
                unsigned tc = b.u8();
                d.silence(count, static_cast<int>(1000000 / (256 - tc)));
                break;
            }
            case 6:  // repeat the blocks up to the end-repeat block, count + 1 times in all
                if (len < 2) break;
                repeats_left = b.u16le();
                repeat_at = next;
                in_repeat = true;
                break;
            case 7:
                if (in_repeat) {
                    // An endless loop (0xFFFF) is played once: a cue must end for the board to
                    // go on.
                    if (repeats_left != 0xFFFF && repeats_left > 0) {
                        --repeats_left;
                        next = repeat_at;
                    } else {
                        in_repeat = false;
                    }
                }
                break;
            case 8: {  // extended: 16-bit time constant, pack, mode (0 mono, 1 stereo)
                if (len < 4) break;
                unsigned tc = b.u16le();
                unsigned pack = b.u8();
                unsigned mode = b.u8();
                ext.channels = mode == 1 ? 2 : 1;
                ext.rate_hz = static_cast<int>(256000000u / (65536u - tc) /
                                               static_cast<unsigned>(ext.channels));
                ext.codec = codec_of(pack);
                have_ext = true;
                break;
            }
            case 9: {  // new format: rate, bits, channels, codec, reserved
                if (len < 12) break;
                std::uint32_t rate = b.u32le();
                unsigned bits = b.u8();
                unsigned channels = b.u8();
                unsigned code = b.u16le();
                Format f;
                // Any rate but 0 plays, at the nearest the card could play.
                f.rate_hz =
                    rate == 0 ? 0 : static_cast<int>(std::min<std::uint32_t>(rate, 1000000));
                f.channels = channels >= 1 && channels <= 8 ? static_cast<int>(channels) : 0;
                f.codec = codec_of(code);
                if ((f.codec == Codec::pcm_u8 && bits != 8) ||
                    (f.codec == Codec::pcm_s16 && bits != 16) || f.rate_hz == 0) {
                    f.codec = Codec::unplayable;
                }
                d.pcm(data + c.pos + 12, len - 12, f);
                last = f;
                have_last = true;
                sound_seen = true;
                break;
            }
            default:  // 4 marker, 5 text, and blocks of later versions: skipped
                break;
        }
        if (truncated) break;
        c.seek(next);
    }
    return out->samples.empty() ? VocResult::no_sound : VocResult::ok;
}
