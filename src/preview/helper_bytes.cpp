#include "preview/helper_bytes.hpp"

// The assembler copies the built helper in as it is: an .incbin costs the build nothing, where an
// array initialiser of the same bytes keeps the compiler busy for seconds. The file's path comes
// from the build, which also rebuilds this object whenever the helper changes.
asm(".pushsection .rodata.velmora_preview_helper, \"a\"\n"
    ".balign 16\n"
    ".globl velmora_preview_helper_begin\n"
    ".hidden velmora_preview_helper_begin\n"
    "velmora_preview_helper_begin:\n"
    ".incbin \"" VELMORA_PREVIEW_HELPER_FILE "\"\n"
    ".globl velmora_preview_helper_end\n"
    ".hidden velmora_preview_helper_end\n"
    "velmora_preview_helper_end:\n"
    ".popsection\n");

extern "C" const char velmora_preview_helper_begin[];
extern "C" const char velmora_preview_helper_end[];

namespace velmora::preview {

std::string_view helper_bytes() {
    return {velmora_preview_helper_begin,
            static_cast<std::size_t>(velmora_preview_helper_end - velmora_preview_helper_begin)};
}

}  // namespace velmora::preview
