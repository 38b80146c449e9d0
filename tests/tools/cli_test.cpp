// Every tool answers --help and --version on standard output with status 0, and bad usage
// with one line and the usage on standard error and status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "marvilon_version.h"

namespace {

struct Tool {
    const char* name;
    const char* path;
};
const Tool tools[] = {TOOLS};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    close(fd);
    return s;
}

// The tool with these arguments, without a display, its standard input closed.
Outcome run(const char* path, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        close(STDIN_FILENO);
        unsetenv("DISPLAY");
        std::vector<char*> argv{const_cast<char*>(path)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome r;
    // Standard error is small: reading standard output to its end first cannot block.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(ToolCli, EveryToolAnswersHelpVersionAndBadUsage) {
    ASSERT_GE(sizeof tools / sizeof tools[0], 5u) << "songc, mkibk, mkmidi, render-midi and "
                                                     "modeshow are always built";
    for (const Tool& t : tools) {
        const std::string name = t.name;
        for (const char* help : {"--help", "-h"}) {
            Outcome r = run(t.path, {help});
            EXPECT_EQ(r.status, 0) << name << " " << help;
            EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << name << ": " << r.out;
            EXPECT_EQ(r.err, "") << name;
        }
        Outcome v = run(t.path, {"--version"});
        EXPECT_EQ(v.status, 0) << name;
        EXPECT_EQ(v.out, name + " (marvilon) " MARVILON_VERSION "\n") << name;
        EXPECT_EQ(v.err, "") << name;

        const Outcome help = run(t.path, {"--help"});
        // Too many arguments, and an option no tool has.
        for (const std::vector<std::string>& bad :
             {std::vector<std::string>{"a", "b", "c", "d", "e"}, {"--frobnicate"}}) {
            Outcome r = run(t.path, bad);
            EXPECT_EQ(r.status, 2) << name << " " << bad[0];
            EXPECT_EQ(r.out, "") << name;
            // One line that names the tool, then the usage.
            const std::size_t end = r.err.find('\n');
            ASSERT_NE(end, std::string::npos) << name;
            EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << name << ": " << r.err;
            EXPECT_EQ(r.err.substr(end + 1), help.out) << name;
        }
    }
}

}  // namespace
