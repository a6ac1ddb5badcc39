// The dialogs' routines driven without a window (what OK, Cancel and every
// button do with the request, the messages shown, what stays open), the
// Remap Controls loop with its settings, the colour chooser's logic, and the
// dialog windows themselves on SDL's dummy video driver.
//
// With BREVEL_DIALOG_SHOW set (202, 203, 203x for the expanded form, 205,
// 206, 207, 208 or "chooser") the Screenshot test opens that window on the
// real display and leaves it up for BREVEL_DIALOG_SHOW_MS milliseconds.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/color_chooser.h"
#include "frontend/dialog_window.h"
#include "frontend/dialogs.h"
#include "frontend/frontend.h"
#include "frontend/gamepad.h"
#include "frontend/key_capture.h"
#include "frontend/screen.h"
#include "frontend/settings.h"
#include "imgui.h"
#include "scripted_host.h"
#include "temp_dir.h"

namespace {

// A scripted host that also remembers what the colour chooser was opened with.
struct TestHost {
    // The ordinary scripted host, whose queues and lists (messages, colours, dialog results,
    // links) the callbacks below read and fill.
    ScriptedHost scripted;
    // The colour each chooser opening started at, in the chooser's 0x00BBGGRR byte order.
    std::vector<uint32_t> chooser_initial;
    // The custom-colour table pointer passed to each opening. It is kept as a pointer so tests can
    // check that the same table is used every time.
    std::vector<uint32_t*> chooser_tables;

    TestHost() {
        scripted_host_init(scripted);
        // The callbacks are captureless lambdas, so they reach this object only through self.
        scripted.services.self = this;
        scripted.services.message_box = [](void* self, const char* text, const char* caption,
                                           MessageStyle style) {
            ScriptedHost& s = static_cast<TestHost*>(self)->scripted;
            s.messages.push_back({text, caption, style});
            return MessageButton::Ok;
        };
        scripted.services.choose_color = [](void* self, uint32_t initial, uint32_t custom[16],
                                            uint32_t* chosen) {
            TestHost& t = *static_cast<TestHost*>(self);
            t.chooser_initial.push_back(initial);
            t.chooser_tables.push_back(custom);
            // An empty colour queue counts as the user cancelling: false is returned and *chosen
            // is not written.
            if (t.scripted.colors.empty()) return false;
            *chosen = t.scripted.colors.front();
            t.scripted.colors.pop_front();
            return true;
        };
        scripted.services.open_link = [](void* self, const char* target) {
            static_cast<TestHost*>(self)->scripted.links_opened.push_back(target);
            return true;
        };
        // Records every template run. A hook, when set, decides the result. Otherwise the next
        // queued result is used, and an empty queue answers 2, which the callers treat as cancel.
        scripted.services.modal_dialog = [](void* self, int template_id, void* request) {
            ScriptedHost& s = static_cast<TestHost*>(self)->scripted;
            s.dialogs_run.push_back(template_id);
            if (s.dialog_hook) return s.dialog_hook(s.dialog_hook_ctx, template_id, request);
            if (s.dialog_results.empty()) return 2;
            int r = s.dialog_results.front();
            s.dialog_results.pop_front();
            return r;
        };
    }
    const HostServices& services() const { return scripted.services; }
    const std::vector<ShownMessage>& messages() const { return scripted.messages; }
};

// ------------------------------------------------------------ parse_hex8

TEST(ParseHex8, ExactlyEightDigits) {
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"410000D3", true, 0x410000D3u}, {"410000d3", true, 0x410000D3u},
        {"EEEEEEEE", true, 0xEEEEEEEEu}, {"00000000", true, 0},
        {"FFFFFFFF", true, 0xFFFFFFFFu}, {"0123abCD", true, 0x0123ABCDu},
        {"1234567", false, 0},    // seven digits
        {"123456789", false, 0},  // a ninth character
        {"1234 678", false, 0},   // a blank among them
        {" 12345678", false, 0},         {"12345678 ", false, 0},
        {"+1234567", false, 0},          {"-1234567", false, 0},
        {"0x123456", false, 0},          {"0x12345678", false, 0},
        {"1234567G", false, 0},          {"", false, 0},
    };
    for (const auto& c : cases) {
        // The sentinel shows whether a failing parse wrote to the value.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(parse_hex8(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, 0xDEADBEEFu) << "failure leaves the value: " << c.text;
        }
    }
    uint32_t value = 0;
    // A null text fails like an empty one.
    EXPECT_FALSE(parse_hex8(nullptr, &value));
}

// ------------------------------------------------------------ Edit Hardware ID

class HardwareIdDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // "%08X" gives the eight capitals 410000D3. The value starts at 0 so that a confirmed OK
        // is visible.
        snprintf(request.text, sizeof request.text, "%08X", 0x410000D3u);
        request.value = 0;
        ASSERT_TRUE(dialog_open(dlg, DIALOG_HARDWARE_ID, &host.services(), &request));
    }
    TestHost host;
    HardwareIdRequest request;
    DialogState dlg;
};

TEST_F(HardwareIdDialog, OpensWithTheCurrentId) {
    EXPECT_STREQ(dlg.caption, "Edit Hardware ID");
    EXPECT_STREQ(dialog_text(dlg, DLG_HWID_EDIT), "410000D3");
    EXPECT_EQ(dialog_item(dlg, DLG_HWID_EDIT)->limit, 8);
    // A result of 0 means the dialog is still open.
    EXPECT_EQ(dlg.result, 0);
}

TEST_F(HardwareIdDialog, OkStoresTheValue) {
    dialog_type(dlg, DLG_HWID_EDIT, "deadbeef");
    EXPECT_STREQ(dialog_text(dlg, DLG_HWID_EDIT), "DEADBEEF");  // the edit writes capitals
    dialog_click(dlg, DIALOG_OK);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    EXPECT_EQ(request.value, 0xDEADBEEFu);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(HardwareIdDialog, EnterPressesOk) {
    dialog_press_enter(dlg);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    // Enter parses the unchanged text, so the value becomes the ID the dialog opened with.
    EXPECT_EQ(request.value, 0x410000D3u);
}

TEST_F(HardwareIdDialog, BadIdShowsTheMessageAndStaysOpen) {
    // Each bad text leaves the result at 0, adds exactly one error box and keeps the text as
    // typed, upper-cased. request.value is never written.
    for (const char* typed : {"1234567", "1234 678", "0x123456", "", "GGGGGGGG"}) {
        SCOPED_TRACE(typed);
        size_t before = host.messages().size();
        dialog_type(dlg, DLG_HWID_EDIT, typed);
        dialog_click(dlg, DIALOG_OK);
        EXPECT_EQ(dlg.result, 0);
        ASSERT_EQ(host.messages().size(), before + 1);
        const ShownMessage& m = host.messages().back();
        EXPECT_EQ(m.text, "Expected exactly 8 hex digits (0-9, A-F).");
        EXPECT_EQ(m.caption, "Brevel");
        EXPECT_EQ(m.style, MessageStyle::Error);
        std::string shown = typed;  // the text as typed, in capitals
        for (char& ch : shown) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(std::string(dialog_text(dlg, DLG_HWID_EDIT)), shown);
    }
    EXPECT_EQ(request.value, 0u);
}

TEST_F(HardwareIdDialog, TypingStopsAtEightCharacters) {
    dialog_type(dlg, DLG_HWID_EDIT, "123456789");
    // The edit's limit of 8 drops the ninth character, so what is left parses.
    EXPECT_STREQ(dialog_text(dlg, DLG_HWID_EDIT), "12345678");
    dialog_click(dlg, DIALOG_OK);
    EXPECT_EQ(request.value, 0x12345678u);
}

TEST_F(HardwareIdDialog, CancelEscAndCloseBoxCancel) {
    dialog_type(dlg, DLG_HWID_EDIT, "12345678");
    dialog_press_escape(dlg);
    EXPECT_EQ(dlg.result, DIALOG_CANCEL);
    EXPECT_EQ(request.value, 0u);
    // A new state, because the first one has already closed.
    DialogState again;
    ASSERT_TRUE(dialog_open(again, DIALOG_HARDWARE_ID, &host.services(), &request));
    dialog_click(again, DIALOG_CANCEL);
    EXPECT_EQ(again.result, DIALOG_CANCEL);
}

TEST(HardwareIdEntry, ReturnsWhetherConfirmed) {
    TestHost host;
    HardwareIdRequest request{"410000D3", 0};
    // A run answered 1 reports true and one answered 2 reports false. Both runs use template 202.
    host.scripted.dialog_results = {1, 2};
    EXPECT_TRUE(run_hardware_id_dialog(host.services(), request));
    EXPECT_FALSE(run_hardware_id_dialog(host.services(), request));
    EXPECT_EQ(host.scripted.dialogs_run, (std::vector<int>{202, 202}));
}

// ------------------------------------------------------------ IR Link address

class AddressDialog : public ::testing::Test {
protected:
    void open(const char* initial) {
        // Caption and prompt come from the caller, so one template serves both the listen and
        // connect commands.
        request.caption = "Connect Over Network";
        request.prompt = "Address of the machine that hosts the session, as host:port.";
        snprintf(request.text, sizeof request.text, "%s", initial);
        ASSERT_TRUE(dialog_open(dlg, DIALOG_ADDRESS, &host.services(), &request));
    }
    TestHost host;
    AddressRequest request;
    DialogState dlg;
};

TEST_F(AddressDialog, CaptionPromptAndTextFromTheCaller) {
    open("192.168.1.20:27411");
    EXPECT_STREQ(dlg.caption, "Connect Over Network");
    EXPECT_STREQ(dialog_text(dlg, DLG_ADDRESS_PROMPT),
                 "Address of the machine that hosts the session, as host:port.");
    EXPECT_STREQ(dialog_text(dlg, DLG_ADDRESS_EDIT), "192.168.1.20:27411");
    // The edit allows 255 characters, unlike the hardware ID's 8.
    EXPECT_EQ(dialog_item(dlg, DLG_ADDRESS_EDIT)->limit, 255);
}

TEST_F(AddressDialog, OkReturnsTheTextTyped) {
    open("");
    dialog_type(dlg, DLG_ADDRESS_EDIT, "Peer.Example:27411");
    dialog_click(dlg, DIALOG_OK);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    EXPECT_STREQ(request.text, "Peer.Example:27411");  // no upper-casing here
}

TEST_F(AddressDialog, EmptyAddressShowsTheMessageAndStaysOpen) {
    open("");
    // Enter on an empty text shows one error box and keeps the dialog open. A second Enter after
    // typing succeeds.
    dialog_press_enter(dlg);
    EXPECT_EQ(dlg.result, 0);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].text, "Enter an address.");
    EXPECT_EQ(host.messages()[0].caption, "Brevel");
    EXPECT_EQ(host.messages()[0].style, MessageStyle::Error);
    dialog_type(dlg, DLG_ADDRESS_EDIT, "27411");
    dialog_press_enter(dlg);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    EXPECT_STREQ(request.text, "27411");
}

TEST_F(AddressDialog, LongestAddressIs255Characters) {
    open("");
    std::string long_text(300, 'a');
    dialog_type(dlg, DLG_ADDRESS_EDIT, long_text.c_str());
    dialog_click(dlg, DIALOG_OK);
    // 300 typed characters are cut to the edit's 255.
    EXPECT_EQ(strlen(request.text), 255u);
}

TEST_F(AddressDialog, CancelLeavesTheRequest) {
    open("old:1");
    dialog_type(dlg, DLG_ADDRESS_EDIT, "new:2");
    dialog_press_escape(dlg);
    EXPECT_EQ(dlg.result, DIALOG_CANCEL);
    // Escape leaves the request's text as the caller set it, whatever was typed.
    EXPECT_STREQ(request.text, "old:1");
}

// ------------------------------------------------------------ About

TEST(AboutDialog, VersionLinksAndButtons) {
    TestHost host;
    AboutRequest request;
    snprintf(request.project_target, sizeof request.project_target, "file:///opt/brevel/README.md");
    snprintf(request.licence_target, sizeof request.licence_target, "file:///opt/brevel/LICENSE");
    DialogState dlg;
    ASSERT_TRUE(dialog_open(dlg, DIALOG_ABOUT, &host.services(), &request));
    EXPECT_STREQ(dlg.caption, "About Brevel");
    EXPECT_STREQ(dialog_text(dlg, DLG_ABOUT_VERSION), "Brevel v1.24");
    // Link texts carry <a> markup. The project link's text is its target itself.
    EXPECT_STREQ(dialog_text(dlg, DLG_ABOUT_PROJECT_LINK), "<a>file:///opt/brevel/README.md</a>");
    EXPECT_STREQ(dialog_text(dlg, DLG_ABOUT_LICENCE_LINK),
                 "Released under the <a>MIT License</a>.");

    dialog_activate_link(dlg, DLG_ABOUT_PROJECT_LINK);
    dialog_activate_link(dlg, DLG_ABOUT_LICENCE_LINK);
    dialog_activate_link(dlg, DLG_ABOUT_VERSION);  // not a link: ignored
    EXPECT_EQ(host.scripted.links_opened, (std::vector<std::string>{"file:///opt/brevel/README.md",
                                                                    "file:///opt/brevel/LICENSE"}));
    // Opening links does not close the dialog.
    EXPECT_EQ(dlg.result, 0);
    dialog_press_enter(dlg);
    EXPECT_EQ(dlg.result, DIALOG_OK);

    DialogState again;
    ASSERT_TRUE(dialog_open(again, DIALOG_ABOUT, &host.services(), &request));
    dialog_press_escape(again);
    EXPECT_EQ(again.result, DIALOG_CANCEL);
}

TEST(AboutDialog, LinksOpenTheInstalledReadmeAndLicence) {
    // The build directory sits in the source tree, which holds both files.
    AboutRequest request;
    std::string build_dir = std::string(BREVEL_SOURCE_DIR) + "/build-dlg-about";
    // The directory only has to exist while about_request_init looks at it, so it is removed
    // straight after.
    mkdir(build_dir.c_str(), 0700);
    about_request_init(request, build_dir.c_str());
    rmdir(build_dir.c_str());
    char real_source[PATH_MAX];
    // Compared against the resolved source path, because that is the form the targets are written
    // in.
    ASSERT_NE(realpath(BREVEL_SOURCE_DIR, real_source), nullptr);
    EXPECT_EQ(std::string(request.project_target),
              "file://" + std::string(real_source) + "/README.md");
    EXPECT_EQ(std::string(request.licence_target),
              "file://" + std::string(real_source) + "/LICENSE");

    // Beside the program wins; characters outside a plain path are escaped.
    char tmpl[] = "/tmp/brevel about#XXXXXX";
    // The directory name holds a space and a '#', which must come out as %20 and %23. The random
    // characters from mkdtemp follow unchanged.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/README.md") << "readme";
    about_request_init(request, dir.c_str());
    std::string suffix = std::string(tmpl + strlen("/tmp/brevel about#"));
    EXPECT_EQ(std::string(request.project_target),
              "file:///tmp/brevel%20about%23" + suffix + "/README.md");
    unlink((dir + "/README.md").c_str());
    rmdir(dir.c_str());
}

// A build directory outside the source tree has no README beside or above
// it: the links lead to the source tree the program was built from, never
// to a file that is not there.
TEST(AboutDialog, BuildOutsideTheSourceTreeLinksToItsDocuments) {
    char tmpl[] = "/tmp/brevel_build_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // "out" inside a new temporary directory, so neither it nor any directory above it holds a
    // README.
    std::string build_dir = std::string(tmpl) + "/out";
    mkdir(build_dir.c_str(), 0700);
    AboutRequest request;
    about_request_init(request, build_dir.c_str());
    rmdir(build_dir.c_str());
    rmdir(tmpl);
    char real_source[PATH_MAX];
    ASSERT_NE(realpath(BREVEL_SOURCE_DIR, real_source), nullptr);
    EXPECT_EQ(std::string(request.project_target),
              "file://" + std::string(real_source) + "/README.md");
    EXPECT_EQ(std::string(request.licence_target),
              "file://" + std::string(real_source) + "/LICENSE");
    // With the scheme stripped, each target names a file that exists.
    for (const char* target : {request.project_target, request.licence_target}) {
        struct stat st;
        EXPECT_EQ(stat(target + strlen("file://"), &st), 0) << target;
    }
}

TEST(AboutDialog, EntryRunsTemplate207) {
    TestHost host;
    // run_about_dialog builds its request from the given directory and runs template 207 once.
    run_about_dialog(host.services(), BREVEL_SOURCE_DIR);
    EXPECT_EQ(host.scripted.dialogs_run, std::vector<int>{207});
}

// ------------------------------------------------------------ Remap Controls

class RemapControls : public ::testing::Test {
protected:
    void SetUp() override {
        fe = std::make_unique<FrontEnd>();
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        snprintf(fe->settings_path, sizeof fe->settings_path, "%s/settings.cfg", dir.c_str());
        // Key bindings are built from the setting names first, then the gamepad bindings on top of
        // them.
        settings_load(fe->settings, fe->settings_path);  // no file: the defaults
        build_bindings(fe->bindings, fe->settings, lookup);
        pad_build_bindings(fe->bindings, fe->settings);
        // The host hands out const services, while the front end keeps a non-const pointer.
        fe->host = const_cast<HostServices*>(&host.services());
    }
    // Turns the key names kept in settings into scancodes.
    static int lookup(const char* name) { return SDL_GetScancodeFromName(name); }
    std::string settings_file() {
        std::ifstream f(fe->settings_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Tests where nothing should be saved check that the file was never created.
    bool file_exists() {
        struct stat st;
        return stat(fe->settings_path, &st) == 0;
    }

    // Captures answer from this list, one per capture.
    static int scripted_capture(void* ctx, FrontEnd& fe, int index) {
        // Takes one answer from the front of keys for each capture, so a test must list at least
        // one key per capture it triggers. A 0 answers as a capture cancelled with Esc.
        auto* self = static_cast<RemapControls*>(ctx);
        self->captured_for.push_back(index);
        char prompt[256];
        // The prompt is built from the binding's label, as the real capture would show it.
        key_capture_prompt(fe.bindings[index].label, prompt, sizeof prompt);
        self->prompts.push_back(prompt);
        int key = self->keys.front();
        self->keys.erase(self->keys.begin());
        return key;
    }
    static int64_t scripted_pad_capture(void* ctx, FrontEnd&, int index) {
        auto* self = static_cast<RemapControls*>(ctx);
        self->pad_captured_for.push_back(index);
        // Pad answers are a mask of pad_bit values, -1 for a cancelled capture and 0 to clear the
        // binding.
        int64_t inputs = self->pad_answers.front();
        self->pad_answers.erase(self->pad_answers.begin());
        return inputs;
    }

    // Runs the real routine for each Remap Controls opening: records the key
    // texts shown, then ends as scripted.
    static int remap_hook(void* ctx, int template_id, void* request) {
        auto* self = static_cast<RemapControls*>(ctx);
        DialogState dlg;
        // A template the state can't open answers 2, like a cancel.
        if (!dialog_open(dlg, template_id, &self->host.services(), request)) return 2;
        std::vector<std::string> shown;
        std::vector<std::string> pads;
        // The texts are recorded before the click, so shown[k] is what the k-th opening displayed.
        for (int i = 0; i < DLG_REMAP_ROWS; i++) {
            shown.push_back(dialog_text(dlg, DLG_REMAP_KEY_TEXT + i));
            pads.push_back(dialog_text(dlg, DLG_REMAP_PAD_TEXT + i));
        }
        self->shown.push_back(shown);
        self->shown_pads.push_back(pads);
        int click = self->clicks.front();
        self->clicks.erase(self->clicks.begin());
        // A negative scripted click presses Escape instead of a button.
        if (click < 0) dialog_press_escape(dlg);
        else dialog_click(dlg, click);
        // Returning the state's result lets the loop see exactly what the real dialog ended with.
        return dlg.result;
    }
    void use_real_routine() {
        host.scripted.dialog_hook = remap_hook;
        host.scripted.dialog_hook_ctx = this;
    }

    TestHost host;
    std::unique_ptr<FrontEnd> fe;
    TempDir tmp{"brevel_remap"};
    std::string dir;
    // Scancodes the key capture answers with, one per capture, in order.
    std::vector<int> keys;
    // The button clicked in each opening of the dialog, in order. A negative entry is Escape.
    std::vector<int> clicks;
    // The binding index each key capture was asked for.
    std::vector<int> captured_for;
    std::vector<std::string> prompts;
    // The key column of every opening, one vector of rows per opening.
    std::vector<std::vector<std::string>> shown;
    // Pad capture answers, one per pad capture, in order.
    std::vector<int64_t> pad_answers;
    std::vector<int> pad_captured_for;
    // The gamepad column of every opening, like shown.
    std::vector<std::vector<std::string>> shown_pads;
};

TEST_F(RemapControls, DialogShowsKeyNamesAndChangeEndsWithItsRow) {
    // The request points at the front end's bindings, so the dialog shows them as they are now.
    RemapRequest request{fe->bindings};
    // A scancode of 0 shows as "(unbound)", row 12 below.
    fe->bindings[BIND_REWIND].scancode = 0;
    DialogState dlg;
    ASSERT_TRUE(dialog_open(dlg, DIALOG_REMAP_CONTROLS, &host.services(), &request));
    EXPECT_STREQ(dlg.caption, "Remap Controls");
    // The default keys, one per row, in binding order.
    const char* names[] = {"Up", "Down", "Left", "Right", "Z",   "F12",       "F8",
                           "F5", "F9",   "P",    "F",     "Tab", "(unbound)", "Q"};
    for (int i = 0; i < DLG_REMAP_ROWS; i++) {
        EXPECT_STREQ(dialog_text(dlg, DLG_REMAP_KEY_TEXT + i), names[i]) << i;
    }
    // A Change button ends the dialog with a result naming its row: row 13 gives 113.
    dialog_click(dlg, DLG_REMAP_CHANGE + 13);
    EXPECT_EQ(dlg.result, 113);
    // OK and Cancel both end with DIALOG_CANCEL, so the loop cannot tell them apart.
    for (int close_by : {DIALOG_OK, DIALOG_CANCEL}) {
        DialogState again;
        ASSERT_TRUE(dialog_open(again, DIALOG_REMAP_CONTROLS, &host.services(), &request));
        dialog_click(again, close_by);
        EXPECT_EQ(again.result, DIALOG_CANCEL);
    }
}

TEST_F(RemapControls, CapturePromptNamesTheAction) {
    char prompt[256];
    key_capture_prompt("Movie Read-Only", prompt, sizeof prompt);
    EXPECT_STREQ(prompt,
                 "Press the key you want to use for Movie Read-Only.\n\nPress Esc to cancel.");
}

TEST_F(RemapControls, KeyOfAnotherActionMovesAndEveryKeyIsSaved) {
    use_real_routine();
    // Change on Fire's row, then OK when the dialog reopens.
    clicks = {DLG_REMAP_CHANGE + BIND_FIRE, DIALOG_OK};
    keys = {SDL_SCANCODE_UP};
    remap_controls_loop(*fe, scripted_capture, this);

    EXPECT_EQ(captured_for, std::vector<int>{BIND_FIRE});
    EXPECT_EQ(prompts[0], "Press the key you want to use for Fire/Action.\n\nPress Esc to cancel.");
    // Up held the key Fire was given, so it is cleared rather than left sharing it.
    EXPECT_EQ(fe->bindings[BIND_UP].scancode, 0);
    EXPECT_EQ(fe->bindings[BIND_FIRE].scancode, SDL_SCANCODE_UP);
    // The dialog reopened with the new names.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1][BIND_UP], "(unbound)");
    EXPECT_EQ(shown[1][BIND_FIRE], "Up");
    // All fourteen keys were written, the moved one as "(unbound)".
    std::string file = settings_file();
    EXPECT_NE(file.find("key_up=(unbound)\n"), std::string::npos) << file;
    EXPECT_NE(file.find("key_fire=Up\n"), std::string::npos) << file;
    EXPECT_NE(file.find("key_down=Down\n"), std::string::npos) << file;
    EXPECT_NE(file.find("key_movie_read_only=Q\n"), std::string::npos) << file;
    EXPECT_STREQ(fe->settings.key_up, "(unbound)");
    EXPECT_STREQ(fe->settings.key_fire, "Up");
    // Template 205 ran twice: once before the change and once after it.
    EXPECT_EQ(host.scripted.dialogs_run, (std::vector<int>{205, 205}));
}

TEST_F(RemapControls, EscInTheCaptureChangesNothing) {
    use_real_routine();
    clicks = {DLG_REMAP_CHANGE + BIND_PAUSE, -1};  // then Esc in the dialog
    // A capture answer of 0 assigns nothing, so nothing is saved.
    keys = {0};
    remap_controls_loop(*fe, scripted_capture, this);
    EXPECT_EQ(fe->bindings[BIND_PAUSE].scancode, SDL_SCANCODE_P);
    EXPECT_FALSE(file_exists());  // nothing saved
    EXPECT_EQ(shown.size(), 2u);  // but Remap Controls reopened
}

TEST_F(RemapControls, SameKeyForTheSameActionStillSaves) {
    use_real_routine();
    clicks = {DLG_REMAP_CHANGE + BIND_LEFT, DIALOG_OK};
    keys = {SDL_SCANCODE_LEFT};
    KeyBinding before[BINDING_COUNT];
    memcpy(before, fe->bindings, sizeof before);
    remap_controls_loop(*fe, scripted_capture, this);
    EXPECT_EQ(memcmp(before, fe->bindings, sizeof before), 0);
    // Assigning a key its own action already has changes no binding, but the file is still
    // written.
    EXPECT_TRUE(file_exists());
    EXPECT_NE(settings_file().find("key_left=Left\n"), std::string::npos);
}

TEST_F(RemapControls, SeveralAssignmentsInOneRun) {
    use_real_routine();
    clicks = {DLG_REMAP_CHANGE + BIND_UP, DLG_REMAP_CHANGE + BIND_DOWN, DLG_REMAP_CHANGE + BIND_UP,
              DIALOG_CANCEL};
    keys = {SDL_SCANCODE_W, SDL_SCANCODE_W, SDL_SCANCODE_I};
    remap_controls_loop(*fe, scripted_capture, this);
    EXPECT_EQ(fe->bindings[BIND_UP].scancode, SDL_SCANCODE_I);
    EXPECT_EQ(fe->bindings[BIND_DOWN].scancode, SDL_SCANCODE_W);
    std::string file = settings_file();
    EXPECT_NE(file.find("key_up=I\n"), std::string::npos);
    EXPECT_NE(file.find("key_down=W\n"), std::string::npos);
    // What was written reads back as the same bindings.
    Settings reread;
    ASSERT_TRUE(settings_load(reread, fe->settings_path));
    KeyBinding rebuilt[BINDING_COUNT];
    build_bindings(rebuilt, reread, lookup);
    for (int i = 0; i < BINDING_COUNT; i++)
        EXPECT_EQ(rebuilt[i].scancode, fe->bindings[i].scancode) << i;
}

TEST_F(RemapControls, NoDialogEndsTheLoop) {
    host.scripted.dialog_results = {};  // the scripted host cancels
    keys = {};
    remap_controls_loop(*fe, scripted_capture, this);
    // The loop stops at that first cancel without asking for a key.
    EXPECT_TRUE(captured_for.empty());
    EXPECT_EQ(host.scripted.dialogs_run.size(), 1u);
}

TEST_F(RemapControls, GamepadColumnCapturesAPadInput) {
    use_real_routine();
    clicks = {DLG_REMAP_PAD_CHANGE + BIND_QUICK_SAVE, DLG_REMAP_PAD_CHANGE + BIND_UP,
              DLG_REMAP_PAD_CHANGE + BIND_REWIND, DIALOG_OK};
    // Quick save gets A (taken from Fire/Action), Up's capture is cancelled,
    // Rewind is cleared with Delete.
    pad_answers = {pad_bit(PAD_INPUT_A), -1, 0};
    // The pad capture is the optional fourth argument. Without it, pad Change buttons capture
    // nothing.
    remap_controls_loop(*fe, scripted_capture, this, scripted_pad_capture);

    EXPECT_EQ(pad_captured_for, (std::vector<int>{BIND_QUICK_SAVE, BIND_UP, BIND_REWIND}));
    EXPECT_TRUE(captured_for.empty()) << "no key was asked for";
    EXPECT_EQ(fe->bindings[BIND_QUICK_SAVE].pad, pad_bit(PAD_INPUT_A));
    // A pad input belongs to one action, like a key: Fire loses A and keeps B.
    EXPECT_EQ(fe->bindings[BIND_FIRE].pad, pad_bit(PAD_INPUT_B));
    EXPECT_EQ(fe->bindings[BIND_REWIND].pad, 0u);
    // Up's cancelled capture leaves both of its inputs.
    EXPECT_EQ(fe->bindings[BIND_UP].pad, pad_bit(PAD_INPUT_DPAD_UP) | pad_bit(PAD_INPUT_STICK_UP));
    // Shown before and after each change.
    ASSERT_EQ(shown_pads.size(), 4u);
    // Four openings: one before each of the three changes and one that ended with OK. Opening k
    // shows the state after k changes.
    EXPECT_EQ(shown_pads[0][BIND_FIRE], "A, B");
    EXPECT_EQ(shown_pads[0][BIND_UP], "D-Up, LS Up");
    EXPECT_EQ(shown_pads[0][BIND_QUICK_SAVE], "(unbound)");
    EXPECT_EQ(shown_pads[1][BIND_QUICK_SAVE], "A");
    EXPECT_EQ(shown_pads[1][BIND_FIRE], "B");
    EXPECT_EQ(shown_pads[3][BIND_REWIND], "(unbound)");
    EXPECT_EQ(shown[3][BIND_REWIND], "Backspace") << "the key stays";
    // Saved: the changed pad lines, the keys as before.
    std::string file = settings_file();
    EXPECT_NE(file.find("\npad_quick_save=a\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\npad_fire=b\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\npad_rewind=(unbound)\n"), std::string::npos) << file;
    // Up's pad inputs never changed, so no pad_up line is written.
    EXPECT_EQ(file.find("pad_up="), std::string::npos) << file;
    // Every key line is written, including Fire's unchanged Z.
    EXPECT_NE(file.find("\nkey_fire=Z\n"), std::string::npos) << file;
}

TEST_F(RemapControls, GamepadChangeEndsWithItsRowAndWithoutACaptureReopens) {
    RemapRequest request{fe->bindings};
    DialogState dlg;
    ASSERT_TRUE(dialog_open(dlg, DIALOG_REMAP_CONTROLS, &host.services(), &request));
    dialog_click(dlg, DLG_REMAP_PAD_CHANGE + 13);
    // The gamepad column's results are counted from DLG_REMAP_PAD_RESULT, apart from the key
    // column's.
    EXPECT_EQ(dlg.result, DLG_REMAP_PAD_RESULT + 13);

    use_real_routine();
    clicks = {DLG_REMAP_PAD_CHANGE + BIND_FIRE, -1};
    // Without a pad capture, a pad Change only reopens the dialog. Fire keeps A and B, and nothing
    // is saved.
    remap_controls_loop(*fe, scripted_capture, this);  // no pad capture given
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(fe->bindings[BIND_FIRE].pad, pad_bit(PAD_INPUT_A) | pad_bit(PAD_INPUT_B));
    EXPECT_FALSE(file_exists());
}

TEST(RemapAssign, DuplicatesAreCleared) {
    KeyBinding b[BINDING_COUNT] = {};
    // Scancodes 10 to 23, all different.
    for (int i = 0; i < BINDING_COUNT; i++) b[i].scancode = 10 + i;
    // Giving row 3 the key of row 7 clears row 7.
    remap_assign(b, 3, 10 + 7);
    EXPECT_EQ(b[3].scancode, 17);
    EXPECT_EQ(b[7].scancode, 0);
    remap_assign(b, 3, 17);  // again: unchanged
    EXPECT_EQ(b[3].scancode, 17);
    remap_assign(b, BINDING_COUNT, 5);  // out of range: ignored
    remap_assign(b, -1, 5);
    EXPECT_EQ(b[0].scancode, 10);
}

// ------------------------------------------------------------ key capture events

TEST(KeyCapture, EventsThatEndTheWait) {
    SDL_Event e{};
    int scancode = -1;
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    // A key press ends the wait with its scancode.
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Key);
    EXPECT_EQ(scancode, SDL_SCANCODE_Z);
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Cancel);
    e.key.keysym.scancode = static_cast<SDL_Scancode>(0);
    // Scancode 0 is no key at all: it is ignored rather than taken.
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Ignore);
    e.type = SDL_KEYUP;
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    // Only presses end the wait, never releases.
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Ignore);
    e.type = SDL_QUIT;
    // Quit cancels the wait, while mouse and text input are ignored.
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Cancel);
    e.type = SDL_MOUSEBUTTONDOWN;
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Ignore);
    e.type = SDL_TEXTINPUT;
    EXPECT_EQ(key_capture_event(e, &scancode), KeyCaptureStep::Ignore);
}

TEST(KeyCapture, BoxCentredOverTheMainWindow) {
    int x, y;
    // x = 100 + (512 - 330) / 2 = 191 and y = 50 + (560 - 65) / 2 = 297, with the odd 495 halved
    // down to 247.
    key_capture_box_position(100, 50, 512, 560, 330, 65, &x, &y);
    EXPECT_EQ(x, 100 + 91);
    EXPECT_EQ(y, 50 + 247);
    // A box wider than the window: the half truncates toward zero.
    key_capture_box_position(0, 0, 100, 20, 331, 65, &x, &y);
    // (100 - 331) / 2 = -115 and (20 - 65) / 2 = -22.
    EXPECT_EQ(x, -115);
    EXPECT_EQ(y, -22);
}

// ------------------------------------------------------------ Advanced Colors

class AdvancedColors : public ::testing::Test {
protected:
    void open(const char* pixel = "111A15", const char* screen = "BCC7B9",
              const char* shadow = "909A8E", bool shadows = true) {
        // Resetting the request leaves the result colours at 0, so a test can tell whether OK
        // wrote them.
        request = AdvancedColorsRequest{};
        snprintf(request.pixel, sizeof request.pixel, "%s", pixel);
        snprintf(request.screen, sizeof request.screen, "%s", screen);
        snprintf(request.shadow, sizeof request.shadow, "%s", shadow);
        request.show_shadows = shadows;
        ASSERT_TRUE(dialog_open(dlg, DIALOG_ADVANCED_COLORS, &host.services(), &request));
    }
    std::string text(int id) { return dialog_text(dlg, id); }
    // Six capitals and a terminator.
    static std::string hex(uint32_t c) {
        char out[7];
        format_color_hex(c, out);
        return out;
    }
    TestHost host;
    AdvancedColorsRequest request;
    DialogState dlg;
};

// The controls hidden while collapsed: among them the three colour edits, their Choose buttons and
// the match button 1038.
const int EXPANDED_PART[] = {1034, 1039, 1004, 1005, 1035, 1002, 1003, 1036, 1006, 1007, 1038};

TEST_F(AdvancedColors, OpensCollapsedWithTheCurrentColours) {
    open("111A15", "BCC7B9", "909A8E", true);
    EXPECT_STREQ(dlg.caption, "Advanced Colors");
    EXPECT_EQ(text(1002), "111A15");
    EXPECT_EQ(text(1004), "BCC7B9");
    EXPECT_EQ(text(1006), "909A8E");
    // Each colour edit takes six characters.
    for (int id : {1002, 1004, 1006}) EXPECT_EQ(dialog_item(dlg, id)->limit, 6);
    EXPECT_TRUE(dialog_checked(dlg, 1041));
    for (int id : EXPANDED_PART) EXPECT_FALSE(dialog_visible(dlg, id)) << id;
    EXPECT_EQ(text(1033), "Custom Colors >>");
    // Collapsed: 7 units below the bottom of the Custom Colors button.
    const DialogControl& expand = dlg.tmpl->controls[dialog_template_find(*dlg.tmpl, 1033)];
    EXPECT_EQ(dlg.client_height,
              dialog_units_to_px_y(expand.y + expand.height) + dialog_units_to_px_y(7));
    EXPECT_EQ(dlg.client_width, dialog_units_to_px_x(190));
}

TEST_F(AdvancedColors, CustomColorsButtonTogglesTheExpandedPart) {
    open();
    // Kept so the test can check that collapsing gives back exactly the first height.
    int collapsed = dlg.client_height;
    dialog_click(dlg, 1033);
    for (int id : EXPANDED_PART) EXPECT_TRUE(dialog_visible(dlg, id)) << id;
    EXPECT_EQ(text(1033), "Custom Colors <<");
    // Expanded, the height is the full 268 units, whatever the collapsed height was.
    EXPECT_EQ(dlg.client_height, dialog_units_to_px_y(268));
    dialog_click(dlg, 1033);
    for (int id : EXPANDED_PART) EXPECT_FALSE(dialog_visible(dlg, id)) << id;
    EXPECT_EQ(text(1033), "Custom Colors >>");
    EXPECT_EQ(dlg.client_height, collapsed);
}

TEST_F(AdvancedColors, OkReturnsTheThreeColoursAndTheFlag) {
    open();
    dialog_click(dlg, 1033);
    dialog_type(dlg, 1002, "0a0b0c");  // lower case is accepted (the edit shows capitals)
    dialog_type(dlg, 1004, "F0F0F0");
    dialog_type(dlg, 1006, "808080");
    // The check box writes request.show_shadows at once, before OK.
    dialog_click(dlg, 1041);
    EXPECT_FALSE(request.show_shadows);  // the check box updates the flag
    dialog_click(dlg, DIALOG_OK);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    // OK parses each edit and adds an opaque alpha byte: 0a0b0c becomes 0x0A0B0CFF.
    EXPECT_EQ(request.pixel_color, 0x0A0B0CFFu);
    EXPECT_EQ(request.screen_color, 0xF0F0F0FFu);
    EXPECT_EQ(request.shadow_color, 0x808080FFu);
    EXPECT_FALSE(request.show_shadows);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(AdvancedColors, BadColourShowsTheMessageAndStaysOpen) {
    const struct {
        int edit;
        const char* text;
    } cases[] = {{1002, "12345"}, {1004, "12345G"}, {1006, ""}, {1004, "1234 6"}};
    // Five digits, a non-hex digit, an empty edit and a blank. Each case opens a new dialog, and
    // Enter must keep it open with one more error box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        open();
        dialog_click(dlg, 1033);
        dialog_type(dlg, c.edit, c.text);
        dialog_press_enter(dlg);
        EXPECT_EQ(dlg.result, 0);
        ASSERT_FALSE(host.messages().empty());
        const ShownMessage& m = host.messages().back();
        EXPECT_EQ(m.text, "Every color needs exactly 6 hex digits (0-9, A-F), e.g. \"1A2B3C\".");
        EXPECT_EQ(m.caption, "Brevel");
        EXPECT_EQ(m.style, MessageStyle::Error);
    }
}

TEST_F(AdvancedColors, ChooseButtonsFillTheirEdit) {
    open("111A15", "zzzzzz", "909A8E");
    dialog_click(dlg, 1033);
    host.scripted.colors = {0x00332211u, 0x00665544u};  // 0x00BBGGRR
    dialog_click(dlg, 1003);                            // pixel
    // The chooser answers 0x00332211, shown as 112233.
    EXPECT_EQ(text(1002), "112233");
    dialog_click(dlg, 1005);  // screen, not a valid colour: the chooser starts at black
    EXPECT_EQ(text(1004), "445566");
    dialog_click(dlg, 1007);  // cancelled: nothing changes
    EXPECT_EQ(text(1006), "909A8E");
    ASSERT_EQ(host.chooser_initial.size(), 3u);
    // The chooser opens at the edit's colour in its own byte order: 111A15 starts at 0x00151A11.
    EXPECT_EQ(host.chooser_initial[0], 0x00151A11u);
    EXPECT_EQ(host.chooser_initial[1], 0x00000000u);
    EXPECT_EQ(host.chooser_initial[2], 0x008E9A90u);
    // One custom colour table for every button, kept for the run.
    EXPECT_EQ(host.chooser_tables[0], color_chooser_custom_table());
    EXPECT_EQ(host.chooser_tables[1], host.chooser_tables[2]);
    EXPECT_EQ(host.chooser_tables[0], host.chooser_tables[2]);
}

TEST_F(AdvancedColors, ChooseScreenColorMatchesPixelAndShadow) {
    open();
    host.scripted.colors = {0x00000000u};  // black screen
    // 1040 is usable while collapsed. With black chosen it sets the screen and fills pixel and
    // shadow from match_colors for black.
    dialog_click(dlg, 1040);
    uint32_t pixel, shadow;
    match_colors(0x000000FFu, &pixel, &shadow);
    EXPECT_EQ(text(1004), "000000");
    EXPECT_EQ(text(1002), hex(pixel));
    EXPECT_EQ(text(1006), hex(shadow));
    // Cancelled: no match either.
    dialog_click(dlg, 1033);
    dialog_type(dlg, 1002, "123456");
    // The colour queue is empty now, so the chooser cancels and the typed pixel stays.
    dialog_click(dlg, 1040);
    EXPECT_EQ(text(1002), "123456");
}

TEST_F(AdvancedColors, MatchToScreenColor) {
    const uint32_t screens[] = {0xBCC7B9FFu, 0x000000FFu, 0xFFFFFFFFu, 0x3366CCFFu};
    for (uint32_t screen : screens) {
        SCOPED_TRACE(hex(screen));
        open();
        dialog_click(dlg, 1033);
        dialog_type(dlg, 1004, hex(screen).c_str());
        // 1038 reads the screen edit and fills pixel and shadow. The shadow is always the mix of
        // that screen and the matched pixel.
        dialog_click(dlg, 1038);
        uint32_t pixel, shadow;
        match_colors(screen, &pixel, &shadow);
        EXPECT_EQ(text(1002), hex(pixel));
        EXPECT_EQ(text(1006), hex(shadow));
        EXPECT_EQ(shadow, shadow_mix(screen, pixel));
    }
    // The classic screen gets a dark pixel colour, a black one a light one.
    open();
    dialog_click(dlg, 1033);
    dialog_click(dlg, 1038);
    uint32_t dark;
    ASSERT_TRUE(parse_color_hex(text(1002).c_str(), &dark));
    // Only the direction is checked: the exact colour is what match_colors gives.
    EXPECT_LT(relative_luminance(dark), relative_luminance(0xBCC7B9FFu));
    // An invalid screen colour: nothing happens.
    dialog_type(dlg, 1004, "12G456");
    dialog_type(dlg, 1002, "ABCDEF");
    dialog_click(dlg, 1038);
    EXPECT_EQ(text(1002), "ABCDEF");
}

TEST_F(AdvancedColors, HiddenButtonsTakeNoClicks) {
    open();
    host.scripted.colors = {0x00112233u};
    dialog_click(dlg, 1003);  // collapsed: the Choose... button is hidden
    EXPECT_TRUE(host.chooser_initial.empty());
    EXPECT_EQ(text(1002), "111A15");
}

TEST_F(AdvancedColors, CancelReturnsNothing) {
    open();
    dialog_press_escape(dlg);
    EXPECT_EQ(dlg.result, DIALOG_CANCEL);
    // open reset the request, so a pixel_color of 0 means Cancel wrote nothing.
    EXPECT_EQ(request.pixel_color, 0u);
}

// Preview: the screen over the whole control, then 8 × 8 sprite cells of
// g = height / 12 pixels, centred as 8 cells wide and 9 high.
TEST_F(AdvancedColors, PreviewFromTheEdits) {
    // One byte per row, with bit 0x80 the leftmost column.
    const uint8_t sprite[8] = {0x3C, 0x42, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C};
    // A lit cell casts a shadow on the bottom row or where the cell below is unlit. This sprite
    // has 26 lit cells and 20 shadows, so the preview holds 47 rectangles with shadows and 27
    // without.
    int lit = 0, shadow_cells = 0;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            uint8_t bit = static_cast<uint8_t>(0x80 >> j);
            if (!(sprite[i] & bit)) continue;
            lit++;
            if (i == 7 || !(sprite[i + 1] & bit)) shadow_cells++;
        }
    }
    for (bool shadows : {true, false}) {
        SCOPED_TRACE(shadows);
        open("010203", "F0F0F0", "808080", shadows);
        PreviewRect rects[200];
        int n = advanced_colors_preview(dlg, 264, 75, rects, 200);
        ASSERT_EQ(n, 1 + lit + (shadows ? shadow_cells : 0));
        EXPECT_EQ(rects[0].color, 0xF0F0F0FFu);
        EXPECT_EQ(rects[0].width, 264);
        EXPECT_EQ(rects[0].height, 75);
        // g = 75 / 12 = 6, so ox = (264 - 48) / 2 = 108 and oy = (75 - 54) / 2 = 10. The ninth row
        // of the centring is where the bottom row's shadows land, the limit checked below.
        int g = 75 / 12;
        int ox = (264 - 8 * g) / 2, oy = (75 - 9 * g) / 2;
        // The first set bit: row 0, column 2.
        EXPECT_EQ(rects[1].x, ox + 2 * g);
        EXPECT_EQ(rects[1].y, oy);
        EXPECT_EQ(rects[1].width, g);
        EXPECT_EQ(rects[1].color, 0x010203FFu);
        int shadow_count = 0;
        for (int k = 1; k < n; k++) {
            if (rects[k].color == 0x808080FFu) {
                shadow_count++;
                EXPECT_LE(rects[k].y, oy + 8 * g);  // at most one row below the sprite
            }
        }
        EXPECT_EQ(shadow_count, shadows ? shadow_cells : 0);
    }
    // Invalid edits fall back to the classic colours; the check box counts
    // as it is now, not as it was opened.
    open("xyz", "", "12345", false);
    // Opened without shadows, then checked, so the preview must draw shadows.
    dialog_click(dlg, 1041);
    PreviewRect rects[200];
    // Height 5 gives g = 0, which is raised to one pixel.
    int n = advanced_colors_preview(dlg, 100, 5, rects, 200);
    // The unreadable edits fall back to screen BCC7B9, pixel 111A15 and shadow 909A8E.
    EXPECT_EQ(rects[0].color, 0xBCC7B9FFu);
    EXPECT_EQ(rects[1].color, 0x111A15FFu);
    EXPECT_EQ(rects[1].width, 1);  // the cell is at least one pixel
    bool saw_shadow = false;
    for (int k = 1; k < n; k++) saw_shadow |= rects[k].color == 0x909A8EFFu;
    EXPECT_TRUE(saw_shadow);
}

TEST_F(AdvancedColors, CommandAppliesTheResultOnOkOnly) {
    auto fe = std::make_unique<FrontEnd>();
    TempDir tmp{"brevel_colors"};
    ASSERT_FALSE(tmp.path.empty());
    snprintf(fe->settings_path, sizeof fe->settings_path, "%s/settings.cfg", tmp.path.c_str());
    settings_load(fe->settings, fe->settings_path);
    fe->pixel_color = 0x111A15FFu;
    fe->bg_color = 0xBCC7B9FFu;
    fe->shadow_color = 0x909A8EFFu;
    fe->show_shadows = true;
    fe->host = const_cast<HostServices*>(&host.services());

    // Cancel: nothing changes, nothing is written.
    EXPECT_FALSE(run_advanced_colors(*fe));
    EXPECT_EQ(fe->pixel_color, 0x111A15FFu);
    struct stat st;
    // No settings file was created.
    EXPECT_NE(stat(fe->settings_path, &st), 0);

    // The hook runs the real dialog. It checks that the dialog opened with the front end's
    // colours, then expands it, types a black screen, matches, unchecks shadows and confirms.
    host.scripted.dialog_hook = [](void* ctx, int template_id, void* request) {
        auto* h = static_cast<TestHost*>(ctx);
        DialogState dlg;
        dialog_open(dlg, template_id, &h->services(), request);
        EXPECT_EQ(std::string(dialog_text(dlg, 1002)), "111A15");
        EXPECT_EQ(std::string(dialog_text(dlg, 1004)), "BCC7B9");
        dialog_click(dlg, 1033);
        dialog_type(dlg, 1004, "000000");
        dialog_click(dlg, 1038);
        dialog_click(dlg, 1041);
        dialog_click(dlg, DIALOG_OK);
        return dlg.result;
    };
    // The hook receives the host as ctx.
    host.scripted.dialog_hook_ctx = &host;
    EXPECT_TRUE(run_advanced_colors(*fe));
    uint32_t pixel, shadow;
    match_colors(0x000000FFu, &pixel, &shadow);
    EXPECT_EQ(fe->bg_color, 0x000000FFu);
    EXPECT_EQ(fe->pixel_color, pixel);
    EXPECT_EQ(fe->shadow_color, shadow);
    EXPECT_FALSE(fe->show_shadows);
    // Both the front end's flag and its setting change, and the file read back agrees.
    EXPECT_EQ(fe->settings.show_shadows, 0);
    EXPECT_STREQ(fe->settings.bg_color, "000000");
    Settings reread;
    ASSERT_TRUE(settings_load(reread, fe->settings_path));
    EXPECT_EQ(reread.show_shadows, 0);
    EXPECT_STREQ(reread.bg_color, "000000");
}

// ------------------------------------------------------------ colour chooser logic

TEST(ColorChooser, CustomSlotsFillInTurn) {
    uint32_t table[16] = {};
    ColorChooserState s;
    // The top byte of 0xFF123456 is dropped, leaving 0x00123456.
    color_chooser_init(s, 0xFF123456u, table);
    EXPECT_EQ(s.color, 0x00123456u);  // the unused top byte is dropped
    // Adding writes the current colour into the selected slot and moves the selection on.
    color_chooser_add_custom(s);
    EXPECT_EQ(table[0], 0x00123456u);
    EXPECT_EQ(s.selected, 1);
    s.color = 0x00ABCDEF;
    color_chooser_add_custom(s);
    EXPECT_EQ(table[1], 0x00ABCDEFu);
    color_chooser_pick_custom(s, 0);
    EXPECT_EQ(s.color, 0x00123456u);
    EXPECT_EQ(s.selected, 0);
    // Picking 15 then adding writes slot 15 and wraps the selection to 0.
    color_chooser_pick_custom(s, 15);
    color_chooser_add_custom(s);
    EXPECT_EQ(s.selected, 0);          // wraps round
    color_chooser_pick_custom(s, 16);  // out of range: ignored
    EXPECT_EQ(s.selected, 0);
}

TEST(ColorChooser, ChannelConversionRoundTrips) {
    for (uint32_t v = 0; v < 256; v++) {
        // Each channel takes a different value, so a swapped or shifted channel fails the round
        // trip.
        uint32_t bgr = v | ((255 - v) << 8) | (((v * 7) & 0xFF) << 16);
        float rgb[3];
        color_bgr_to_float(bgr, rgb);
        EXPECT_EQ(color_float_to_bgr(rgb), bgr) << v;
    }
    float out_of_range[3] = {-1.0f, 2.0f, 0.5f};
    // Channels clamp to 0 and 255, and 0.5 gives 0x80. With red in the low byte that reads
    // 0x0080FF00.
    EXPECT_EQ(color_float_to_bgr(out_of_range), 0x0080FF00u);
    EXPECT_EQ(color_chooser_basic(7), 0x00FFFFFFu);
    EXPECT_EQ(color_chooser_basic(47), 0u);
}

// ------------------------------------------------------------ windows (dummy video)

class DialogWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Without video the whole fixture is skipped.
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        owner = SDL_CreateWindow("Brevel", 0, 0, 256, 276, SDL_WINDOW_HIDDEN);
        ASSERT_NE(owner, nullptr);
        // Each modal closes itself with Cancel after 1 ms unless a test says otherwise. The
        // screenshot test passes BREVEL_DIALOG_SHOW_MS as this first argument.
        dialog_set_auto_close(1, DIALOG_CANCEL);
    }
    void TearDown() override {
        // Reset so auto-close does not carry over into later tests.
        dialog_set_auto_close(0, 0);
        if (owner) SDL_DestroyWindow(owner);
        SDL_Quit();
    }
    SDL_Window* owner = nullptr;
};

TEST_F(DialogWindows, EachDialogOpensAndRestoresTheCallersContext) {
    ImGuiContext* main_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(main_context);
    TestHost host;
    HardwareIdRequest hwid{"410000D3", 0};
    AddressRequest address{"Host Over Network", "Listen on this port.", "27411"};
    KeyBinding bindings[BINDING_COUNT] = {};
    RemapRequest remap{bindings};
    AboutRequest about;
    about_request_init(about, BREVEL_SOURCE_DIR);
    AdvancedColorsRequest colors{"111A15", "BCC7B9", "909A8E", true, 0, 0, 0};
    struct {
        int id;
        void* request;
    } cases[] = {{202, &hwid}, {208, &address}, {205, &remap}, {207, &about}, {203, &colors}};
    // Each template opens its window, closes on the auto-close Cancel and leaves the caller's
    // ImGui context current.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(dialog_run_modal(owner, &host.services(), c.id, c.request), DIALOG_CANCEL);
        EXPECT_EQ(ImGui::GetCurrentContext(), main_context);
    }
    // 206 has no dialog routine and 999 is no template at all. Both still answer Cancel.
    EXPECT_EQ(dialog_run_modal(owner, &host.services(), 206, &remap), DIALOG_CANCEL);  // no routine
    EXPECT_EQ(dialog_run_modal(owner, &host.services(), 999, &remap), DIALOG_CANCEL);
    ImGui::DestroyContext(main_context);
}

TEST_F(DialogWindows, AutoCloseResultComesBack) {
    dialog_set_auto_close(1, DIALOG_OK);
    TestHost host;
    AboutRequest about;
    about_request_init(about, BREVEL_SOURCE_DIR);
    EXPECT_EQ(dialog_run_modal(owner, &host.services(), DIALOG_ABOUT, &about), DIALOG_OK);
}

TEST_F(DialogWindows, QuitCancelsAndIsHandedOn) {
    dialog_set_auto_close(0, 0);
    TestHost host;
    HardwareIdRequest hwid{"410000D3", 0};
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The quit is queued before the dialog starts.
    SDL_PushEvent(&quit);
    EXPECT_EQ(dialog_run_modal(owner, &host.services(), DIALOG_HARDWARE_ID, &hwid), DIALOG_CANCEL);
    SDL_PumpEvents();
    // The dialog cancels and leaves a quit queued for the main loop. The flush keeps it from
    // reaching later tests.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1);
    SDL_FlushEvent(SDL_QUIT);
}

TEST_F(DialogWindows, ColorChooserKeepsTheInitialColourOnOk) {
    dialog_set_auto_close(1, DIALOG_OK);
    uint32_t table[16] = {};
    uint32_t chosen = 0;
    // OK without a change gives back the initial colour.
    EXPECT_TRUE(color_chooser_run(owner, 0x00332211u, table, &chosen));
    EXPECT_EQ(chosen, 0x00332211u);
    dialog_set_auto_close(1, DIALOG_CANCEL);
    chosen = 7;
    // A cancel leaves chosen as it was.
    EXPECT_FALSE(color_chooser_run(owner, 0x00332211u, table, &chosen));
    EXPECT_EQ(chosen, 7u);
}

TEST_F(DialogWindows, KeyCaptureTakesAKeyOrCancels) {
    SDL_Event e{};
    // A mouse motion comes first and is ignored. The K that follows ends the capture.
    e.type = SDL_MOUSEMOTION;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_K;
    SDL_PushEvent(&e);
    EXPECT_EQ(
        key_capture_run(owner, "Press the key you want to use for Up.\n\nPress Esc to cancel."),
        SDL_SCANCODE_K);

    e = SDL_Event{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(key_capture_run(owner, "x"), 0);
    SDL_PumpEvents();
    // Unlike a dialog, the key capture consumes the quit.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 0);  // consumed

    e = SDL_Event{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
    EXPECT_EQ(key_capture_run(owner, "x"), 0);
}

// ------------------------------------------------------------ whose input a dialog takes

// Synthetic input for one window: what SDL reports for a mouse or a key.
SDL_Event mouse_event(uint32_t type, uint32_t window, int x, int y) {
    // A motion event fills the motion fields. Any other type becomes a one-click left-button event
    // with pressed or released to match. x and y are in the window's pixels.
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.windowID = window;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
    }
    return e;
}

SDL_Event key_event(uint32_t window, SDL_Keycode sym, uint32_t type = SDL_KEYDOWN,
                    uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    // The scancode is derived from the keycode, so both describe the same key.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    return e;
}

// A failed push ends only this helper, but the failure still marks the test.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

// The centre of a control of the dialog, in its window's pixels.
void control_centre(const DialogState& dlg, int id, int* x, int* y) {
    // A negative index means the template has no control with that ID.
    int index = dialog_template_find(*dlg.tmpl, id);
    ASSERT_GE(index, 0);
    const DialogControl& c = dlg.tmpl->controls[index];
    *x = dialog_units_to_px_x(c.x) + dialog_units_to_px_x(c.width) / 2;
    *y = dialog_units_to_px_y(c.y) + dialog_units_to_px_y(c.height) / 2;
}

void run_frames(DialogWindow& w, DialogState& dlg, int frames) {
    // Stops early once dialog_window_step returns false.
    for (int i = 0; i < frames && dialog_window_step(w, dlg, 0); i++) {
    }
}

// Edit Hardware ID open in its window (ID 410000D3), driven with events
// addressed to that window (`self`); the test closes it.
class HardwareIdWindow : public DialogWindows {
protected:
    void SetUp() override {
        DialogWindows::SetUp();
        // If the base skipped for want of video, no dialog is opened.
        if (IsSkipped()) return;
        // Auto-close is off so the dialog stays open until the test closes it.
        dialog_set_auto_close(0, 0);
        ASSERT_TRUE(dialog_open(dlg, DIALOG_HARDWARE_ID, &host.services(), &hwid));
        ASSERT_TRUE(dialog_window_open(w, owner, dlg));
        self = w.ui.window_id;
    }
    TestHost host;
    HardwareIdRequest hwid{"410000D3", 0};
    DialogState dlg;
    DialogWindow w;
    uint32_t self = 0;
};

// A click on OK is a press and a release, both in the dialog's own window
// after it was shown. A release alone (the end of the click that chose the
// menu item, or of one made in a window that has closed) and a press that
// began in another window do not press OK.
TEST_F(HardwareIdWindow, OkNeedsAPressAndReleaseInsideTheDialog) {
    // The owner window stands for the main window in the cases below.
    uint32_t other = SDL_GetWindowID(owner);
    int x, y;
    control_centre(dlg, DIALOG_OK, &x, &y);
    // A few frames first, so the window has been shown before any input arrives.
    run_frames(w, dlg, 3);

    push(mouse_event(SDL_MOUSEMOTION, self, x, y));
    push(mouse_event(SDL_MOUSEBUTTONUP, self, x, y));
    run_frames(w, dlg, 4);
    EXPECT_EQ(dlg.result, 0) << "a release without its press pressed OK";

    push(mouse_event(SDL_MOUSEBUTTONDOWN, other, x, y));
    run_frames(w, dlg, 2);
    push(mouse_event(SDL_MOUSEBUTTONUP, self, x, y));
    run_frames(w, dlg, 4);
    EXPECT_EQ(dlg.result, 0) << "a press in the main window and a release here pressed OK";

    // A press here that ends outside the button is no click either.
    push(mouse_event(SDL_MOUSEBUTTONDOWN, self, x, y));
    run_frames(w, dlg, 2);
    push(mouse_event(SDL_MOUSEMOTION, self, 2, 2));
    push(mouse_event(SDL_MOUSEBUTTONUP, self, 2, 2));
    run_frames(w, dlg, 4);
    EXPECT_EQ(dlg.result, 0);

    push(mouse_event(SDL_MOUSEMOTION, self, x, y));
    push(mouse_event(SDL_MOUSEBUTTONDOWN, self, x, y));
    push(mouse_event(SDL_MOUSEBUTTONUP, self, x, y));
    run_frames(w, dlg, 4);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    // The ID is the one the dialog opened with.
    EXPECT_EQ(hwid.value, 0x410000D3u);
    dialog_window_close(w, dlg);
    // Closing the window leaves the state's host as dialog_open set it.
    EXPECT_EQ(dlg.host, &host.services());
}

// Keys tapped faster than the dialog draws frames: a busy machine hands the
// dialog a key's press and release, and the Ctrl released after it, between
// two frames. Ctrl+A still selects the ID, so the typing replaces it, and a
// tapped Backspace still takes the last digit away.
MessageButton box_not_expected(SDL_Window*, const char* text, const char*, MessageStyle) {
    // Any message box fails the test: every step here must parse.
    ADD_FAILURE() << "message box: " << text;
    return MessageButton::Ok;
}

SDL_Event text_event(uint32_t window, const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

TEST_F(HardwareIdWindow, KeysPressedAndReleasedBetweenFramesStillAct) {
    w.message = box_not_expected;
    int x, y;
    // The edit is clicked first so that it takes the keyboard.
    control_centre(dlg, DLG_HWID_EDIT, &x, &y);
    run_frames(w, dlg, 3);
    push(mouse_event(SDL_MOUSEMOTION, self, x, y));
    push(mouse_event(SDL_MOUSEBUTTONDOWN, self, x, y));
    push(mouse_event(SDL_MOUSEBUTTONUP, self, x, y));
    run_frames(w, dlg, 3);

    // Ctrl down, A down, Ctrl up, A up: the order xdotool sends them in.
    push(key_event(self, SDLK_LCTRL, SDL_KEYDOWN, KMOD_LCTRL));
    // Ctrl's release comes before A's, so the Ctrl+A must be judged by the modifier on A's press.
    push(key_event(self, SDLK_a, SDL_KEYDOWN, KMOD_LCTRL));
    push(key_event(self, SDLK_LCTRL, SDL_KEYUP, KMOD_NONE));
    push(key_event(self, SDLK_a, SDL_KEYUP, KMOD_NONE));
    push(text_event(self, "1a2b3c4d"));
    push(key_event(self, SDLK_BACKSPACE, SDL_KEYDOWN, KMOD_NONE));
    push(key_event(self, SDLK_BACKSPACE, SDL_KEYUP, KMOD_NONE));
    run_frames(w, dlg, 8);
    // Typing replaced the selected ID, and the Backspace took the final D.
    EXPECT_STREQ(dialog_text(dlg, DLG_HWID_EDIT), "1A2B3C4");

    push(text_event(self, "e"));
    push(key_event(self, SDLK_RETURN));
    run_frames(w, dlg, 4);
    EXPECT_EQ(dlg.result, DIALOG_OK);
    // 1A2B3C4 and the typed E.
    EXPECT_EQ(hwid.value, 0x1A2B3C4Eu);
    dialog_window_close(w, dlg);
}

// The IR Link dialog with an empty address shows "Enter an address." and
// stays open. A Return that reached the dialog while that box was up (a box
// that does not take the keyboard) used to press OK again once the box had
// closed, and so on with every box: it is dropped now.
int g_boxes_shown = 0;
// Lets the box address its Return to the dialog's window.
uint32_t g_dialog_window = 0;
MessageButton box_that_lets_return_through(SDL_Window*, const char* text, const char*,
                                           MessageStyle) {
    g_boxes_shown++;
    EXPECT_STREQ(text, "Enter an address.");
    // A Return press and release are queued for the dialog while the box is up.
    SDL_Event e = key_event(g_dialog_window, SDLK_RETURN);
    SDL_PushEvent(&e);
    e = key_event(g_dialog_window, SDLK_RETURN, SDL_KEYUP);
    SDL_PushEvent(&e);
    return MessageButton::Ok;
}

TEST_F(DialogWindows, InputQueuedWhileAnErrorBoxWasUpIsDropped) {
    dialog_set_auto_close(0, 0);
    TestHost host;
    AddressRequest address{"Connect Over Network", "Address of the machine.", ""};
    DialogState dlg;
    ASSERT_TRUE(dialog_open(dlg, DIALOG_ADDRESS, &host.services(), &address));
    DialogWindow w;
    ASSERT_TRUE(dialog_window_open(w, owner, dlg));
    w.message = box_that_lets_return_through;
    g_dialog_window = w.ui.window_id;
    g_boxes_shown = 0;
    run_frames(w, dlg, 3);

    push(key_event(w.ui.window_id, SDLK_RETURN));
    // Twenty frames give a second OK every chance to show another box. A single box means the
    // queued Return was dropped.
    run_frames(w, dlg, 20);
    EXPECT_EQ(g_boxes_shown, 1);
    EXPECT_EQ(dlg.result, 0);

    // The same after a click on OK.
    int x, y;
    control_centre(dlg, DIALOG_OK, &x, &y);
    push(mouse_event(SDL_MOUSEMOTION, w.ui.window_id, x, y));
    push(mouse_event(SDL_MOUSEBUTTONDOWN, w.ui.window_id, x, y));
    push(mouse_event(SDL_MOUSEBUTTONUP, w.ui.window_id, x, y));
    run_frames(w, dlg, 20);
    // Only the click's own box appeared: the Return it queued was dropped too.
    EXPECT_EQ(g_boxes_shown, 2);
    EXPECT_EQ(dlg.result, 0);

    // Esc still cancels: the dialog did not stop taking input.
    push(key_event(w.ui.window_id, SDLK_ESCAPE));
    run_frames(w, dlg, 3);
    EXPECT_EQ(dlg.result, DIALOG_CANCEL);
    dialog_window_close(w, dlg);
}

// ------------------------------------------------------------ screenshots

// Opens one window on the real display for a screenshot; skipped unless
// BREVEL_DIALOG_SHOW names it.
TEST(Screenshot, OpenDialog) {
    const char* which = getenv("BREVEL_DIALOG_SHOW");
    if (!which || !which[0]) GTEST_SKIP() << "set BREVEL_DIALOG_SHOW to open a dialog";
    const char* ms = getenv("BREVEL_DIALOG_SHOW_MS");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* main_window = SDL_CreateWindow("Brevel", 40, 40, 512, 532, 0);
    ASSERT_NE(main_window, nullptr);
    SDL_Renderer* r = SDL_CreateRenderer(main_window, -1, 0);
    // The main window is filled with the classic screen colour, so the dialog is seen over it.
    SDL_SetRenderDrawColor(r, 0xBC, 0xC7, 0xB9, 0xFF);
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    // Each window closes itself with Cancel after BREVEL_DIALOG_SHOW_MS milliseconds, or 3000 if
    // that is unset.
    dialog_set_auto_close(ms ? atoi(ms) : 3000, DIALOG_CANCEL);

    TestHost host;
    std::string w = which;
    HardwareIdRequest hwid{"410000D3", 0};
    AddressRequest address{"Connect Over Network",
                           "Address of the machine that hosts the session, as host:port.",
                           "192.168.1.20:27411"};
    KeyBinding bindings[BINDING_COUNT];
    Settings settings;
    // A path that does not exist gives the default settings.
    settings_load(settings, "/nonexistent/settings.cfg");
    build_bindings(bindings, settings,
                   [](const char* n) { return static_cast<int>(SDL_GetScancodeFromName(n)); });
    // Up is unbound so the shot shows "(unbound)".
    bindings[BIND_UP].scancode = 0;
    RemapRequest remap{bindings};
    AboutRequest about;
    about_request_init(about, BREVEL_SOURCE_DIR);
    AdvancedColorsRequest colors{"111A15", "BCC7B9", "909A8E", true, 0, 0, 0};
    if (w == "202") dialog_run_modal(main_window, &host.services(), 202, &hwid);
    if (w == "208") dialog_run_modal(main_window, &host.services(), 208, &address);
    if (w == "205") dialog_run_modal(main_window, &host.services(), 205, &remap);
    if (w == "207") dialog_run_modal(main_window, &host.services(), 207, &about);
    if (w == "203") dialog_run_modal(main_window, &host.services(), 203, &colors);
    if (w == "203x") {
        DialogState dlg;
        ASSERT_TRUE(dialog_open(dlg, 203, &host.services(), &colors));
        // Expanded before the window runs, so the shot shows the full form.
        dialog_click(dlg, DLG_COLORS_EXPAND);
        dialog_run_state(main_window, dlg);
    }
    if (w == "chooser") {
        // Three custom slots are filled so the table shows colours.
        uint32_t table[16] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
        uint32_t chosen;
        color_chooser_run(main_window, 0x00B9C7BCu, table, &chosen);
    }
    if (w == "206") {
        // Ends with the first key, Esc or quit.
        key_capture_run(main_window,
                        "Press the key you want to use for Fire/Action.\n\nPress Esc to cancel.");
    }
    // Reset so a later test in the same run doesn't auto-close.
    dialog_set_auto_close(0, 0);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(main_window);
    SDL_Quit();
}

}  // namespace
