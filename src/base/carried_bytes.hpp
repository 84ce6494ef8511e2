// A file that the build makes beside the program, carried inside it as read-only bytes.
//
// The assembler copies the file in as it is: an .incbin costs the build nothing, where an array
// initialiser of the same bytes keeps the compiler busy for seconds. The file's path comes from the
// build, as a string literal defined for the one source file that carries it; the build also
// rebuilds that object whenever the file changes.
#pragma once

#include <cstddef>
#include <string_view>

// At global scope of that one source file: puts the bytes of `file` (a string literal) in a section
// of their own, aligned to 16, between the hidden symbols `symbol`_begin and `symbol`_end, and
// declares both. carried_bytes() makes the view of them.
#define VELMORA_CARRY_FILE(symbol, file)                \
    asm(".pushsection .rodata." #symbol ", \"a\"\n"     \
        ".balign 16\n"                                  \
        ".globl " #symbol "_begin\n"                    \
        ".hidden " #symbol "_begin\n" #symbol "_begin:\n" \
        ".incbin \"" file "\"\n"                        \
        ".globl " #symbol "_end\n"                      \
        ".hidden " #symbol "_end\n" #symbol "_end:\n"   \
        ".popsection\n");                               \
    extern "C" const char symbol##_begin[];             \
    extern "C" const char symbol##_end[]

namespace velmora {

// The bytes between the two symbols that VELMORA_CARRY_FILE defines.
inline std::string_view carried_bytes(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace velmora
