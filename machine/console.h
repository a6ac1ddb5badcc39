// Messages for the user. Every message goes to standard error, which is the
// program's console; a front end that can show more (a notice over the
// screen) installs a sink and receives the same text as well.
#pragma once

// Receives each message as printed, "tolvik: " prefix and newline included.
typedef void (*ConsoleSink)(void* context, const char* text);

// Installs the sink (null removes it). One sink for the process: the program
// has one window.
void console_set_sink(ConsoleSink sink, void* context);

// printf-style; a message longer than 1023 bytes is cut.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
