// Opening the files the board reads: only plain files, and never a wait.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Makes one directory entry of each kind in a new temporary directory, then opens each by
// descriptor and by stream. Both calls must agree: a plain file or a link to one opens, and
// anything else gives a negative descriptor and a null stream without waiting.
TEST(Files, OnlyPlainFilesOpenAndNothingWaits) {
    char pattern[] = "/tmp/marvilon-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    {
        std::FILE* f = std::fopen((dir / "plain").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("bytes", f);
        std::fclose(f);
    }
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_directory(dir / "folder");
    // With no writer on the FIFO, an ordinary blocking open for reading would wait here for one.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A link is judged by its target: this one is refused, while "link" opens.
    fs::create_symlink("/dev/zero", dir / "device");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, (dir / "socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {{"plain", true}, {"link", true},    {"missing", false}, {"folder", false},
                          {"fifo", false}, {"device", false}, {"socket", false}};
    // SIGALRM ends the process by default, so the alarm is cancelled after the loop to spare later
    // tests.
    alarm(10);  // a FIFO held in open() fails the test here instead of hanging it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        const int fd = file_open_read(path.c_str());
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) close(fd);
        std::FILE* stream = file_fopen_read(path.c_str());
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream != nullptr) {
            char got[8] = {};
            EXPECT_EQ(std::fread(got, 1, sizeof got, stream), 5u) << "read as a plain file";
            std::fclose(stream);
        }
    }
    alarm(0);
    close(listener);
    fs::remove_all(dir);
}

}  // namespace
