// The x87 unit of the host's threads on Windows. Loading a library sets the
// loading thread's precision control to 53 bits on 32-bit x86 and leaves its
// rounding mode and exception masks as they were (on x86-64, where the x87
// unit carries no double arithmetic, it changes nothing); a thread that the
// host starts while a library is loaded begins with the state the system
// gives it (32-bit x86).
#include "host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

// The program's own start-up code would reset the x87 unit of every thread it
// starts, as the libraries' would (see frame/entry.cpp): this program keeps
// the system's state too, so that what a library does at a thread's start
// shows.
extern "C" void _fpreset(void) {}

namespace {

using fcs::test::Library;
using fcs::test::library_path;

const char* const kLibraries[] = {"Corvanel", "Dromilt", "Plavenne", "Quenbar", "Quenlith", "Trelvin", "Vennitch"};

std::uint16_t control_word() {
    std::uint16_t control;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}

void set_control_word(std::uint16_t control) { asm volatile("fldcw %0" : : "m"(control)); }

// The loading thread's control word after a fresh load of each library, from
// control words of every precision and rounding mode, one with the
// zero-divide exception unmasked.
TEST(X87State, LoadingSetsOnlyThePrecisionOfTheLoadingThread) {
    const std::uint16_t before_load[] = {
        0x037F,  // 64-bit precision, to nearest, every exception masked
        0x007F,  // 24-bit precision
        0x027F,  // 53-bit already
        0x077F,  // rounding down
        0x0B7F,  // rounding up
        0x0F7B,  // toward zero, zero-divide unmasked
    };
    for (const char* name : kLibraries) {
        const std::string path = library_path(name);
        ASSERT_FALSE(Library::resident(path)) << path;
        for (const std::uint16_t control : before_load) {
            std::uint16_t after_load = 0;
            std::thread loader([&] {  // a thread of its own, so that the test's control word stays
                set_control_word(control);
                Library lib(path);
                after_load = control_word();
                set_control_word(0x037F);
            });
            loader.join();
#if defined(__i386__)
            const auto expected = static_cast<std::uint16_t>((control & ~0x0300u) | 0x0200u);
#else
            const std::uint16_t expected = control;
#endif
            EXPECT_EQ(after_load, expected) << name << " loaded with control word 0x" << std::hex << control;
        }
    }
}

// On x86-64 the system puts a new thread's initial x87 state back after the
// thread-start notifications, so only a 32-bit run shows what they did.
#if defined(__i386__)
// The control word a new thread starts with.
std::uint16_t new_threads_control_word() {
    std::uint16_t control = 0;
    std::thread([&] { control = control_word(); }).join();
    return control;
}

TEST(X87State, AThreadStartedWhileALibraryIsLoadedBeginsWithTheSystemsState) {
    const std::uint16_t system = new_threads_control_word();
    for (const char* name : kLibraries) {
        Library lib(library_path(name));
        EXPECT_EQ(new_threads_control_word(), system) << name << " is loaded";
    }
}
#endif

}  // namespace
