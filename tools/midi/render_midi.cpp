// render-midi: plays a MIDI file once through the FM sequencer and the emulated OPL2, offline,
// into a mono 16-bit WAV file, so the music can be listened to and measured.
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/kit/audio/rate.h"
#include "platform/kit/audio/wav.h"
#include "platform/kit/fm/offline.h"
#include "tools/cli.h"

namespace {

// The largest MIDI file the board plays; it renders larger ones to listen to all the same.
constexpr std::size_t board_max_bytes = 64000;

// Reads a file in blocks of 4096 bytes. Success and content are separate: an empty file gives no
// data but sets *ok, and the parsers then judge it.
std::vector<unsigned char> read_file(const char* path, bool* ok) {
    std::vector<unsigned char> data;
    *ok = false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return data;
    unsigned char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        // Stops once more than 16 MiB are held, which bounds memory for endless input such as a
        // device. The last block may go past the limit.
        if (data.size() > (1u << 24)) break;  // no MIDI file is this large
    }
    std::fclose(f);
    *ok = true;
    return data;
}

}  // namespace

const ToolCli cli = {"render-midi",
                     "usage: render-midi FILE.mid OUT.wav [BANK.IBK]\n"
                     "  plays the MIDI file once through the FM synthesiser, offline, into a\n"
                     "  mono 16-bit WAV file (with the bank's instruments when one is given)\n"};

// Parses the song, loads a bank if one is named, renders the whole song into memory and writes it
// out. Unusable input ends with status 1 before the WAV file is written; size and damage warnings
// go to stderr and rendering continues.
int main(int argc, char** argv) {
    file_keep_standard_streams();
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc < 3 || argc > 4) return tool_usage_error(cli, "needs a MIDI file and an output file");
    bool ok = false;
    std::vector<unsigned char> mid = read_file(argv[1], &ok);
    if (!ok) {
        std::fprintf(stderr, "render-midi: cannot read %s\n", argv[1]);
        return 1;
    }
    SmfSong song = smf_parse(mid.data(), mid.size());
    // valid decides whether there is anything to play, while a non-empty flaw below merely reports
    // damage in a song that can still be rendered.
    if (!song.valid) {
        std::fprintf(stderr, "render-midi: %s: not a MIDI file (%s)\n", argv[1], song.error);
        return 1;
    }
    if (mid.size() > board_max_bytes)
        std::fprintf(stderr,
                     "render-midi: warning: %s is %zu bytes, more than the %zu the board plays: "
                     "it plays no music with it\n",
                     argv[1], mid.size(), board_max_bytes);
    if (*song.flaw != 0)
        std::fprintf(stderr, "render-midi: %s: damaged (%s); playing what can be read\n", argv[1],
                     song.flaw);
    FmPatch bank[kFmPrograms];
    // Stays null without a bank argument, and bank is then not used. Otherwise it points into
    // bank, which has to live through the rendering.
    const FmPatch* use = nullptr;
    if (argc == 4) {
        std::vector<unsigned char> ibk = read_file(argv[3], &ok);
        // ok is tested first, so the parser does not see the data of a file that could not be
        // opened.
        if (!ok || !fm_parse_ibk(ibk.data(), ibk.size(), bank)) {
            std::fprintf(stderr, "render-midi: %s is not an IBK bank\n", argv[3]);
            return 1;
        }
        use = bank;
    }
    // The rate given here must be the one passed to wav_write_mono16, or pitch and speed would be
    // wrong on playback.
    std::vector<float> samples =
        fm_render_song(song, use, kDeviceRate_hz, 2000, opl2_core_from_env());
    if (!wav_write_mono16(argv[2], samples, kDeviceRate_hz)) {
        std::fprintf(stderr, "render-midi: cannot write %s\n", argv[2]);
        return 1;
    }
    // With one channel the sample count divided by the rate is the length in seconds.
    std::printf("%s: %d tracks, %zu events, %.1f s\n", argv[1], song.tracks, song.events.size(),
                static_cast<double>(samples.size()) / kDeviceRate_hz);
    return 0;
}
