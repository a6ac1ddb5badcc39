// Everything that shows something to the user or asks the user something goes
// through one record of function pointers. The program installs the
// SDL/ImGui/GTK implementation; the tests install a scripted one
// (tests/scripted_host.h) that records what was shown and answers from a script.
#pragma once
#include <cstdint>
#include <string>

enum class MessageStyle {
    Error,                // error icon, OK
    Warning,              // warning icon, OK
    WarningYesNo,         // warning icon, Yes / No
    QuestionYesNoCancel,  // question icon, Yes / No / Cancel
};

enum class MessageButton { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct FileFilter {
    const char* description;  // "Memory Card Images"
    const char* patterns;     // "*.mcr;*.mcd;*.bin"
};

struct FileDialogRequest {
    const char* title;
    const FileFilter* filters;
    int filter_count;
    const char* default_extension;  // save dialog only; without the dot, may be null
    std::string path;               // in: suggested name (save); out: the chosen path
};

struct HostServices {
    void* self;
    MessageButton (*message_box)(void* self, const char* text, const char* caption,
                                 MessageStyle style);
    void (*beep)(void* self);
    // Return true with request.path set, false when cancelled.
    bool (*open_file)(void* self, FileDialogRequest& request);
    bool (*save_file)(void* self, FileDialogRequest& request);
    // Colours as 0x00BBGGRR; `custom` is the 16-entry table kept for the run.
    bool (*choose_color)(void* self, uint32_t initial, uint32_t custom[16], uint32_t* chosen);
    // Runs modal dialog `template_id` with the caller's request record; 1 OK, 2 Cancel.
    int (*modal_dialog)(void* self, int template_id, void* request);
    // Hands a link target to the desktop's default handler.
    bool (*open_link)(void* self, const char* target);
};

inline MessageButton host_message(const HostServices& host, const char* text, MessageStyle style,
                                  const char* caption = "Brevel") {
    return host.message_box(host.self, text, caption, style);
}
inline void host_beep(const HostServices& host) { host.beep(host.self); }
