// Small fixtures for the audio tests: voice files and libraries built byte by byte, a test
// machine with the sound kit started, and measurements of rendered output.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kit/audio/audio.h"
#include "platform/machine.h"
#include "platform/soundkit.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
inline void put24(Bytes& b, unsigned v) {
    put16(b, v & 0xFFFF);
    b.push_back(static_cast<unsigned char>((v >> 16) & 0xFF));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A Creative Voice File: the header, then blocks appended by the calls below.
struct Voc {
    Bytes b;
    Voc() {
        const char sig[] = "Creative Voice File\x1A";
        b.assign(sig, sig + 20);
        put16(b, 26);
        put16(b, 0x010A);
        put16(b, (~0x010Au + 0x1234u) & 0xFFFF);
    }
    Voc& block(int type, const Bytes& body) {
        b.push_back(static_cast<unsigned char>(type));
        put24(b, static_cast<unsigned>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return *this;
    }
    // Block 1: 8-bit unsigned samples at time constant tc (pack 0 unless given).
    Voc& sound(int tc, const Bytes& samples, int pack = 0) {
        Bytes body{static_cast<unsigned char>(tc), static_cast<unsigned char>(pack)};
        body.insert(body.end(), samples.begin(), samples.end());
        return block(1, body);
    }
    Voc& end() {
        b.push_back(0);
        return *this;
    }
};

// n samples of an 8-bit unsigned sine of frequency hz at rate rate_hz, amplitude 100 of 128.
inline Bytes sine8(int n, double hz, double rate_hz) {
    Bytes s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<unsigned char>(
            128 + std::lround(100 * std::sin(2 * 3.14159265358979 * hz * i / rate_hz))));
    }
    return s;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A library of one index block listing the members in order, followed by their bytes.
struct Member {
    std::string name;  // stored upper-cased
    Bytes data;
    int type = 2;
};
inline Bytes make_library(const std::vector<Member>& members) {
    Bytes out(792, 0);
    std::uint32_t at = 792;
    for (std::size_t i = 0; i < members.size(); ++i) {
        unsigned char* slot = out.data() + i * 24;
        for (std::size_t c = 0; c < members[i].name.size() && c < 12; ++c) {
            slot[c] = static_cast<unsigned char>(std::toupper(members[i].name[c]));
        }
        Bytes fields;
        put32(fields, at);
        put32(fields, static_cast<std::uint32_t>(members[i].data.size()));
        fields.push_back(static_cast<unsigned char>(members[i].type));
        std::copy(fields.begin(), fields.end(), slot + 12);
        at += static_cast<std::uint32_t>(members[i].data.size());
    }
    out[members.size() * 24] = 0xFF;  // terminator, no further block
    for (const Member& m : members) out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

// A test machine with the sound kit started, in a fresh temporary directory.
class AudioTest : public ::testing::Test {
protected:
    void start(TmOptions options = {}) {
        tm_start(options);
        StartWorx();
    }
    void SetUp() override {
        char pattern[] = "/tmp/marvilon-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        CloseWorx();
        tm_stop();
        ta_capture(false);
        ta_clear_captured();
        ta_clear_speaker_log();
        if (chdir(home_.c_str()) != 0) return;
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
    std::string dir_;
    std::string home_;
};

// Frequency of a periodic signal from its rising zero crossings (interpolated).
inline double measured_hz(const std::vector<float>& s, std::size_t from, std::size_t to,
                          int rate_hz) {
    double first = -1, last = -1;
    int periods = -1;
    for (std::size_t i = from + 1; i < to && i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double t = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0) first = t;
            last = t;
            ++periods;
        }
    }
    if (periods <= 0) return 0;
    return periods * rate_hz / (last - first);
}

inline float peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
    float p = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) p = std::fmax(p, std::fabs(s[i]));
    return p;
}

// Ticks between two sample frames at the device rate, rounded.
// The real machine's pumps for us microseconds, as the board's waits pump them.
inline void pump_for(std::int64_t us) {
    const std::int64_t end = machine_now_us() + us;
    while (machine_now_us() < end) machine_pump(10);
}

inline double frames_to_ticks(std::int64_t frames) {
    return static_cast<double>(frames) * 1193180.0 / 65536.0 / audio_rate_hz();
}
