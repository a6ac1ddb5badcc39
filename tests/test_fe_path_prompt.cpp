// The file dialogs' own path prompt, used when GTK cannot start: what it
// accepts, refuses and asks about, and the window on SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "frontend/dialog_window.h"
#include "frontend/path_prompt.h"
#include "imgui.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding two one-byte files, bios.bin and run.bvm, and an
// empty folder named sub. Every typed path in these tests is built on dir.
class PathPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the temporary folder could not be made. The ASSERT ends SetUp there,
        // so no test goes on to write bios.bin or run.bvm at the root.
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path;
        std::ofstream(dir + "/bios.bin") << "x";
        std::ofstream(dir + "/run.bvm") << "x";
        fs::create_directory(dir + "/sub");
    }
    TempDir tmp{"brevel_prompt"};
    std::string dir;
};

TEST_F(PathPrompt, OpenNeedsAnExistingFile) {
    // In open mode (second argument false), an existing file is accepted and comes back exactly as
    // typed.
    PathCheck c = path_prompt_check((dir + "/bios.bin").c_str(), false, nullptr, nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::Accept);
    EXPECT_EQ(c.path, dir + "/bios.bin");

    const struct {
        std::string typed;
        const char* says;
    } refused[] = {
        {dir + "/missing.bin", "File not found."},
        {dir + "/nowhere/bios.bin", "File not found."},
        {dir + "/sub", "This is a folder."},
        {dir + "/", "This is a folder."},
        {"", ""},
    };
    // Each refused input must give Reject, a message containing the expected words, and an empty
    // path. The empty input is paired with an empty expected text, which find always matches, so
    // for it only the verdict and the empty path are really checked.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.typed);
        PathCheck c = path_prompt_check(r.typed.c_str(), false, nullptr, nullptr);
        EXPECT_EQ(c.verdict, PathVerdict::Reject);
        EXPECT_NE(c.message.find(r.says), std::string::npos) << c.message;
        EXPECT_TRUE(c.path.empty());
    }
}

TEST_F(PathPrompt, SaveAddsTheExtensionAndConfirmsReplacing) {
    // In save mode with the default extension "bvm", a name that has no extension gets ".bvm"
    // appended. It is accepted because nothing exists at dir/new.bvm.
    PathCheck c = path_prompt_check((dir + "/new").c_str(), true, "bvm", nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::Accept);
    EXPECT_EQ(c.path, dir + "/new.bvm");
    // A name with an extension keeps it.
    c = path_prompt_check((dir + "/new.txt").c_str(), true, "bvm", nullptr);
    EXPECT_EQ(c.path, dir + "/new.txt");

    // "run" becomes run.bvm, which exists.
    c = path_prompt_check((dir + "/run").c_str(), true, "bvm", nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::ConfirmReplace);
    EXPECT_EQ(c.path, dir + "/run.bvm");
    // The question names the path as it stands after the extension is added, so the user is asked
    // about the file that would really be replaced.
    EXPECT_EQ(c.message, dir + "/run.bvm already exists.\nDo you want to replace it?");

    // A save into a missing folder is refused with its own message, not open mode's "File not
    // found." Typing a folder as the save target is refused as well.
    c = path_prompt_check((dir + "/nowhere/x.bvm").c_str(), true, "bvm", nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::Reject);
    EXPECT_NE(c.message.find("Path does not exist."), std::string::npos);
    c = path_prompt_check((dir + "/sub").c_str(), true, "bvm", nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::Reject);
}

TEST_F(PathPrompt, HomeAndLength) {
    // The fourth argument is the home folder that a leading "~" expands to. Here dir takes that
    // role, so "~/bios.bin" reaches the fixture's file.
    PathCheck c = path_prompt_check("~/bios.bin", false, nullptr, dir.c_str());
    EXPECT_EQ(c.verdict, PathVerdict::Accept);
    EXPECT_EQ(c.path, dir + "/bios.bin");
    // Without a home, "~" is an ordinary name.
    c = path_prompt_check("~/bios.bin", false, nullptr, nullptr);
    EXPECT_EQ(c.verdict, PathVerdict::Reject);

    // No path longer than the dialogs' 1024-character buffer comes back,
    // also not after the extension is added.
    std::string long_name = dir + "/" + std::string(PATH_PROMPT_MAX - dir.size() - 1, 'a');
    // long_name is dir, a slash, and enough 'a's to total exactly PATH_PROMPT_MAX characters. With
    // a 20-character dir that is 1024 - 20 - 1 = 1003 'a's.
    ASSERT_EQ(long_name.size(), PATH_PROMPT_MAX);
    c = path_prompt_check(long_name.c_str(), true, "bvm", nullptr);
    // At the limit, adding ".bvm" would give 1028 characters. Whatever the verdict, the returned
    // path must not go past the limit.
    EXPECT_LE(c.path.size(), PATH_PROMPT_MAX);
    c = path_prompt_check((long_name + "b").c_str(), true, "bvm", nullptr);
    // One character over the limit is refused outright, with exactly this message.
    EXPECT_EQ(c.verdict, PathVerdict::Reject);
    EXPECT_EQ(c.message, "The path is too long.");
}

TEST_F(PathPrompt, RelativePathsComeBackWhole) {
    // The working directory belongs to the whole process. It is saved and put back before any
    // check runs, so later tests resolve relative paths as before.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    PathCheck open = path_prompt_check("bios.bin", false, nullptr, nullptr);
    PathCheck save = path_prompt_check("sub/take", true, "bvm", nullptr);
    ASSERT_EQ(chdir(before), 0);
    // Relative input is resolved against the working directory at the time of the call and
    // returned as a whole absolute path. In save mode the extension is added as well.
    EXPECT_EQ(open.verdict, PathVerdict::Accept);
    EXPECT_EQ(open.path, dir + "/bios.bin");
    EXPECT_EQ(save.verdict, PathVerdict::Accept);
    EXPECT_EQ(save.path, dir + "/sub/take.bvm");
}

TEST(PathPromptText, InitialText) {
    // In open mode only the folder of the suggestion is prefilled, trailing slash included. A bare
    // name or an empty suggestion gives nothing, while save mode keeps the whole name.
    EXPECT_EQ(path_prompt_initial_text("/cards/memcard.mcd", false), "/cards/");
    EXPECT_EQ(path_prompt_initial_text("memcard.mcd", false), "");
    EXPECT_EQ(path_prompt_initial_text("", false), "");
    EXPECT_EQ(path_prompt_initial_text("race.bvm", true), "race.bvm");
}

// Adds a hidden SDL window to own the prompt. If SDL video cannot start, the window tests are
// skipped rather than failed.
class PathPromptWindow : public PathPrompt {
protected:
    void SetUp() override {
        PathPrompt::SetUp();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        owner = SDL_CreateWindow("Brevel", 0, 0, 256, 276, SDL_WINDOW_HIDDEN);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override {
        // Auto-close is switched off first so no later test inherits it. The rest is undone in
        // reverse order of SetUp.
        dialog_set_auto_close(0, 0);
        if (owner) SDL_DestroyWindow(owner);
        SDL_Quit();
        PathPrompt::TearDown();
    }
    SDL_Window* owner = nullptr;
};

TEST_F(PathPromptWindow, OkTakesTheSuggestionCancelKeepsTheRequest) {
    // The prompt must hand back the caller's ImGui context. The test makes its own context current
    // and checks that it is still current after each run.
    ImGuiContext* main_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(main_context);
    static const FileFilter filters[] = {{"Brevel movie (*.bvm)", "*.bvm"}};

    dialog_set_auto_close(1, 1);
    // The request's path is both the suggestion the prompt starts from and where the chosen path
    // is written back. Here "race" returns as race.bvm.
    FileDialogRequest save{"Record Movie", filters, 1, "bvm", dir + "/race"};
    EXPECT_TRUE(path_prompt_run(owner, save, true));
    EXPECT_EQ(save.path, dir + "/race.bvm");
    EXPECT_EQ(ImGui::GetCurrentContext(), main_context);

    // An open prompt starts in the folder of the named file: no file there
    // is named yet, so OK cannot end it with a path.
    FileDialogRequest open{"Play Movie", filters, 1, nullptr, dir + "/run.bvm"};
    EXPECT_FALSE(path_prompt_run(owner, open, false));
    EXPECT_EQ(open.path, dir + "/run.bvm");

    dialog_set_auto_close(1, 2);
    FileDialogRequest cancelled{"Record Movie", filters, 1, "bvm", dir + "/other"};
    // With this auto-close setting the run returns false and leaves the request's path exactly as
    // given.
    EXPECT_FALSE(path_prompt_run(owner, cancelled, true));
    EXPECT_EQ(cancelled.path, dir + "/other");
    EXPECT_EQ(ImGui::GetCurrentContext(), main_context);
    ImGui::DestroyContext(main_context);
}

}  // namespace
