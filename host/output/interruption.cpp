#include "output/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace fcs::host {

namespace {

// The watcher's state is never destroyed: a signal may come while exit()
// runs the static destructors and then blocks flushing standard output.

// One lock for the registry and for the renames of a commit: the watcher
// takes it before it removes anything. Recursive: a commit that holds it
// releases temporary paths of its own.
std::recursive_mutex& registry_lock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

struct Registered {
    std::string path;
    TemporaryPath::Removal removal;
};

std::vector<Registered>& registry() {
    static auto* paths = new std::vector<Registered>;
    return *paths;
}

// Where the outputs are once in place; guarded by registry_lock().
std::string& in_place() {
    static auto* where = new std::string;
    return *where;
}

pid_t child = 0;  // guarded by registry_lock()

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Removes a path whole. A writer may still create a file inside a folder
// while it is being removed; the folder is gone only once a removal finds it
// empty, and then nothing can be created in it any more.
void remove_whole(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
    }
}

[[noreturn]] void watch(sigset_t set) {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    registry_lock().lock();  // kept: the program ends below
    if (child > 0) kill(child, SIGKILL);
    for (const Registered& r : registry())
        if (r.removal == TemporaryPath::Removal::kWhole) remove_whole(r.path);
    for (auto r = registry().rbegin(); r != registry().rend(); ++r)
        if (r->removal == TemporaryPath::Removal::kIfEmpty) ::rmdir(r->path.c_str());
    if (in_place().empty())
        std::fprintf(stderr, "fcs-host: interrupted (%s); the outputs of this run were not written\n",
                     strsignal(signal_number));
    else
        std::fprintf(stderr, "fcs-host: interrupted (%s); the outputs of this run are in place: %s\n",
                     strsignal(signal_number), in_place().c_str());
    std::fflush(stderr);
    // The signal itself ends the program, so that the parent sees it.
    std::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

void watch_for_interruption() {
    const sigset_t set = watched_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
}

TemporaryPath::TemporaryPath(std::string path, Removal removal) : path_(std::move(path)) {
    const std::lock_guard<std::recursive_mutex> hold(registry_lock());
    registry().push_back({path_, removal});
}

TemporaryPath::~TemporaryPath() {
    const std::lock_guard<std::recursive_mutex> hold(registry_lock());
    auto& paths = registry();
    for (auto r = paths.rbegin(); r != paths.rend(); ++r)
        if (r->path == path_) {
            paths.erase(std::next(r).base());
            return;
        }
}

InterruptionHeld::InterruptionHeld() { registry_lock().lock(); }

InterruptionHeld::~InterruptionHeld() { registry_lock().unlock(); }

void set_child_process(pid_t pid) {
    const std::lock_guard<std::recursive_mutex> hold(registry_lock());
    child = pid;
}

void outputs_in_place(const std::string& where) {
    const std::lock_guard<std::recursive_mutex> hold(registry_lock());
    in_place() += (in_place().empty() ? "" : ", ") + where;
}

}  // namespace fcs::host
