/*
 * Fills a ScriptedHost's HostServices table with callbacks that each recover the host from the
 * opaque self pointer, log the request in the host's record vectors and answer from the front of
 * the matching queue. scripted_host_init stores the host's own address as self, so it must run
 * before the services are handed out, and the host must stay where it is afterwards, since a copy
 * or move would leave self pointing at the old object. Null strings are logged as empty ones.
 */
#include "scripted_host.h"

namespace {

ScriptedHost& scripted(void* self) { return *static_cast<ScriptedHost*>(self); }

// Pops the next scripted button; with none queued, the two yes/no styles answer Yes and every
// other style Ok, so a test that queues nothing accepts every prompt.
MessageButton scripted_message_box(void* self, const char* text, const char* caption,
                                   MessageStyle style) {
    ScriptedHost& host = scripted(self);
    host.messages.push_back({text ? text : "", caption ? caption : "", style});
    if (!host.buttons.empty()) {
        MessageButton b = host.buttons.front();
        host.buttons.pop_front();
        return b;
    }
    return (style == MessageStyle::WarningYesNo || style == MessageStyle::QuestionYesNoCancel)
               ? MessageButton::Yes
               : MessageButton::Ok;
}

void scripted_beep(void* self) { scripted(self).beeps++; }

// Serves both open_file and save_file, so one paths queue answers both kinds in the order they
// appear. The title is logged even on cancel; an empty queue or a queued empty string returns
// false and leaves request.path untouched.
bool scripted_file(void* self, FileDialogRequest& request) {
    ScriptedHost& host = scripted(self);
    host.file_titles.push_back(request.title ? request.title : "");
    if (host.paths.empty()) return false;
    std::string p = host.paths.front();
    host.paths.pop_front();
    if (p.empty()) return false;
    request.path = p;
    return true;
}

// The initial colour and second pointer are ignored; *chosen is written only when a colour is
// queued.
bool scripted_color(void* self, uint32_t, uint32_t*, uint32_t* chosen) {
    ScriptedHost& host = scripted(self);
    if (host.colors.empty()) return false;
    *chosen = host.colors.front();
    host.colors.pop_front();
    return true;
}

// A set hook takes over entirely and leaves dialog_results untouched; otherwise results pop in
// order, falling back to 2, which the header describes as cancelling.
int scripted_dialog(void* self, int template_id, void* request) {
    ScriptedHost& host = scripted(self);
    host.dialogs_run.push_back(template_id);
    if (host.dialog_hook) return host.dialog_hook(host.dialog_hook_ctx, template_id, request);
    if (host.dialog_results.empty()) return 2;
    int r = host.dialog_results.front();
    host.dialog_results.pop_front();
    return r;
}

// Always reports success; the target is only recorded.
bool scripted_link(void* self, const char* target) {
    scripted(self).links_opened.push_back(target ? target : "");
    return true;
}

}  // namespace

void scripted_host_init(ScriptedHost& host) {
    host.services.self = &host;
    host.services.message_box = scripted_message_box;
    host.services.beep = scripted_beep;
    host.services.open_file = scripted_file;
    host.services.save_file = scripted_file;
    host.services.choose_color = scripted_color;
    host.services.modal_dialog = scripted_dialog;
    host.services.open_link = scripted_link;
}
