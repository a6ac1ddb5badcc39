/*
 * Formats each message once into a fixed buffer, writes it to standard error and then hands the
 * same text to the installed sink, if one is set.
 */
#include "machine/console.h"

#include <cstdarg>
#include <cstdio>

namespace {
ConsoleSink g_sink = nullptr;
void* g_sink_context = nullptr;
}  // namespace

void console_set_sink(ConsoleSink sink, void* context) {
    g_sink = sink;
    g_sink_context = context;
}

void console_print(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative count is an encoding error; nothing is printed then.
    if (n < 0) return;
    std::fputs(text, stderr);
    if (g_sink) g_sink(g_sink_context, text);
}
