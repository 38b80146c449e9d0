// The look at the sound server goes through libpulse opened at run time, as SDL opens it: a
// machine without it needs nothing more than SDL does.
#include "platform/sdl/pulse.h"

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Asks the sound server for its default sink and source over a short-lived connection and sorts
// the outcome into three results. The libpulse functions are looked up at run time into one table,
// and the probe calls the library only through it. The probe turns the main loop by hand on the
// calling thread; once the context is ready it sends one request, whose callback writes the
// verdict into a local of the probe and so ends the loop. A separate check reads SDL's driver list
// without touching the server.
struct Libpulse {
    decltype(&pa_mainloop_new) mainloop_new;
    decltype(&pa_mainloop_get_api) mainloop_get_api;
    decltype(&pa_mainloop_iterate) mainloop_iterate;
    decltype(&pa_mainloop_free) mainloop_free;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_get_state) context_get_state;
    decltype(&pa_context_get_server_info) context_get_server_info;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_operation_unref) operation_unref;
};

template <typename F>
bool take(void* lib, const char* name, F* f) {
    *f = reinterpret_cast<F>(dlsym(lib, name));
    return *f != nullptr;
}

// Loaded once and kept, as SDL keeps it.
const Libpulse* libpulse() {
    static Libpulse api;
    // The initialiser runs once, so a failed load is remembered too and not tried again.
    static const bool loaded = [] {
        void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        Libpulse& a = api;
        return take(lib, "pa_mainloop_new", &a.mainloop_new) &&
               take(lib, "pa_mainloop_get_api", &a.mainloop_get_api) &&
               take(lib, "pa_mainloop_iterate", &a.mainloop_iterate) &&
               take(lib, "pa_mainloop_free", &a.mainloop_free) &&
               take(lib, "pa_context_new", &a.context_new) &&
               take(lib, "pa_context_connect", &a.context_connect) &&
               take(lib, "pa_context_get_state", &a.context_get_state) &&
               take(lib, "pa_context_get_server_info", &a.context_get_server_info) &&
               take(lib, "pa_context_disconnect", &a.context_disconnect) &&
               take(lib, "pa_context_unref", &a.context_unref) &&
               take(lib, "pa_operation_unref", &a.operation_unref);
    }();
    return loaded ? &api : nullptr;
}

enum class Answer { waiting, output, no_output };

// Runs inside mainloop_iterate on the probe's own thread, so the answer needs no lock. A null
// info, a failed request, counts as no output.
void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* answer = static_cast<Answer*>(data);
    const bool none = info == nullptr || info->default_sink_name == nullptr ||
                      info->default_source_name == nullptr;
    *answer = none ? Answer::no_output : Answer::output;
}

// A server that is there answers in milliseconds; a stopped one is not waited for.
constexpr auto kPatience = std::chrono::milliseconds(500);

}  // namespace

PulseServer look_at_pulse_server() {
    const Libpulse* pa = libpulse();
    if (pa == nullptr) return PulseServer::other;
    pa_mainloop* loop = pa->mainloop_new();
    if (loop == nullptr) return PulseServer::other;
    pa_context* context = pa->context_new(pa->mainloop_get_api(loop), "marvilon");
    Answer answer = Answer::waiting;
    bool gone = true;  // refused, or the connection failed: no server there
    if (context != nullptr &&
        pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        pa_operation* asked = nullptr;
        gone = false;
        while (answer == Answer::waiting) {
            if (std::chrono::steady_clock::now() >= give_up) break;
            // The 0 means do not block: a silent server cannot hold this call past the deadline
            // checked above.
            if (pa->mainloop_iterate(loop, 0, nullptr) < 0) {
                gone = true;
                break;
            }
            const pa_context_state_t state = pa->context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                gone = true;
                break;
            }
            if (state == PA_CONTEXT_READY && asked == nullptr) {
                asked = pa->context_get_server_info(context, on_server_info, &answer);
                if (asked == nullptr) {
                    gone = true;
                    break;
                }
                // Skips the pause, so the next round can send the request at once.
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (asked != nullptr) pa->operation_unref(asked);
        pa->context_disconnect(context);
    }
    // The context works through the loop's api, so it is released before the loop is freed.
    if (context != nullptr) pa->context_unref(context);
    pa->mainloop_free(loop);
    // A verdict that arrived counts even if the connection failed in the same round. Connected but
    // unanswered after 500 ms is waiting with gone false, hence silent; a refused connection
    // leaves gone true, hence other.
    if (answer == Answer::no_output) return PulseServer::no_output;
    if (answer == Answer::waiting && !gone) return PulseServer::silent;
    return PulseServer::other;
}

bool sdl_starts_pulse_first(const char* audiodriver) {
    if (audiodriver == nullptr || *audiodriver == '\0') return true;
    const std::string list(audiodriver);
    // Without a comma find gives npos and the whole string is taken. "PulseAudio,alsa" gives true,
    // "alsa,pulseaudio" false.
    const std::string first = list.substr(0, list.find(','));
    return strcasecmp(first.c_str(), "pulseaudio") == 0;
}
