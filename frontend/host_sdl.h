// The program's HostServices: message boxes, the warning beep, file dialogs,
// the colour chooser, modal dialogs and opening links, for the SDL window.
#pragma once
#include <cstdint>
#include <sys/types.h>

#include "machine/host_services.h"

struct SDL_Window;

struct SdlHost {
    HostServices services;
    SDL_Window* window;    // owner of message boxes and dialogs
    uint32_t beep_device;  // SDL audio device of the fallback beep, 0 until used
    bool gtk_tried;        // GTK is started on first use only
    bool gtk_ready;
    pid_t launched[8];  // link openers not yet reaped
};

void sdl_host_init(SdlHost& host, SDL_Window* window);
void sdl_host_shutdown(SdlHost& host);

// File-dialog helpers, kept apart for tests.
// "*.mcr;*.mcd" → the patterns one by one; returns how many were written.
int split_patterns(const char* patterns, char out[][64], int max);
// Appends ".<ext>" when the file name in `path` has no extension.
void add_default_extension(char* path, size_t size, const char* ext);
