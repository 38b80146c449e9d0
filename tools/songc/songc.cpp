// songc SCORE.txt OUT.sng: compiles a speaker-song score into a song member, pairs of 16-bit
// little-endian words (frequency code, duration in clock ticks).
//
// The score is a list of words separated by blanks or line ends; a word starting with '#'
// starts a comment to the end of the line:
//   tempo N     clock ticks per length unit from here on (1-1000; 2 at the start)
//   C4 F#3 Bb5  a note: letter A-G, optional '#' or 'b', octave 0-8 (A4 = 440 Hz), held for
//               its whole length
//   .C4         a detached note: sounds four fifths of its length, then rests
//   r           a rest
//   X:L         any note or rest with length L units (default 1; decimals like 1.5 allowed)
// A song holds at most 100 notes and rests; a plain note must be below 3000 Hz.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/cli.h"

namespace {

constexpr int max_pairs = 100;

bool fail(const char* score, int line, const std::string& what) {
    std::fprintf(stderr, "songc: %s:%d: %s\n", score, line, what.c_str());
    return false;
}

// Frequency of a note name such as "C4", "F#3" or "Bb5"; 0 when it is not one.
int note_hz(const std::string& name) {
    static const int semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') return 0;
    int n = semitone[name[0] - 'A'];
    std::size_t i = 1;
    if (name[i] == '#') {
        ++n;
        ++i;
    } else if (name[i] == 'b') {
        --n;
        ++i;
    }
    if (i + 1 != name.size() || name[i] < '0' || name[i] > '8') return 0;
    int midi = (name[i] - '0' + 1) * 12 + n;
    return static_cast<int>(std::lround(440.0 * std::pow(2.0, (midi - 69) / 12.0)));
}

bool compile(const char* score, const std::string& text, std::vector<std::int16_t>* words) {
    int tempo = 2;
    int line = 1;
    bool want_tempo = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        if (ch == '\n') ++line;
        if (ch == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(ch))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        std::string word = text.substr(i, end - i);
        i = end;
        if (want_tempo) {
            char* stop = nullptr;
            long t = std::strtol(word.c_str(), &stop, 10);
            if (*stop != 0 || t < 1 || t > 1000) return fail(score, line, "bad tempo " + word);
            tempo = static_cast<int>(t);
            want_tempo = false;
            continue;
        }
        if (word == "tempo") {
            want_tempo = true;
            continue;
        }
        double length = 1;
        std::size_t colon = word.find(':');
        if (colon != std::string::npos) {
            char* stop = nullptr;
            length = std::strtod(word.c_str() + colon + 1, &stop);
            if (*stop != 0 || !(length > 0) || length > 1000) {
                return fail(score, line, "bad length in " + word);
            }
            word.resize(colon);
        }
        long ticks = std::lround(length * tempo);
        if (ticks < 1) ticks = 1;
        if (ticks > 32767) return fail(score, line, "note too long");
        bool detached = !word.empty() && word[0] == '.';
        if (detached) word.erase(0, 1);
        int code = 0;
        if (word == "r" && !detached) {
            code = 3000;
        } else {
            int hz = note_hz(word);
            if (hz == 0) return fail(score, line, "not a note: " + word);
            if (!detached && hz >= 3000) return fail(score, line, word + " is 3000 Hz or more");
            code = detached ? 3000 + hz : hz;
        }
        if (words->size() / 2 >= max_pairs) return fail(score, line, "more than 100 notes");
        words->push_back(static_cast<std::int16_t>(code));
        words->push_back(static_cast<std::int16_t>(ticks));
    }
    if (want_tempo) return fail(score, line, "tempo without a value");
    if (words->empty()) return fail(score, line, "no notes");
    return true;
}

}  // namespace

const ToolCli cli = {"songc",
                     "usage: songc SCORE.txt OUT.sng\n"
                     "  compiles a speaker-song score into a song member of the library:\n"
                     "  'tempo N', notes C4 F#3 Bb5, detached notes .C4, rests r, lengths X:L\n"};

int main(int argc, char** argv) {
    file_keep_standard_streams();
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc != 3) return tool_usage_error(cli, "needs a score and an output file");
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "songc: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    // A read that failed is no end of the score: what came before it is not the whole song.
    if (std::ferror(in)) {
        std::fprintf(stderr, "songc: cannot read %s: %s\n", argv[1], std::strerror(errno));
        std::fclose(in);
        return 1;
    }
    std::fclose(in);

    std::vector<std::int16_t> words;
    if (!compile(argv[1], text, &words)) return 1;

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "songc: cannot write %s\n", argv[2]);
        return 1;
    }
    for (std::int16_t w : words) {
        auto u = static_cast<std::uint16_t>(w);
        unsigned char b[2] = {static_cast<unsigned char>(u & 0xFF),
                              static_cast<unsigned char>(u >> 8)};
        std::fwrite(b, 1, 2, out);
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "songc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
