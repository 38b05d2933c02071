// The thunk behind checked_call, and the reading of what it saw.
#include "call_check_x86.h"

#include <cstddef>
#include <sstream>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fcs::test {

static_assert(offsetof(CallRecord, sentinels) == 16 && offsetof(CallRecord, after) == 32);
static_assert(offsetof(CallRecord, stack_before) == 48 && offsetof(CallRecord, eflags) == 60);
static_assert(offsetof(CallRecord, fpu_env) == 64 && offsetof(CallRecord, control_before) == 92);
static_assert(offsetof(CallRecord, mxcsr_after) == 100 && offsetof(CallRecord, st0) == 104);

#define FCS_STR2(x) #x
#define FCS_STR(x) FCS_STR2(x)
#define FCS_SYMBOL(name) FCS_STR(__USER_LABEL_PREFIX__) #name

// fcs_checked_call(record), cdecl. The caller's registers are saved on its
// stack and its stack pointer in static storage, so that the thunk gets its
// frame back whatever the callee did to esp and ebp. The argument block is
// copied below a 16-byte boundary less `misalign` bytes; the callee gets the
// sentinels in ebx, esi, edi and ebp. After the return the thunk records
// esp, the registers, the flags, MXCSR and the x87 environment (fnstenv masks
// every x87 exception, so the control word is put back), takes st(0) when it
// is in use and frees every x87 register, so that the caller's unit is empty.
asm(R"(
    .text
    .globl )" FCS_SYMBOL(fcs_checked_call) R"(
)" FCS_SYMBOL(fcs_checked_call) R"(:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %eax, fcs_cc_record
    movl %esp, fcs_cc_frame
    movl 8(%eax), %ecx
    subl %ecx, %esp
    andl $-16, %esp
    subl 12(%eax), %esp
    movl %esp, %edi
    movl 4(%eax), %esi
    shrl $2, %ecx
    cld
    rep movsl
    movl %esp, 48(%eax)
    fnstcw 92(%eax)
    stmxcsr 96(%eax)
    movl 16(%eax), %ebx
    movl 20(%eax), %esi
    movl 24(%eax), %edi
    movl 28(%eax), %ebp
    movl (%eax), %eax
    call *%eax
    pushfl
    pushl %eax
    movl fcs_cc_record, %eax
    popl 56(%eax)
    popl 60(%eax)
    movl %esp, 52(%eax)
    movl %ebx, 32(%eax)
    movl %esi, 36(%eax)
    movl %edi, 40(%eax)
    movl %ebp, 44(%eax)
    cld
    stmxcsr 100(%eax)
    fnstenv 64(%eax)
    fldcw 64(%eax)
    movzwl 68(%eax), %ecx
    shrl $11, %ecx
    andl $7, %ecx
    addl %ecx, %ecx
    movzwl 72(%eax), %edx
    shrl %cl, %edx
    andl $3, %edx
    cmpl $3, %edx
    je 1f
    fstpl 104(%eax)
1:
    ffree %st(0)
    ffree %st(1)
    ffree %st(2)
    ffree %st(3)
    ffree %st(4)
    ffree %st(5)
    ffree %st(6)
    ffree %st(7)
    movl fcs_cc_frame, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .data
    .balign 4
fcs_cc_record:
    .long 0
fcs_cc_frame:
    .long 0
    .text
)");

namespace {

std::uint16_t env_word(const CallRecord& record, std::size_t offset) {
    return static_cast<std::uint16_t>(record.fpu_env[offset] | record.fpu_env[offset + 1] << 8);
}

}  // namespace

X87Stack x87_stack(const CallRecord& record) {
    const unsigned top = (env_word(record, 4) >> 11) & 7u;
    const unsigned tags = env_word(record, 8);
    X87Stack stack;
    for (unsigned physical = 0; physical < 8; ++physical) {
        if (((tags >> (2 * physical)) & 3u) == 3u) continue;  // empty
        ++stack.in_use;
        if (physical == top) stack.top_in_use = true;
    }
    return stack;
}

std::string convention_problems(const CallRecord& record, std::uint32_t expected_bytes, bool double_result) {
    std::ostringstream out;
    out << std::hex;
    const auto removed = static_cast<std::int32_t>(record.stack_after - record.stack_before);
    if (removed != static_cast<std::int32_t>(expected_bytes))
        out << std::dec << "  removed " << removed << " argument bytes, the prototype has " << expected_bytes << "\n"
            << std::hex;
    const char* names[4] = {"ebx", "esi", "edi", "ebp"};
    for (int i = 0; i < 4; ++i)
        if (record.after[i] != record.sentinels[i])
            out << "  " << names[i] << " is 0x" << record.after[i] << " after the call, was 0x" << record.sentinels[i]
                << "\n";
    if (record.eflags & 0x400u) out << "  the direction flag is set after the call\n";
    const X87Stack stack = x87_stack(record);
    if (double_result && !(stack.in_use == 1 && stack.top_in_use))
        out << std::dec << "  a double result leaves " << stack.in_use << " x87 registers in use"
            << (stack.top_in_use ? "" : ", st(0) empty") << "; expected st(0) alone\n" << std::hex;
    if (!double_result && stack.in_use != 0)
        out << std::dec << "  leaves " << stack.in_use << " x87 registers in use; expected none\n" << std::hex;
    const std::uint16_t control_after = env_word(record, 0);
    if (control_after != (record.control_before & 0xFFFFu))
        out << "  x87 control word 0x" << control_after << " after the call, was 0x" << (record.control_before & 0xFFFFu)
            << "\n";
    // MXCSR's six exception flags are sticky status, not state the callee
    // keeps: a fit's trial step may take pow of a negative base and raise
    // "invalid". The masks, rounding mode and flush/denormal modes are kept.
    constexpr std::uint32_t mxcsr_status = 0x3Fu;
    if ((record.mxcsr_after & ~mxcsr_status) != (record.mxcsr_before & ~mxcsr_status))
        out << "  MXCSR 0x" << record.mxcsr_after << " after the call, was 0x" << record.mxcsr_before << "\n";
    return out.str();
}

#if defined(_WIN32)
std::set<std::string> exported_names(const std::string& path) {
    std::set<std::string> names;
    std::string windows_path = path;
    for (auto& c : windows_path)
        if (c == '/') c = '\\';  // the loader compares module paths with its own separators
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(windows_path.c_str()));
    if (!base) return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) return names;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* name_rvas = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
    return names;
}
#endif

}  // namespace fcs::test
