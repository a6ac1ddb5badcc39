/*
 * Fills the program's HostServices table with implementations for the SDL window. Each entry is a
 * free function that gets its SdlHost back from the `self` pointer set in sdl_host_init. When GTK
 * is built in, file dialogs and the beep try it first; it is started lazily once, and gtk_tried
 * and gtk_ready remember the result. Otherwise file dialogs use the built-in path prompt, and the
 * beep uses a tone on an SDL audio stream. Links open through xdg-open spawned without a shell,
 * and the child pids are kept in a small table and reaped later without blocking.
 */
#include "frontend/host_sdl.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/dialog_window.h"
#include "frontend/path_prompt.h"

#if BREVEL_HAVE_GTK
#include <gtk/gtk.h>
#endif

// posix_spawnp is handed the environment explicitly.
extern char** environ;

// Pieces of length 0 (from ";;") or of 64 and more are skipped without counting, and the loop
// stops after `max`. Example: "*.mcr;;*.mcd" gives 2 patterns.
int split_patterns(const char* patterns, char out[][64], int max) {
    int n = 0;
    const char* p = patterns ? patterns : "";
    while (*p && n < max) {
        size_t len = strcspn(p, ";");
        if (len > 0 && len < 64) {
            memcpy(out[n], p, len);
            out[n][len] = '\0';
            n++;
        }
        p += len;
        // Steps over the separator to the next piece.
        if (*p == ';') p++;
    }
    return n;
}

// Only the last path component is checked for a dot, so "dir.v2/save" still gets one, while a path
// ending in "/" has an empty name and is left alone. Example: "/tmp/save" with "mcr" becomes
// "/tmp/save.mcr".
void add_default_extension(char* path, size_t size, const char* ext) {
    if (!ext || !ext[0]) return;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (!name[0] || strchr(name, '.')) return;
    size_t len = strlen(path);
    // Counts the dot, the extension and the terminator.
    if (len + 1 + strlen(ext) + 1 > size) return;  // would not fit: leave the name as chosen
    snprintf(path + len, size - len, ".%s", ext);
}

namespace {

// `self` is the SdlHost that sdl_host_init stored in services.self.
SdlHost& host_of(void* self) { return *static_cast<SdlHost*>(self); }

MessageButton host_message_box(void* self, const char* text, const char* caption,
                               MessageStyle style) {
    return dialog_message_box(host_of(self).window, text, caption, style);
}

#if BREVEL_HAVE_GTK
// gtk_init_check runs at most once, and a failure is remembered so later calls go straight to the
// fallbacks.
bool gtk_up(SdlHost& h) {
    if (!h.gtk_tried) {
        h.gtk_tried = true;
        h.gtk_ready = gtk_init_check(nullptr, nullptr);
    }
    return h.gtk_ready;
}

// Runs GTK's pending events so that the work of a closed dialog is done before control returns.
void gtk_drain() {
    while (gtk_events_pending()) gtk_main_iteration();
}
#endif

// A short tone on its own stream, for when there is no desktop to beep.
void tone_beep(SdlHost& h) {
    // The device is opened on the first beep and kept until shutdown. If opening fails, there is
    // no beep this time, and the next call tries again.
    if (h.beep_device == 0) {
        SDL_AudioSpec want{};
        want.freq = 8000;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = 256;
        h.beep_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (h.beep_device == 0) return;
        // Unpausing lets the queued samples play.
        SDL_PauseAudioDevice(h.beep_device, 0);
    }
    static int16_t tone[960];  // 120 ms at 8000 Hz, 800 Hz square with soft edges
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 960; i++) {
            // The edges are 80-sample linear ramps in and out. Since i/5 flips the sign every 5
            // samples, the period is 10 samples, which gives 800 Hz at 8000 Hz.
            double env = i < 80 ? i / 80.0 : i > 880 ? (960 - i) / 80.0 : 1.0;
            tone[i] = static_cast<int16_t>(((i / 5) % 2 ? 6000 : -6000) * env);
        }
        built = true;
    }
    // Queued samples are cleared first so that quick repeated beeps do not pile up.
    SDL_ClearQueuedAudio(h.beep_device);
    SDL_QueueAudio(h.beep_device, tone, sizeof tone);
}

void host_beep_impl(void* self) {
    SdlHost& h = host_of(self);
#if BREVEL_HAVE_GTK
    // Uses the desktop's beep when GTK starts and has a display, and falls back to the tone
    // otherwise.
    if (gtk_up(h)) {
        GdkDisplay* display = gdk_display_get_default();
        if (display) {
            gdk_display_beep(display);
            gdk_display_flush(display);
            return;
        }
    }
#endif
    tone_beep(h);
}

#if BREVEL_HAVE_GTK
bool gtk_file_dialog(SdlHost& h, FileDialogRequest& request, bool save) {
    if (!gtk_up(h)) return false;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title, nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Each filter gets its patterns one by one, plus an uppercase copy of each pattern that
    // differs.
    for (int i = 0; i < request.filter_count; i++) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filters[i].description);
        char patterns[16][64];
        int n = split_patterns(request.filters[i].patterns, patterns, 16);
        for (int k = 0; k < n; k++) {
            gtk_file_filter_add_pattern(filter, patterns[k]);
            // Image files come from Windows as often as not: match "*.MCD" too.
            std::string upper = patterns[k];
            for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if (upper != patterns[k]) gtk_file_filter_add_pattern(filter, upper.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // The folder comes from the path: "/a/b.mcd" gives "/a", "/b.mcd" (slash at 0) gives "/", and
    // a path with no slash gives ".".
    if (!save && !request.path.empty()) {
        // Start beside the file the caller named (the current image).
        size_t slash = request.path.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".")
                                                     : request.path.substr(0, slash ? slash : 1);
        gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    } else if (!save) {
        gtk_file_chooser_set_current_folder(chooser, ".");
    }
    // When saving, the suggestion is split into a folder and a file name, and an overwrite asks
    // for confirmation first.
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const std::string& suggested = request.path;
        size_t slash = suggested.find_last_of('/');
        if (slash != std::string::npos) {
            std::string dir = suggested.substr(0, slash ? slash : 1);
            gtk_file_chooser_set_current_folder(chooser, dir.c_str());
            gtk_file_chooser_set_current_name(chooser, suggested.c_str() + slash + 1);
        } else if (!suggested.empty()) {
            gtk_file_chooser_set_current_name(chooser, suggested.c_str());
        }
    }
    bool ok = false;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(chooser);
        if (name) {
            char path[1024];
            // A name too long for the buffer is refused, and `ok` stays false.
            if (strlen(name) < sizeof path) {
                snprintf(path, sizeof path, "%s", name);
                if (save) add_default_extension(path, sizeof path, request.default_extension);
                request.path = path;
                ok = true;
            }
            g_free(name);
        }
    }
    // The dialog is released and the events drained whether or not it was accepted.
    g_object_unref(dialog);
    gtk_drain();
    return ok;
}
#endif

// Without a GTK that can start (no display it can open, or a build without
// GTK), a small prompt of our own asks for the path instead.
bool file_dialog(void* self, FileDialogRequest& request, bool save) {
    SdlHost& h = host_of(self);
#if BREVEL_HAVE_GTK
    // A GTK that cannot start falls through to the path prompt.
    if (gtk_up(h)) return gtk_file_dialog(h, request, save);
#endif
    return path_prompt_run(h.window, request, save);
}

bool host_open_file(void* self, FileDialogRequest& request) {
    return file_dialog(self, request, false);
}

bool host_save_file(void* self, FileDialogRequest& request) {
    return file_dialog(self, request, true);
}

bool host_choose_color(void* self, uint32_t initial, uint32_t custom[16], uint32_t* chosen) {
    return dialog_choose_color(host_of(self).window, initial, custom, chosen);
}

int host_modal_dialog(void* self, int template_id, void* request) {
    SdlHost& h = host_of(self);
    return dialog_run_modal(h.window, &h.services, template_id, request);
}

// WNOHANG collects the children that have finished and frees their slots, while running ones keep
// theirs. An error result (-1) also frees a slot because it is not 0.
void reap_launched(SdlHost& h) {
    for (pid_t& pid : h.launched) {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0) pid = 0;
    }
}

// xdg-open, started directly (no shell), so the target is one argument
// whatever characters it holds.
bool host_open_link(void* self, const char* target) {
    SdlHost& h = host_of(self);
    reap_launched(h);
    if (!target || !target[0]) return false;
    char program[] = "xdg-open";
    std::string arg = target;
    // arg.data() gives the non-const char* that argv needs, and the target is passed as one
    // argument.
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    // When the spawn fails, nothing is recorded.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    for (pid_t& slot : h.launched) {
        if (slot == 0) {
            slot = pid;
            return true;
        }
    }
    waitpid(pid, nullptr, 0);  // no free slot: wait for this one rather than leave a zombie
    return true;
}

}  // namespace

// The whole struct is reset, so beep_device is 0, both GTK flags are false and every launched slot
// is free before the table is filled.
void sdl_host_init(SdlHost& host, SDL_Window* window) {
    host = SdlHost{};
    host.window = window;
    HostServices& s = host.services;
    s.self = &host;
    s.message_box = host_message_box;
    s.beep = host_beep_impl;
    s.open_file = host_open_file;
    s.save_file = host_save_file;
    s.choose_color = host_choose_color;
    s.modal_dialog = host_modal_dialog;
    s.open_link = host_open_link;
}

// A last non-blocking reap: children still running are forgotten, and every slot is set back to 0.
void sdl_host_shutdown(SdlHost& host) {
    if (host.beep_device) SDL_CloseAudioDevice(host.beep_device);
    host.beep_device = 0;
    for (pid_t& pid : host.launched) {
        if (pid > 0) waitpid(pid, nullptr, WNOHANG);
        pid = 0;
    }
}
