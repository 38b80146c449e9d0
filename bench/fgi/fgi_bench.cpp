// fgi build of a directory of 11 photographs of 4000 x 3000 against "fgi import" of one of
// them alone, side by side in each iteration: the counter per_picture_ratio is the build's time
// per picture over the single import's time (1.0: the directory walk, the members and the
// progress add nothing). With standard error on a terminal the progress bar is drawn.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int photos = 11;
constexpr int photo_w = 4000;
constexpr int photo_h = 3000;

// A directory of photographs: smooth light with fine grain, as a camera gives, stored as JPEG.
struct Photos {
    std::string dir;
    Photos() {
        char pattern[] = "/tmp/fgi-bench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directory(dir + "/photos");
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormat(0, photo_w, photo_h, 24, SDL_PIXELFORMAT_RGB24);
        std::uint32_t seed = 7;
        for (int i = 0; i < photos; ++i) {
            for (int y = 0; y < photo_h; ++y) {
                auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
                for (int x = 0; x < photo_w; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    const int grain = int(seed >> 28) - 8;
                    const double u = double(x) / photo_w, v = double(y) / photo_h;
                    row[x * 3] = std::uint8_t(std::clamp(int(255 * u) + grain, 0, 255));
                    row[x * 3 + 1] = std::uint8_t(
                        std::clamp(int(128 + 120 * std::sin(9 * v + i)) + grain, 0, 255));
                    row[x * 3 + 2] =
                        std::uint8_t(std::clamp(int(255 * (1 - u * v)) + grain, 0, 255));
                }
            }
            std::string name = dir + "/photos/IMG_" + std::to_string(1000 + i) + ".jpg";
            IMG_SaveJPG(s, name.c_str(), 90);
        }
        SDL_FreeSurface(s);
    }
    ~Photos() { std::filesystem::remove_all(dir); }
};

const Photos& the_photos() {
    static Photos p;
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs fgi with its output thrown away; the wall time in seconds.
double run_plain(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(FGI_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, FGI_TOOL, &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return seconds_since(start);
}

// Runs fgi on a terminal of its own, which gets its progress bar; the wall time in seconds.
double run_on_terminal(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(FGI_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(FGI_TOOL, argv.data());
        _exit(127);
    }
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds_since(start);
}

void build_against_import(benchmark::State& state, double (*run)(const std::vector<std::string>&)) {
    const Photos& p = the_photos();
    const std::string one = p.dir + "/photos/IMG_1000.jpg";
    double ratio_sum = 0;
    for (auto _ : state) {
        const double alone = run_plain({"import", one, p.dir + "/one.pcx"});
        const double build = run({"build", p.dir + "/all.fgi", p.dir + "/photos"});
        state.SetIterationTime(build);
        ratio_sum += build / photos / alone;
    }
    state.counters["per_picture_ratio"] = ratio_sum / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * photos);
}

void BuildPlainLines(benchmark::State& state) { build_against_import(state, run_plain); }
void BuildWithProgressBar(benchmark::State& state) { build_against_import(state, run_on_terminal); }

BENCHMARK(BuildPlainLines)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BuildWithProgressBar)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
