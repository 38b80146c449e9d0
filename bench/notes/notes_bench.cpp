// What a note costs: the safe save (temporary file, fsync, rename) next to a plain
// fopen-fwrite-fclose of the same bytes, and the replay of a large note file next to sending
// its bytes to the console without the wrap. Compare the pairs as ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "marvilon/getmess.h"
#include "platform/console.h"
#include "platform/test/testmachine.h"
#include "postit/notefile.h"

namespace {

// A full note as the editor saves it.
std::string full_note() {
    std::string text;
    for (int i = 0; i < 399; ++i) text += (i % 6 == 5) ? ' ' : static_cast<char>('a' + i % 26);
    return notefile_bytes(text.c_str(), static_cast<int>(text.size()), " 12:34\n");
}

// Runs in a fresh temporary directory, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/marvilon-bench-XXXXXX";
        if (mkdtemp(templ) != nullptr && chdir(templ) == 0) path = templ;
    }
    ~TempDir() {
        if (path.empty() || chdir("/") != 0) return;
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
};

void SafeSave(benchmark::State& state) {
    TempDir dir;
    const std::string bytes = full_note();
    for (auto _ : state) benchmark::DoNotOptimize(notefile_save(0, bytes));
}

void PlainWrite(benchmark::State& state) {
    TempDir dir;
    const std::string bytes = full_note();
    for (auto _ : state) {
        std::FILE* file = std::fopen("mess0.txt", "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

std::string big_note() {
    std::string bytes;
    while (bytes.size() < 100000) bytes += "a few words\r\n";
    return bytes;
}

void ReplayLargeNote(benchmark::State& state) {
    TempDir dir;
    const std::string bytes = big_note();
    std::FILE* file = std::fopen("mess0.txt", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    for (auto _ : state) {
        tm_start();
        getmess(1);
        tm_stop();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void PlainConsoleOutput(benchmark::State& state) {
    const std::string bytes = big_note();
    for (auto _ : state) {
        tm_start();
        for (char c : bytes) con_putch(c);
        tm_stop();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(PlainWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(SafeSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainConsoleOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayLargeNote)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
