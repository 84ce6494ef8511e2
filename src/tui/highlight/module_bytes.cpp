#include "tui/highlight/module_bytes.hpp"

// Copied in by the assembler as the preview helper is (see preview/helper_bytes.cpp); the build
// names the file and rebuilds this object whenever the module changes.
asm(".pushsection .rodata.velmora_highlight_module, \"a\"\n"
    ".balign 16\n"
    ".globl velmora_highlight_module_begin\n"
    ".hidden velmora_highlight_module_begin\n"
    "velmora_highlight_module_begin:\n"
    ".incbin \"" VELMORA_HIGHLIGHT_MODULE_FILE "\"\n"
    ".globl velmora_highlight_module_end\n"
    ".hidden velmora_highlight_module_end\n"
    "velmora_highlight_module_end:\n"
    ".popsection\n");

extern "C" const char velmora_highlight_module_begin[];
extern "C" const char velmora_highlight_module_end[];

namespace velmora::highlight {

std::string_view module_bytes() {
    return {velmora_highlight_module_begin,
            static_cast<std::size_t>(velmora_highlight_module_end - velmora_highlight_module_begin)};
}

}  // namespace velmora::highlight
