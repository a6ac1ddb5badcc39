// Everything that shows something to the user or asks the user something goes
// through one record of function pointers. The program installs the
// SDL/ImGui/GTK implementation; tests and the headless runner install the
// scripted one below, which records what was shown and answers from a script.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum class MessageStyle {
    Error,             // error icon, OK
    Warning,           // warning icon, OK
    WarningYesNo,      // warning icon, Yes / No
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

inline MessageButton host_message(const HostServices& host, const char* text,
                                  MessageStyle style, const char* caption = "Brevel") {
    return host.message_box(host.self, text, caption, style);
}
inline void host_beep(const HostServices& host) { host.beep(host.self); }

// ------------------------------------------------------------- scripted host

struct ShownMessage {
    std::string text;
    std::string caption;
    MessageStyle style;
};

struct ScriptedHost {
    HostServices services;
    std::vector<ShownMessage> messages;      // every message box shown, in order
    int beeps = 0;
    std::vector<std::string> file_titles;    // titles of file dialogs opened
    std::vector<std::string> links_opened;
    std::vector<int> dialogs_run;            // template ids of modal dialogs run
    // Answers, consumed in order. When a queue is empty the default answer
    // is used: message boxes press OK / Yes, dialogs cancel.
    std::deque<MessageButton> buttons;
    std::deque<std::string> paths;           // empty string = cancel
    std::deque<uint32_t> colors;             // one per colour chooser; cancels when empty
    std::deque<int> dialog_results;
    // Optional hook run for each modal dialog, to fill in the request record.
    int (*dialog_hook)(void* ctx, int template_id, void* request) = nullptr;
    void* dialog_hook_ctx = nullptr;
};

void scripted_host_init(ScriptedHost& host);
