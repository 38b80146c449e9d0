// The song compiler: scores to pairs of words, its refusals, and the five demo songs.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "helpers.h"

namespace {

using Words = std::vector<int>;

// Runs songc on the score; the words it wrote, or the exit status when it failed.
struct Compiled {
    int status = -1;
    Words words;
};

Compiled songc_file(const std::string& score_path) {
    Compiled c;
    std::string out = score_path + ".sng";
    std::string cmd = std::string(SONGC) + " '" + score_path + "' '" + out + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    c.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto w = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        c.words.push_back(w);
    }
    std::remove(out.c_str());
    return c;
}

Compiled songc(const std::string& score) {
    std::string path = "/tmp/marvilon-songc-" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << score;
    Compiled c = songc_file(path);
    std::remove(path.c_str());
    return c;
}

TEST(Songc, CompilesNotesLengthsDetachedNotesAndRests) {
    struct Case {
        const char* score;
        Words words;
    } cases[] = {
        {"A4", {440, 2}},
        {"tempo 3 C4 C#4 Db4 A0 .B7", {262, 3, 277, 3, 277, 3, 28, 3, 3000 + 3951, 3}},
        {"tempo 4 A4:2 A4:0.5 A4:0.1 .A4 r:3", {440, 8, 440, 2, 440, 1, 3440, 4, 3000, 12}},
        {"# a comment\nE5 # and another, with F#4 in it\n", {659, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        Compiled got = songc(c.score);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.words, c.words);
    }
}

TEST(Songc, RefusesBadScores) {
    std::string hundred_one;
    for (int i = 0; i < 101; ++i) hundred_one += "C4 ";
    const char* bad[] = {"B7" /* 3951 Hz: too high for a plain tone */,
                         "H4",
                         "C9",
                         "C",
                         "A4:0",
                         "A4:x",
                         "tempo 0 A4",
                         "tempo",
                         "r#",
                         "",
                         "..A4"};
    for (const char* score : bad) {
        SCOPED_TRACE(score);
        EXPECT_NE(songc(score).status, 0);
    }
    EXPECT_NE(songc(hundred_one).status, 0);
    EXPECT_EQ(songc(hundred_one.substr(3)).status, 0);
    // A score that is not there, and a song that cannot be written whole (a full disk).
    EXPECT_EQ(songc_file("/nonexistent/score.txt").status, 1);
    const std::string path = "/tmp/marvilon-songc-" + std::to_string(getpid()) + "-full.txt";
    std::ofstream(path) << "C4 D4";
    const int rc =
        std::system((std::string(SONGC) + " '" + path + "' /dev/full 2>/dev/null").c_str());
    std::remove(path.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    // A score whose read fails (here a folder, which opens and then cannot be read) says so;
    // it is no score without notes, and the part read before a failure is no whole song.
    const std::string said = path + ".said";
    const int unread =
        std::system((std::string(SONGC) + " /tmp '" + path + ".sng' 2>'" + said + "'").c_str());
    std::ifstream said_in(said);
    const std::string err((std::istreambuf_iterator<char>(said_in)),
                          std::istreambuf_iterator<char>());
    std::remove(said.c_str());
    EXPECT_TRUE(WIFEXITED(unread) && WEXITSTATUS(unread) == 1) << unread;
    EXPECT_NE(err.find("songc: cannot read /tmp: "), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(path + ".sng").good());
}

TEST(Songc, DemoSongsFitTheBufferAndLastFiveToFifteenSeconds) {
    for (int n = 1; n <= 5; ++n) {
        std::string score =
            std::string(SOURCE_DIR) + "/assets/songs/music" + std::to_string(n) + ".txt";
        SCOPED_TRACE(score);
        Compiled c = songc_file(score);
        ASSERT_EQ(c.status, 0);
        EXPECT_LE(c.words.size(), 200u);
        double ticks = 0;
        for (std::size_t i = 1; i < c.words.size(); i += 2) ticks += c.words[i];
        EXPECT_GE(ticks / 18.2065, 5.0);
        EXPECT_LE(ticks / 18.2065, 15.0);
    }
}

}  // namespace
