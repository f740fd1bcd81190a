#pragma once
// Compiles a file of the source tree into the program as read-only bytes: `sym` to `sym_end`.
// `path` is relative to the source directory. Add the file to the object's OBJECT_DEPENDS so edits rebuild it.
#define CORVANE_EMBED_FILE(sym, path)                       \
    asm(".pushsection .rodata\n"                            \
        ".global " #sym "\n.hidden " #sym "\n" #sym         \
        ":\n"                                               \
        ".incbin \"" CORVANE_SOURCE_DIR "/" path            \
        "\"\n"                                              \
        ".global " #sym "_end\n.hidden " #sym "_end\n" #sym \
        "_end:\n"                                           \
        ".popsection\n");                                   \
    extern "C" const char sym[];                            \
    extern "C" const char sym##_end[];
