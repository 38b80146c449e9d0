// The key queue, the terminal byte decoder, and key reads against the test machine's script.
#include "platform/kit/keyboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/kit/machine_internal.h"
#include "platform/test/testmachine.h"

namespace {

// Feeds bytes to a fresh decoder; a trailing lone Escape is flushed as on the timeout.
std::vector<std::pair<int, int>> decode(const std::string& bytes, bool flush = true) {
    TermDecoder decoder;
    std::vector<std::pair<int, int>> keys;
    Key out[2];
    for (unsigned char b : bytes) {
        const int n = term_decode_byte(&decoder, b, out);
        for (int i = 0; i < n; ++i) keys.emplace_back(out[i].ascii, out[i].scan);
    }
    if (flush) {
        const int n = term_decode_flush(&decoder, out);
        for (int i = 0; i < n; ++i) keys.emplace_back(out[i].ascii, out[i].scan);
    }
    return keys;
}

using Keys = std::vector<std::pair<int, int>>;

struct DecodeCase {
    const char* name;
    std::string bytes;
    Keys keys;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class TerminalDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TerminalDecoder, GivesTheDosKeys) {
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalDecoder,
    ::testing::Values(
        DecodeCase{"printable", "aZ ~", {{'a', 0}, {'Z', 0}, {' ', 0}, {'~', 0}}},
        DecodeCase{"cr and lf are enter", "\r\n\n", {{13, 0}, {13, 0}}},
        DecodeCase{"lone lf", "\n", {{13, 0}}},
        DecodeCase{"del and bs are backspace", std::string("\x7f\x08"), {{8, 0}, {8, 0}}},
        DecodeCase{"tab", "\t", {{9, 0}}}, DecodeCase{"ctrl-c is a key", "\x03", {{3, 0}}},
        DecodeCase{"escape alone", "\x1b", {{27, 0}}},
        DecodeCase{"alt with a key is that key", "\x1bq\x1b \x1b" "7", {{'q', 0}, {' ', 0}, {'7', 0}}},
        DecodeCase{"escape then a control key", "\x1b\r\x1b\x7f", {{27, 0}, {13, 0}, {27, 0}, {8, 0}}},
        DecodeCase{"two escapes", "\x1b\x1b", {{27, 0}, {27, 0}}},
        DecodeCase{"arrows csi", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 72}, {0, 80}, {0, 77}, {0, 75}}},
        DecodeCase{"arrows ss3", "\x1bOA\x1bOD", {{0, 72}, {0, 75}}},
        DecodeCase{"ctrl-left is left", "\x1b[1;5D", {{0, 75}}},
        DecodeCase{"home end",
                   "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                   {{0, 71}, {0, 79}, {0, 71}, {0, 71}, {0, 79}, {0, 71}, {0, 79}}},
        DecodeCase{"ins del pgup pgdn",
                   "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
                   {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
        DecodeCase{"f1-f4 ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{0, 59}, {0, 60}, {0, 61}, {0, 62}}},
        DecodeCase{"f1-f5 tilde",
                   "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
                   {{0, 59}, {0, 60}, {0, 61}, {0, 62}, {0, 63}}},
        DecodeCase{"f6-f10",
                   "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                   {{0, 64}, {0, 65}, {0, 66}, {0, 67}, {0, 68}}},
        DecodeCase{"f11 f12 shift-tab as in the window",
                   "\x1b[23~\x1b[24~\x1b[Z",
                   {{0, 133}, {0, 134}, {0, 15}}},
        DecodeCase{"linux console f1", "\x1b[[A\x1b[[E", {{0, 59}, {0, 63}}},
        DecodeCase{
            "unknown sequences swallowed", "\x1b[200~x\x1b[99Zy\x1bOz", {{'x', 0}, {'y', 0}}},
        DecodeCase{"tilde keys past f12 are none", "\x1b[25~\x1b[26~x", {{'x', 0}}},
        DecodeCase{
            "overlong sequence swallowed whole", "\x1b[" + std::string(40, '1') + "~k", {{'k', 0}}},
        // Sixteen bytes are held: a sequence whose final byte is the 16th, or would be the 17th.
        DecodeCase{"sequence that fills what is held", "\x1b[" + std::string(13, '1') + "~k",
                   {{'k', 0}}},
        DecodeCase{"sequence one past what is held", "\x1b[" + std::string(14, '1') + "~k",
                   {{'k', 0}}},
        DecodeCase{"sequence cut by a control byte", "\x1b[1\r", {{13, 0}}},
        DecodeCase{"ss3 cut by a control byte", "\x1bO\x7f", {{8, 0}}},
        DecodeCase{"unfinished csi at the timeout is alt with the bracket", "\x1b[", {{'[', 0}}},
        DecodeCase{"unfinished ss3 at the timeout is alt with the o", "\x1bO", {{'O', 0}}},
        DecodeCase{"high bytes pass", "\xe9", {{0xe9, 0}}},
        // A key that types a character beyond ASCII sends it in UTF-8: one key, with the code
        // the DOS keyboard gave it (code page 437), or none where the code page has none.
        DecodeCase{"a utf-8 character is one key in code page 437",
                   "\xc3\xa9\xc3\xbc\xc3\x9f\xc2\xa3",
                   {{130, 0}, {129, 0}, {225, 0}, {156, 0}}},
        DecodeCase{"a character the code page lacks is no key", "\xe2\x82\xacx", {{'x', 0}}},
        DecodeCase{"a broken utf-8 character keeps its bytes",
                   "\xe9x\xc3\x1b[D",
                   {{0xe9, 0}, {'x', 0}, {0xc3, 0}, {0, 75}}}));

// A host in a single-byte character set (a Latin-1 locale): its bytes from 128 up are the
// characters of that set, in the terminal's keys and in the command line's text alike, and a
// character the code page lacks gives nothing ("¤", 0xA4). A UTF-8 character whole is read as
// UTF-8 all the same: the terminal may speak UTF-8 under that locale (ssh from a UTF-8 desktop),
// and a unit file's --message is UTF-8; a piece of one is the set's own byte again. In a set of
// several bytes a character (EUC) no byte is read as UTF-8. Back in UTF-8, 0xFC is a byte of its
// own again.
TEST(TerminalDecoder, HostInASingleByteCharacterSet) {
    std::uint32_t latin1[128];
    for (int b = 0; b < 128; ++b) latin1[b] = b < 32 ? 0 : 128 + b;  // 0x80-0x9F: controls
    host_charset_set(latin1, true);
    const Keys keys = decode("\xfc\xe9\xa4x\x85");
    // ü and € (none) in UTF-8, then a cut-short "\xc3" (Latin-1 "Ã", none) and a lone é at the end.
    const Keys utf8_keys = decode("\xc3\xbc\xe2\x82\xac\xc3x\xe9");
    char text[16];
    con_text_of_host(
        "Zur\xfc"
        "ck \xa4\xe9",
        text, sizeof text);
    char unit_text[16];
    con_text_of_host(
        "Zur\xc3\xbc"
        "ck \xc3\xe9",
        unit_text, sizeof unit_text);
    const std::uint32_t pieces[128] = {};
    host_charset_set(pieces, false);
    const Keys euc_keys = decode("\xc3\xbcx");
    host_charset_set(nullptr, false);
    EXPECT_EQ(keys, (Keys{{129, 0}, {130, 0}, {'x', 0}}));
    EXPECT_EQ(utf8_keys, (Keys{{129, 0}, {'x', 0}, {130, 0}}));
    EXPECT_STREQ(text,
                 "Zur\x81"
                 "ck \x82");
    EXPECT_STREQ(unit_text,
                 "Zur\x81"
                 "ck \x82");
    EXPECT_EQ(euc_keys, (Keys{{'x', 0}}));
    EXPECT_EQ(decode("\xfc"), (Keys{{252, 0}}));
}

TEST(TerminalDecoder, HoldsAnEscapeUntilItIsKnownToBeAlone) {
    TermDecoder decoder;
    Key out[2];
    EXPECT_EQ(term_decode_byte(&decoder, 27, out), 0);
    EXPECT_TRUE(term_decode_pending(&decoder));
    EXPECT_EQ(term_decode_byte(&decoder, '[', out), 0);
    EXPECT_EQ(term_decode_byte(&decoder, 'C', out), 1);
    EXPECT_EQ(out[0].scan, 77);
    EXPECT_FALSE(term_decode_pending(&decoder));
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override { tm_start(); }
    void TearDown() override { tm_stop(); }
};

TEST_F(Keyboard, QueueIsBoundedLikeTheBios) {
    for (int i = 0; i < 100; ++i) kbd_push(Key{static_cast<unsigned char>('a' + i % 26), 0});
    int n = 0;
    Key key;
    while (kbd_pop(&key)) ++n;
    EXPECT_EQ(n, 64);
}

TEST_F(Keyboard, ScriptedKeysWaitForTheirTick) {
    const std::int32_t start = tm_ticks();
    tm_key('a', 0, start + 10);
    tm_key('b');  // after 'a' in script order, so also not before tick start + 10
    EXPECT_EQ(con_kbhit(), 0);
    EXPECT_EQ(tm_keys_left(), 2);
    // A blocking read with only future keys jumps the clock to the next due key.
    EXPECT_EQ(con_getch(), 'a');
    EXPECT_EQ(tm_ticks(), start + 10);
    EXPECT_EQ(tm_keys_left(), 1);  // 'b' is typed but not read yet
    EXPECT_EQ(con_kbhit(), 1);
    EXPECT_EQ(con_getch(), 'b');
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
}

TEST_F(Keyboard, KeyTestIdlesOneMillisecondWhenNothingIsDue) {
    tm_key('x', 0, tm_ticks() + 1);  // a tick is about 55 ms
    int polls = 0;
    while (!con_kbhit()) ++polls;
    EXPECT_GE(polls, 40);
    EXPECT_LE(polls, 60);
    EXPECT_EQ(con_getch(), 'x');
}

TEST_F(Keyboard, ExtendedKeysComeAsZeroThenScan) {
    tm_key(0, 75);
    tm_key(0, 77);
    EXPECT_EQ(con_getch(), 0);
    EXPECT_EQ(con_kbhit(), 1);  // the scan code half is still to be read
    EXPECT_EQ(con_getch(), 75);
    unsigned char key = 1, aux = 0;
    fg_getkey(&key, &aux);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(aux, 77);
    tm_key('q');
    fg_getkey(&key, &aux);
    EXPECT_EQ(key, 'q');
    EXPECT_EQ(aux, 0);
}

TEST_F(Keyboard, ReadsWithNoKeyToComeGiveEnterAndAreCounted) {
    tm_type("y");
    EXPECT_EQ(con_getch(), 'y');
    const std::int32_t ticks = tm_ticks();
    EXPECT_EQ(con_getch(), 13);
    unsigned char key = 0, aux = 9;
    fg_getkey(&key, &aux);
    EXPECT_EQ(key, 13);
    EXPECT_EQ(aux, 0);
    EXPECT_EQ(tm_starved_reads(), 2);
    EXPECT_EQ(tm_ticks(), ticks);  // at once
}

TEST_F(Keyboard, ScriptLongerThanTheQueueLosesNothing) {
    std::string text(200, 'k');
    text[199] = '!';
    tm_type(text.c_str());
    std::string read;
    for (int i = 0; i < 200; ++i) read += static_cast<char>(con_getch());
    EXPECT_EQ(read, text);
}

TEST_F(Keyboard, FlushInputDropsWaitingKeysButNotTheScriptToCome) {
    tm_type("abc");
    tm_key('z', 0, tm_ticks() + 5);
    EXPECT_EQ(con_kbhit(), 1);
    con_flushinput();
    EXPECT_EQ(con_getch(), 'z');
}

}  // namespace
