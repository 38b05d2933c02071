// Calls an export of a 32-bit x86 library as a host does, through a small
// assembly thunk that watches what the callee does to the caller's machine
// state: the stack pointer around the call (a __stdcall export removes its own
// argument bytes), the callee-saved registers (ebx, esi, edi, ebp), the
// direction flag, the x87 register stack (one value, st(0), for a double
// result; empty otherwise) and the x87 control word and MXCSR's control bits. What differs
// from the convention is reported as a test failure naming the export.
//
// The arguments are laid out as the caller of a __stdcall function pushes
// them: in order from the lowest address, each in 4 bytes, a double or a
// 64-bit integer in 8 (low half first). The bytes the export must remove come
// from the same function type: the prototype's.
#pragma once

#include "fcs_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace fcs::test {

// What the thunk is given and what it saw; the offsets are the thunk's.
struct CallRecord {
    const void* target;            // 0: the export
    const void* arguments;         // 4: the argument block, as pushed
    std::uint32_t argument_bytes;  // 8: its size, a multiple of 4
    std::uint32_t misalign;        // 12: bytes the stack at the call lies below a 16-byte boundary
    std::uint32_t sentinels[4];    // 16: ebx, esi, edi, ebp as loaded before the call
    std::uint32_t after[4];        // 32: the same registers after it
    std::uint32_t stack_before;    // 48: esp at the call instruction
    std::uint32_t stack_after;     // 52: esp after the return
    std::uint32_t eax;             // 56: the integer result
    std::uint32_t eflags;          // 60: the flags after the return
    unsigned char fpu_env[28];     // 64: the x87 environment after the return (fnstenv)
    std::uint32_t control_before;  // 92: x87 control word before the call (low 16 bits)
    std::uint32_t mxcsr_before;    // 96
    std::uint32_t mxcsr_after;     // 100
    double st0;                    // 104: st(0) after the return, when in use
};

// Runs one call as the record describes and fills in what it saw. One call at
// a time: the thunk keeps its own frame in static storage while the callee
// has every register.
extern "C" void fcs_checked_call(CallRecord* record);

// The x87 registers in use after the call, and whether st(0) is one of them.
struct X87Stack {
    int in_use = 0;
    bool top_in_use = false;
};
X87Stack x87_stack(const CallRecord& record);

// Problems of a finished call with `expected_bytes` of arguments and a double
// result or not, one line each; empty when the call kept the convention.
std::string convention_problems(const CallRecord& record, std::uint32_t expected_bytes, bool double_result);

// Names exported by the loaded module file `path`, read from its export
// directory in memory.
std::set<std::string> exported_names(const std::string& path);

namespace detail {

template <class T>
constexpr std::uint32_t slot_bytes() {
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>, "a prototype type");
    return (sizeof(T) + 3) / 4 * 4;
}

template <class T>
void push(std::vector<unsigned char>& block, T value) {
    const std::size_t at = block.size();
    block.resize(at + slot_bytes<T>(), 0);
    std::memcpy(block.data() + at, &value, sizeof value);
}

}  // namespace detail

// Calls export `name` at `fn` with `given` converted to its parameter types,
// the stack `misalign` bytes below a 16-byte boundary at the call, checks the
// convention and returns the export's result.
template <class R, class... P, class... Given>
R checked_call(R(FCS_CALL* fn)(P...) noexcept, const char* name, std::uint32_t misalign, Given&&... given) {
    static_assert(sizeof...(P) == sizeof...(Given), "one argument per parameter");
    std::vector<unsigned char> block;
    (detail::push<P>(block, static_cast<P>(given)), ...);
    const std::uint32_t expected = (std::uint32_t{0} + ... + detail::slot_bytes<P>());

    CallRecord record{};
    record.target = reinterpret_cast<const void*>(fn);
    record.arguments = block.data();
    record.argument_bytes = static_cast<std::uint32_t>(block.size());
    record.misalign = misalign;
    const std::uint32_t sentinels[4] = {0x5EB0B1E5u, 0x51DE51DEu, 0xD1D1D1D1u, 0xBA5EF4A3u};
    std::memcpy(record.sentinels, sentinels, sizeof sentinels);
    fcs_checked_call(&record);

    const std::string problems = convention_problems(record, expected, std::is_same_v<R, double>);
    if (!problems.empty()) ADD_FAILURE() << name << ":\n" << problems;
    if constexpr (std::is_same_v<R, double>) {
        return record.st0;
    } else if constexpr (!std::is_void_v<R>) {
        return static_cast<R>(record.eax);
    }
}

}  // namespace fcs::test
