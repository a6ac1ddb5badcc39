/*
 * Checks a typed path the way the file dialogs would and runs the text-field window that asks for
 * it. path_prompt_check expands "~", makes the path absolute, then splits on open and save. An
 * open needs an existing regular file. A save gets the default extension, needs an existing folder
 * and turns an existing target into a replace question. path_prompt_run loops over pump, draw and
 * check until a path is accepted or the window is left, with message boxes for the reasons a path
 * is refused.
 */
#include "frontend/path_prompt.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/dialog_ui.h"
#include "frontend/dialog_window.h"
#include "frontend/frontend.h"
#include "frontend/host_sdl.h"
#include "imgui.h"

namespace {

enum class Kind { Missing, File, Folder, Other };

// stat follows symbolic links, so a link counts as what it points to, and a dangling link is
// Missing.
Kind kind_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

PathCheck reject(std::string message) {
    return PathCheck{PathVerdict::Reject, std::string(), std::move(message)};
}

}  // namespace

PathCheck path_prompt_check(const char* typed, bool save, const char* default_extension,
                            const char* home) {
    std::string path = typed ? typed : "";
    // The empty message keeps the prompt open without a message box, because path_prompt_run shows
    // none for an empty message.
    if (path.empty()) return reject(std::string());
    // Only "~" alone or "~/..." is expanded: with home "/home/u", "~/a.bin" becomes
    // "/home/u/a.bin", while "~user/a.bin" is left as it is. An empty home expands nothing.
    if (home && home[0] && (path == "~" || path.compare(0, 2, "~/") == 0))
        path = std::string(home) + path.substr(1);
    // The dialogs hand back whole paths: one kept in the settings must still
    // name the same file when the program starts elsewhere.
    if (path[0] != '/') {
        // Room for any working directory: a result too long for the dialog
        // is refused below, not cut.
        char absolute[4096 + PATH_PROMPT_MAX + 2];
        // When absolute_path fails, the relative text is kept as typed.
        if (absolute_path(path.c_str(), absolute, sizeof absolute)) path = absolute;
    }

    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty name means the path ends in '/', as in "/home/u/", which is treated like a folder.
    if (name.empty() || kind_of(path) == Kind::Folder)
        return reject(path + "\nThis is a folder.\nType the name of a file.");

    if (!save) {
        // The length limit applies to the expanded, absolute path, not to what was typed.
        if (path.size() > PATH_PROMPT_MAX) return reject("The path is too long.");
        if (kind_of(path) != Kind::File)
            return reject(path + "\nFile not found.\nCheck the file name and try again.");
        return PathCheck{PathVerdict::Accept, path, std::string()};
    }

    char buffer[PATH_PROMPT_MAX + 1];
    if (path.size() > PATH_PROMPT_MAX) return reject("The path is too long.");
    // The copy includes the terminator, which the extra byte of the buffer leaves room for.
    memcpy(buffer, path.c_str(), path.size() + 1);
    add_default_extension(buffer, sizeof buffer, default_extension);
    path = buffer;

    // With the slash at index 0, as in "/a.bin", the folder is "/". With no slash at all, it is
    // the working directory.
    std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    if (kind_of(folder) != Kind::Folder)
        return reject(path + "\nPath does not exist.\nCheck the path and try again.");
    switch (kind_of(path)) {
    case Kind::Missing: return PathCheck{PathVerdict::Accept, path, std::string()};
    case Kind::Folder: return reject(path + "\nThis is a folder.\nType the name of a file.");
    // Any existing entry other than a folder, including a device or other special file, leads to
    // the replace question.
    default:
        return PathCheck{PathVerdict::ConfirmReplace, path,
                         path + " already exists.\nDo you want to replace it?"};
    }
}

// For an open of "/games/x.bin" the text starts as "/games/", so the user only types the name.
std::string path_prompt_initial_text(const std::string& request_path, bool save) {
    if (save) return request_path;
    size_t slash = request_path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return request_path.substr(0, slash + 1);
}

namespace {

enum class PromptAction { None, Ok, Cancel };

// Draws one ImGui frame filling the dialog window and reports which button was clicked in that
// frame. focus_text moves the keyboard into the field, which is asked for on the first frame only.
PromptAction draw_prompt(const FileDialogRequest& request, char* text, size_t size,
                         bool focus_text) {
    PromptAction action = PromptAction::None;
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##path_prompt", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    const float margin = 11.0f;
    float width = io.DisplaySize.x - 2 * margin;
    ImGui::SetCursorPos(ImVec2(margin, 10));
    ImGui::TextUnformatted("File name:");
    ImGui::SetCursorPos(ImVec2(margin, 28));
    ImGui::SetNextItemWidth(width);
    if (focus_text) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##path", text, size);
    // The file types the caller offers, as a reminder of what it expects.
    ImGui::SetCursorPos(ImVec2(margin, 56));
    ImGui::PushTextWrapPos(margin + width);
    // Only the first filter's description is shown; with no filters, or no description, the line
    // stays blank.
    ImGui::TextDisabled("%s", request.filter_count > 0 && request.filters[0].description
                                  ? request.filters[0].description
                                  : "");
    ImGui::PopTextWrapPos();

    float buttons_y = io.DisplaySize.y - 34;
    ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - margin - 75 - 8 - 75, buttons_y));
    if (ImGui::Button("OK", ImVec2(75, 23))) action = PromptAction::Ok;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The extra border marks OK as the button that Enter triggers.
    ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(0, 84, 153, 255), 2.0f, 0, 2.0f);
    ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - margin - 75, buttons_y));
    if (ImGui::Button("Cancel", ImVec2(75, 23))) action = PromptAction::Cancel;
    ImGui::End();
    return action;
}

}  // namespace

bool path_prompt_run(SDL_Window* owner, FileDialogRequest& request, bool save) {
    char text[PATH_PROMPT_MAX + 1];
    // A suggested path longer than PATH_PROMPT_MAX is cut to fit the field.
    snprintf(text, sizeof text, "%s", path_prompt_initial_text(request.path, save).c_str());
    const char* title = request.title ? request.title : (save ? "Save As" : "Open");

    const int width = 460, height = 124;
    int x, y;
    dialog_ui_center_over(owner, width, height, &x, &y);
    DialogUi ui;
    if (!dialog_ui_create(ui, title, x, y, width, height, 0, owner)) return false;
    SDL_ShowWindow(ui.window);
    SDL_RaiseWindow(ui.window);

    bool ok = false, quit = false;
    uint32_t opened = SDL_GetTicks();
    int frames = 0;
    while (true) {
        // The first three frames poll without waiting so the window fills at once. After that each
        // pass may wait, with a timeout of 100, for input.
        DialogSignal signal = dialog_ui_pump(ui, frames < 3 ? 0 : 100);
        if (signal == DialogSignal::Escape || signal == DialogSignal::Close) break;
        if (signal == DialogSignal::Quit) {
            quit = true;
            break;
        }
        // Enter goes straight to the check without drawing, using the text as it stood after the
        // last frame.
        bool confirm = signal == DialogSignal::Enter;
        bool automatic = false;
        if (!confirm) {
            dialog_ui_new_frame(ui);
            PromptAction action = draw_prompt(request, text, sizeof text, frames == 0);
            dialog_ui_present(ui);
            frames++;
            if (action == PromptAction::Cancel) break;
            confirm = action == PromptAction::Ok;
            int auto_result;
            // An automatic close with result 1 counts as OK. Any other result leaves the prompt as
            // a cancel would.
            if (!confirm && dialog_auto_close_due(opened, frames, &auto_result)) {
                if (auto_result != 1) break;
                confirm = automatic = true;
            }
        }
        if (!confirm) continue;

        // With HOME unset, getenv gives null, and "~" is left unexpanded.
        PathCheck check = path_prompt_check(text, save, request.default_extension, getenv("HOME"));
        if (check.verdict == PathVerdict::Accept) {
            request.path = check.path;
            ok = true;
            break;
        }
        // A window closing by itself asks nothing: what it holds is taken
        // as it is or not at all.
        if (automatic) break;
        if (check.verdict == PathVerdict::ConfirmReplace) {
            if (dialog_message_box(ui.window, check.message.c_str(), title,
                                   MessageStyle::WarningYesNo) == MessageButton::Yes) {
                request.path = check.path;
                ok = true;
                break;
            }
        } else if (!check.message.empty()) {
            dialog_message_box(ui.window, check.message.c_str(), title, MessageStyle::Warning);
        }
        // What was typed or clicked here while the box was up does not count.
        dialog_ui_discard_input(ui);
    }
    // Every exit after the window was made passes here, including quit, accept and cancel.
    dialog_ui_destroy(ui);
    if (owner) SDL_RaiseWindow(owner);
    // The quit request is posted again only after the dialog is gone, so the main loop still
    // receives it.
    if (quit) dialog_ui_repost_quit();
    return ok;
}
