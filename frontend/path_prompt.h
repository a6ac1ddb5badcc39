// The file dialogs' fallback when GTK cannot start (no desktop session, no
// display GTK can open): a small window with a text field for the path, OK
// and Cancel. It checks what it is given the way the real dialogs do: a file
// to open must exist, a file to save needs an existing folder, gets the
// default extension when its name has none, and replacing an existing file
// is confirmed.
#pragma once
#include <cstddef>
#include <string>

#include "machine/host_services.h"

struct SDL_Window;

// Longest path the dialogs hand back (a 1024-character buffer with its
// terminator).
constexpr size_t PATH_PROMPT_MAX = 1023;

enum class PathVerdict {
    Accept,          // `path` is the answer
    Reject,          // stay in the prompt; `message` says why (may be empty)
    ConfirmReplace,  // `path` exists: ask with `message`, Yes accepts
};

struct PathCheck {
    PathVerdict verdict;
    std::string path;  // the whole path, "~/" expanded and, when saving, with the extension
    std::string message;
};

// Checks what was typed into the prompt. `home` stands for "~" (null: no
// expansion); a relative path is taken from the working directory and handed
// back whole.
PathCheck path_prompt_check(const char* typed, bool save, const char* default_extension,
                            const char* home);

// The text the prompt opens with: for a save, the suggested name; for an
// open, the folder of the file named in `request_path` (with its trailing
// '/'), or nothing.
std::string path_prompt_initial_text(const std::string& request_path, bool save);

// Runs the prompt over `owner`, titled with request.title. True with
// request.path set when the user confirmed a path; false on Cancel, Esc, the
// close box, or when the window cannot be made.
bool path_prompt_run(SDL_Window* owner, FileDialogRequest& request, bool save);
