// mkmidi: writes a format-1 Standard MIDI File from a score in our text notation.
//
//   title TEXT...              name of the piece (conductor track)
//   division N                 ticks per quarter note (default 480)
//   meter N                    quarter notes per bar; bar lines '|' are then checked
//   tempo N                    quarter notes per minute (at the top: the opening tempo;
//                              inside a track: a change at that point)
//   define NAME ... end        a passage, used by writing NAME (NAME*3: three times)
//   track NAME ... end         one track; inside it:
//     channel N (1-16)  program N (0-127)  volume N  pan N  velocity N  gate N (percent)
//     NOTE/LEN                 C4/4 F#5/8. Bb3/2 (C4 is middle C); r/4 a rest;
//                              chords G3+B3+D4/2.; drum names kick snare hat ohat ...
//     TOKEN*N                  the token N times
//   '#' at the start of a word begins a comment.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace {

// Compiles a text score into a MIDI file. main splits the score into words that carry their line
// for messages, then walks them once: settings go into Score, passages are stored as word lists,
// and play turns each track into events at absolute ticks. A track is played as soon as its end is
// read, so the division, meter and passages it needs must stand above it. Tempo changes inside
// tracks collect in the shared conductor track, which is therefore completed after the others
// although it comes first in the file. write_track sorts the events and makes the times relative.
struct Token {
    std::string text;
    int line = 0;
};

struct Event {
    long tick = 0;
    int order = 0;  // at equal ticks: meta first, then note offs, then the rest
    // The complete message with its status byte; write_track adds the delta time and may drop the
    // status.
    std::vector<unsigned char> bytes;
};

struct Track {
    std::string name;
    std::vector<Event> events;
};

[[noreturn]] void fail(int line, const std::string& why) {
    std::fprintf(stderr, "mkmidi: line %d: %s\n", line, why.c_str());
    std::exit(1);
}

const std::map<std::string, int> drums = {
    {"kick2", 35},  {"kick", 36}, {"side", 37}, {"snare", 38},   {"clap", 39},
    {"snare2", 40}, {"tom1", 41}, {"hat", 42},  {"tom2", 43},    {"pedal", 44},
    {"tom3", 45},   {"ohat", 46}, {"tom4", 47}, {"tom5", 48},    {"crash", 49},
    {"tom6", 50},   {"ride", 51}, {"tamb", 54}, {"cowbell", 56}, {"crash2", 57},
};

// Gives the MIDI key of a drum name or a note. C4 is (4 + 1) * 12 + 0 = 60, and Bb3 is (3 + 1) *
// 12 + 11 - 1 = 58. Drum names are looked up first and take no octave.
int pitch_of(const std::string& s, int line) {
    auto d = drums.find(s);
    if (d != drums.end()) return d->second;
    // Indexed by letter from A, while octaves begin at C; hence A and B have the highest steps.
    static const int steps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (s.empty() || s[0] < 'A' || s[0] > 'G') fail(line, "bad note '" + s + "'");
    int p = steps[s[0] - 'A'];
    std::size_t i = 1;
    while (i < s.size() && (s[i] == '#' || s[i] == 'b')) p += s[i++] == '#' ? 1 : -1;
    char* end = nullptr;
    long octave = std::strtol(s.c_str() + i, &end, 10);
    // strtol accepts an empty string with *end at 0, so a missing octave, as in "F#", needs the
    // test of i.
    if (i >= s.size() || *end != 0) fail(line, "bad octave in '" + s + "'");
    // Negative octaves work too: C-1 is key 0, and G9 is the top key, 127.
    int note = static_cast<int>((octave + 1) * 12 + p);
    if (note < 0 || note > 127) fail(line, "note out of range '" + s + "'");
    return note;
}

// Reads the word after *i and leaves *i on it, so the caller's loop steps past both. Both bounds
// are allowed.
int number(const std::vector<Token>& t, std::size_t* i, int lo, int hi) {
    if (*i + 1 >= t.size()) fail(t[*i].line, "number expected after " + t[*i].text);
    ++*i;
    char* end = nullptr;
    long v = std::strtol(t[*i].text.c_str(), &end, 10);
    if (*end != 0 || v < lo || v > hi) fail(t[*i].line, "bad number '" + t[*i].text + "'");
    return static_cast<int>(v);
}

// MIDI's variable-length number: seven bits a byte, highest group first, with the top bit set on
// all but the last byte. 480 is 3 * 128 + 96 and becomes 83 60 in hex; 0 still gives one byte.
std::vector<unsigned char> vlq(unsigned long v) {
    std::vector<unsigned char> out;
    out.push_back(v & 0x7F);
    while (v >>= 7) out.insert(out.begin(), static_cast<unsigned char>(0x80 | (v & 0x7F)));
    return out;
}

// Appends the low bytes of v, highest first, as MIDI chunks need: 480 in 2 bytes is 01 E0 in hex.
void be(std::vector<unsigned char>& out, unsigned long v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Builds a meta event: FF, type, length, data. Order 0 puts it ahead of notes at the same tick.
Event meta(long tick, int type, const std::vector<unsigned char>& data) {
    Event e{tick, 0, {0xFF, static_cast<unsigned char>(type)}};
    auto len = vlq(data.size());
    e.bytes.insert(e.bytes.end(), len.begin(), len.end());
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    return e;
}

Event tempo_event(long tick, int bpm) {
    // MIDI stores tempo as microseconds per quarter note in three bytes: 120 gives 500000, or 07
    // A1 20 in hex. The lower limit of 10 that the score is held to gives 6000000, which still
    // fits.
    unsigned long us = 60000000ul / static_cast<unsigned long>(bpm);
    return meta(tick, 0x51,
                {static_cast<unsigned char>(us >> 16), static_cast<unsigned char>(us >> 8),
                 static_cast<unsigned char>(us)});
}

// Writes the track chunk with running status, as sequencers do.
void write_track(std::vector<unsigned char>& out, Track& t, long end_tick) {
    // Stability matters: a program change and the note after it share tick and order, and must
    // keep the order of the score. Note offs go before note ons, or with gate 100 the end of one
    // note would silence its repetition.
    std::stable_sort(t.events.begin(), t.events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<unsigned char> body;
    long now = 0;
    // Zero matches no status byte, so the first channel event is written in full.
    unsigned char running = 0;
    for (const Event& e : t.events) {
        auto d = vlq(static_cast<unsigned long>(e.tick - now));
        body.insert(body.end(), d.begin(), d.end());
        now = e.tick;
        std::size_t from = 0;
        if (e.bytes[0] < 0xF0) {
            // A status equal to the previous one is left out. In a played track the one meta event
            // is its name, which sorts first, so no run of channel events is interrupted.
            if (e.bytes[0] == running) from = 1;
            running = e.bytes[0];
        }
        body.insert(body.end(), e.bytes.begin() + static_cast<long>(from), e.bytes.end());
    }
    // Pads the track to the end of the longest one. It also keeps a closing rest, which produces
    // no event of its own.
    auto d = vlq(static_cast<unsigned long>(std::max(0L, end_tick - now)));
    body.insert(body.end(), d.begin(), d.end());
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The chunk length precedes the data, which is why the body is built apart.
    be(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
}

struct Score {
    int division = 480;
    // Zero means no meter was given: bar lines are not checked and no time signature is written.
    int meter = 0;
    int tempo = 120;
    std::string title;
    std::map<std::string, std::vector<Token>> defines;
    Track conductor;
    std::vector<Track> tracks;
};

// The running state of one track. Passages share it by reference, so a channel, velocity or gate
// set inside a passage still holds after it.
struct Voice {
    // Counted from 0, as in the status byte; the score counts from 1.
    int channel = 0;
    int velocity = 90;
    int gate = 92;
    long tick = 0;
};

// Turns words into events at v.tick and advances it. Passages are played by calling play again on
// their words with the same track and voice.
void play(Score& s, Track& t, Voice& v, const std::vector<Token>& body, int depth) {
    // Stops a passage that names itself, directly or through others, from recursing without end.
    if (depth > 16) fail(body.empty() ? 0 : body[0].line, "passages nested too deep");
    for (std::size_t i = 0; i < body.size(); ++i) {
        std::string text = body[i].text;
        int line = body[i].line;
        auto ch = [&](int status) { return static_cast<unsigned char>(status | v.channel); };
        if (text == "|") {
            long bar = static_cast<long>(s.meter) * s.division;
            // The meter is tested first because bar is 0 without one. At 4 quarters and division
            // 480 a bar line must fall on a multiple of 1920.
            if (s.meter && v.tick % bar != 0) fail(line, "bar line in the middle of a bar");
            continue;
        }
        if (text == "channel") {
            v.channel = number(body, &i, 1, 16) - 1;
            continue;
        }
        if (text == "velocity") {
            v.velocity = number(body, &i, 1, 127);
            continue;
        }
        if (text == "gate") {
            v.gate = number(body, &i, 10, 100);
            continue;
        }
        if (text == "program") {
            t.events.push_back(
                {v.tick, 2, {ch(0xC0), static_cast<unsigned char>(number(body, &i, 0, 127))}});
            continue;
        }
        if (text == "volume" || text == "pan") {
            unsigned char cc = text == "volume" ? 7 : 10;
            t.events.push_back(
                {v.tick, 2, {ch(0xB0), cc, static_cast<unsigned char>(number(body, &i, 0, 127))}});
            continue;
        }
        if (text == "tempo") {
            // Goes to the conductor, so the change applies to all tracks at this tick.
            s.conductor.events.push_back(tempo_event(v.tick, number(body, &i, 10, 400)));
            continue;
        }
        int times = 1;
        std::size_t star = text.find('*');
        if (star != std::string::npos) {
            // atoi gives 0 for a missing or unreadable count, which the range test refuses.
            times = std::atoi(text.c_str() + star + 1);
            if (times < 1 || times > 256) fail(line, "bad repeat in '" + text + "'");
            text = text.substr(0, star);
        }
        // Passages are looked up after the keywords and before notes, so one named like a keyword
        // cannot be called, and one named like a note replaces it.
        auto def = s.defines.find(text);
        if (def != s.defines.end()) {
            for (int k = 0; k < times; ++k) play(s, t, v, def->second, depth + 1);
            continue;
        }
        std::size_t slash = text.find('/');
        if (slash == std::string::npos) fail(line, "unknown word '" + text + "'");
        std::string len = text.substr(slash + 1);
        bool dotted = !len.empty() && len.back() == '.';
        if (dotted) len.pop_back();
        int n = std::atoi(len.c_str());
        // Unreadable lengths give 0 and are refused here, before n divides.
        if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16 && n != 32)
            fail(line, "bad length '" + text + "'");
        // With division 480, C4/8 lasts 4 * 480 / 8 = 240 ticks, and dotted 240 + 120 = 360.
        long ticks = 4L * s.division / n;
        if (dotted) ticks += ticks / 2;
        std::vector<int> notes;
        std::string pitches = text.substr(0, slash);
        // A rest leaves notes empty, so the loop below just moves the time on.
        if (pitches != "r") {
            std::stringstream parts(pitches);
            std::string p;
            while (std::getline(parts, p, '+')) notes.push_back(pitch_of(p, line));
        }
        for (int k = 0; k < times; ++k) {
            // The gate shortens the sound but not the step: a quarter of 480 ticks at gate 92
            // sounds for 441, and the next note still starts at 480. The sound lasts at least one
            // tick.
            long off = v.tick + std::max(1L, ticks * v.gate / 100);
            for (int note : notes) {
                auto key = static_cast<unsigned char>(note);
                t.events.push_back(
                    {v.tick, 2, {ch(0x90), key, static_cast<unsigned char>(v.velocity)}});
                // Note off as note on with velocity 0, so running status carries on.
                t.events.push_back({off, 1, {ch(0x90), key, 0}});
            }
            v.tick += ticks;
        }
    }
}

}  // namespace

const ToolCli cli = {"mkmidi",
                     "usage: mkmidi SCORE.txt OUT.mid\n"
                     "  writes a Standard MIDI File of format 1 from a text score\n"};

int main(int argc, char** argv) {
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc != 3) return tool_usage_error(cli, "needs a score and an output file");
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mkmidi: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<Token> tokens;
    std::string line;
    for (int number_of_line = 1; std::getline(in, line); ++number_of_line) {
        // '#' opens a comment only at the start of a word: F#5 is a note.
        for (std::size_t k = 0; k < line.size(); ++k)
            if (line[k] == '#' &&
                (k == 0 || std::isspace(static_cast<unsigned char>(line[k - 1])))) {
                line.resize(k);
                break;
            }
        std::istringstream words(line);
        std::string w;
        bool first = true;
        while (words >> w) {
            // Only the first word of a line can open a title. The rest of the line becomes one
            // word, spaces included, and may be empty, so that "title" is always followed by its
            // text.
            if (first && w == "title") {
                std::string rest;
                std::getline(words, rest);
                tokens.push_back({"title", number_of_line});
                tokens.push_back({rest.substr(rest.find_first_not_of(' ') == std::string::npos
                                                  ? 0
                                                  : rest.find_first_not_of(' ')),
                                  number_of_line});
                break;
            }
            first = false;
            tokens.push_back({w, number_of_line});
        }
    }

    Score s;
    long end_tick = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.text == "title" && i + 1 < tokens.size()) {
            s.title = tokens[++i].text;
        } else if (t.text == "division") {
            s.division = number(tokens, &i, 24, 960);
        } else if (t.text == "meter") {
            s.meter = number(tokens, &i, 1, 16);
        } else if (t.text == "tempo") {
            s.tempo = number(tokens, &i, 10, 400);
        } else if (t.text == "define" || t.text == "track") {
            if (i + 1 >= tokens.size()) fail(t.line, "name expected");
            std::string name = tokens[++i].text;
            std::vector<Token> body;
            while (++i < tokens.size() && tokens[i].text != "end") body.push_back(tokens[i]);
            if (i >= tokens.size()) fail(t.line, "'" + name + "' has no end");
            if (t.text == "define") {
                // A later definition of the same name replaces the earlier one for the tracks
                // below it.
                s.defines[name] = body;
            } else {
                Track track;
                track.name = name;
                track.events.push_back(
                    meta(0, 0x03, std::vector<unsigned char>(name.begin(), name.end())));
                // Each track starts at tick 0 with the default voice; nothing carries over from
                // the track before.
                Voice v;
                play(s, track, v, body, 0);
                end_tick = std::max(end_tick, v.tick);
                s.tracks.push_back(std::move(track));
            }
        } else {
            fail(t.line, "unknown word '" + t.text + "' outside a track");
        }
    }
    if (s.tracks.empty()) fail(0, "no tracks");

    std::vector<unsigned char> out = {'M', 'T', 'h', 'd'};
    be(out, 6, 4);
    be(out, 1, 2);
    // The extra track is the conductor.
    be(out, s.tracks.size() + 1, 2);
    be(out, static_cast<unsigned long>(s.division), 2);
    Track& c = s.conductor;
    c.events.push_back(meta(0, 0x03, std::vector<unsigned char>(s.title.begin(), s.title.end())));
    // The lower number of the signature is a power of two, so 2 means quarter notes: meter 3 is
    // written as 3/4. Then follow 24 clocks per click and 8 thirty-seconds per quarter.
    if (s.meter) c.events.push_back(meta(0, 0x58, {static_cast<unsigned char>(s.meter), 2, 24, 8}));
    c.events.push_back(tempo_event(0, s.tempo));
    write_track(out, c, end_tick);
    for (Track& t : s.tracks) write_track(out, t, end_tick);
    // Checked before the output is opened, so a score that is too long leaves an existing file
    // alone.
    if (out.size() > 64000) {
        std::fprintf(stderr, "mkmidi: %zu bytes, more than the board plays (64000)\n", out.size());
        return 1;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "mkmidi: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
