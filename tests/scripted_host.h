// A host for tests: records every message box, beep, file dialog, link and
// modal dialog, and answers from queues filled by the test.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "machine/host_services.h"

struct ShownMessage {
    std::string text;
    std::string caption;
    MessageStyle style;
};

struct ScriptedHost {
    HostServices services;
    std::vector<ShownMessage> messages;  // every message box shown, in order
    int beeps = 0;
    std::vector<std::string> file_titles;  // titles of file dialogs opened
    std::vector<std::string> links_opened;
    std::vector<int> dialogs_run;  // template ids of modal dialogs run
    // Answers, consumed in order. When a queue is empty the default answer
    // is used: message boxes press OK / Yes, dialogs cancel.
    std::deque<MessageButton> buttons;
    std::deque<std::string> paths;  // empty string = cancel
    std::deque<uint32_t> colors;    // one per colour chooser; cancels when empty
    std::deque<int> dialog_results;
    // Optional hook run for each modal dialog, to fill in the request record.
    int (*dialog_hook)(void* ctx, int template_id, void* request) = nullptr;
    void* dialog_hook_ctx = nullptr;
};

void scripted_host_init(ScriptedHost& host);
