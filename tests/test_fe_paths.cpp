// Where the program keeps its files: the XDG places of a user, the portable
// places beside the program, the fallbacks when the environment is unusable,
// and making the folders with a message naming the path and the reason.
// The tables here keep one entry a line, aligned by hand: clang-format leaves
// this file as it is.
// clang-format off
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "frontend/paths.h"
#include "machine/platform.h"
#include "temp_dir.h"

namespace {

// Builds an absolute path of exactly length characters: a slash followed by length - 1 'd's. For
// example, long_dir(4) is "/ddd".
std::string long_dir(size_t length) { return "/" + std::string(length - 1, 'd'); }

TEST(PathsResolve, PlacesForEachEnvironment) {
    // too_long is one past PATHS_BASE_MAX and must make HOME count as absent. longest is the
    // largest base still used.
    const std::string too_long = long_dir(PATHS_BASE_MAX + 1);
    const std::string longest = long_dir(PATHS_BASE_MAX);
    // A case pairs one input with every field of the Paths it must produce. The input reads in
    // order: program folder, marker beside it, the XDG config, data and state homes, HOME, and
    // whether ~/Pictures exists.
    struct Case {
        const char* what;
        PathsInput in;
        PathsMode mode;
        bool no_home;
        const char* config_dir;
        const char* settings;
        const char* data;
        const char* states;
        const char* reports;
        const char* screenshots;
    };
    // The table shows the layout. In user mode, settings sit in the config folder, states under
    // the data folder and reports in the state folder. Screenshots go under data unless ~/Pictures
    // exists. In portable mode everything goes beside the program and reports_dir stays empty. A
    // trailing slash as in "/data/" gives no doubled separator.
    const Case cases[] = {
        {"fresh home, no XDG variables",
         {"/opt/brevel", false, nullptr, nullptr, nullptr, "/home/u", false},
         PATHS_USER, false, "/home/u/.config/brevel", "/home/u/.config/brevel/settings.cfg",
         "/home/u/.local/share/brevel", "/home/u/.local/share/brevel/states",
         "/home/u/.local/state/brevel", "/home/u/.local/share/brevel/screenshots"},
        {"~/Pictures exists",
         {"/opt/brevel", false, nullptr, nullptr, nullptr, "/home/u", true},
         PATHS_USER, false, "/home/u/.config/brevel", "/home/u/.config/brevel/settings.cfg",
         "/home/u/.local/share/brevel", "/home/u/.local/share/brevel/states",
         "/home/u/.local/state/brevel", "/home/u/Pictures/Brevel"},
        {"XDG variables win over HOME",
         {"/opt/brevel", false, "/cfg", "/data/", "/st", "/home/u", false},
         PATHS_USER, false, "/cfg/brevel", "/cfg/brevel/settings.cfg", "/data/brevel",
         "/data/brevel/states", "/st/brevel", "/data/brevel/screenshots"},
        {"relative and empty XDG variables are ignored",
         {"/opt/brevel", false, "cfg", "", "./st", "/home/u", false},
         PATHS_USER, false, "/home/u/.config/brevel", "/home/u/.config/brevel/settings.cfg",
         "/home/u/.local/share/brevel", "/home/u/.local/share/brevel/states",
         "/home/u/.local/state/brevel", "/home/u/.local/share/brevel/screenshots"},
        {"HOME / (a system account)",
         {"/opt/brevel", false, nullptr, nullptr, nullptr, "/", true},
         PATHS_USER, false, "/.config/brevel", "/.config/brevel/settings.cfg", "/.local/share/brevel",
         "/.local/share/brevel/states", "/.local/state/brevel", "/Pictures/Brevel"},
        {"no HOME but every XDG variable",
         {"/opt/brevel", false, "/c", "/d", "/s", nullptr, false},
         PATHS_USER, false, "/c/brevel", "/c/brevel/settings.cfg", "/d/brevel", "/d/brevel/states",
         "/s/brevel", "/d/brevel/screenshots"},
        {"a marker beside the program: portable",
         {"/opt/brevel", true, "/cfg", "/data", "/st", "/home/u", true},
         PATHS_PORTABLE, false, "/opt/brevel", "/opt/brevel/settings.cfg", "/opt/brevel",
         "/opt/brevel", "", "/opt/brevel"},
        {"portable in the working directory",
         {"", true, nullptr, nullptr, nullptr, "/home/u", false},
         PATHS_PORTABLE, false, "", "settings.cfg", "", "", "", ""},
        {"no HOME: beside the program",
         {"/opt/brevel", false, nullptr, nullptr, nullptr, nullptr, false},
         PATHS_PORTABLE, true, "/opt/brevel", "/opt/brevel/settings.cfg", "/opt/brevel",
         "/opt/brevel", "", "/opt/brevel"},
        {"a relative HOME counts as none",
         {"/opt/brevel", false, "/c", "/d", nullptr, "home/u", false},
         PATHS_PORTABLE, true, "/opt/brevel", "/opt/brevel/settings.cfg", "/opt/brevel",
         "/opt/brevel", "", "/opt/brevel"},
        {"a HOME too long to build on counts as none",
         {"/opt/brevel", false, nullptr, nullptr, nullptr, too_long.c_str(), false},
         PATHS_PORTABLE, true, "/opt/brevel", "/opt/brevel/settings.cfg", "/opt/brevel",
         "/opt/brevel", "", "/opt/brevel"},
    };
    // SCOPED_TRACE labels any failure with the case's description, since one loop checks every
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Paths p = paths_resolve(c.in);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.no_home, c.no_home);
        EXPECT_STREQ(p.config_dir, c.config_dir);
        EXPECT_STREQ(p.settings_path, c.settings);
        EXPECT_STREQ(p.data_dir, c.data);
        EXPECT_STREQ(p.states_dir, c.states);
        EXPECT_STREQ(p.reports_dir, c.reports);
        EXPECT_STREQ(p.screenshots_dir, c.screenshots);
    }

    // The longest usable base still gives whole paths, never cut ones.
    const Paths p = paths_resolve({"/opt/brevel", false, nullptr, nullptr, nullptr, longest.c_str(), true});
    // Even with HOME exactly PATHS_BASE_MAX long, user mode holds and the longest suffixes come
    // back whole. So the base limit leaves room for everything the resolver appends.
    EXPECT_EQ(p.mode, PATHS_USER);
    EXPECT_EQ(std::string(p.screenshots_dir), longest + "/Pictures/Brevel");
    EXPECT_EQ(std::string(p.states_dir), longest + "/.local/share/brevel/states");
}

TEST(PathsJoin, SeparatorsAndOverflow) {
    // Sixteen bytes hold at most 15 characters plus the terminating zero.
    char out[16];
    // One slash is inserted between the parts unless the base already ends in one. An empty base
    // gives the bare name, and an empty name gives the base unchanged.
    EXPECT_TRUE(paths_join(out, sizeof out, "/a", "b"));
    EXPECT_STREQ(out, "/a/b");
    EXPECT_TRUE(paths_join(out, sizeof out, "/a/", "b"));
    EXPECT_STREQ(out, "/a/b");
    EXPECT_TRUE(paths_join(out, sizeof out, "", "b"));
    EXPECT_STREQ(out, "b");
    EXPECT_TRUE(paths_join(out, sizeof out, "/", "b"));
    EXPECT_STREQ(out, "/b");
    EXPECT_TRUE(paths_join(out, sizeof out, "/a", ""));
    EXPECT_STREQ(out, "/a");
    // A cut path would name another file: nothing instead.
    EXPECT_FALSE(paths_join(out, sizeof out, "/abcdefgh", "ijklmnop"));
    EXPECT_STREQ(out, "");
}

// Sets an environment variable for one test and puts the old value back.
struct EnvVar {
    std::string name, old;
    // had records whether the variable existed before. That lets the destructor remove it again
    // instead of leaving it set to an empty value.
    bool had;
    EnvVar(const char* n, const char* value) : name(n) {
        const char* o = getenv(n);
        had = o != nullptr;
        if (had) old = o;
        // A null value removes the variable, so a test can present the unset case.
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST(PathsInputFromSystem, MarkersBesideTheProgramAndTheEnvironment) {
    TempDir dir("brevel_paths");
    ASSERT_FALSE(dir.path.empty());
    // The "bin" folder plays the folder the program runs from, the only place where markers count.
    const std::string home = dir.file("home"), exe = dir.file("bin");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(exe.c_str(), 0700), 0);
    // Here HOME is set, one XDG variable is absolute, one is unset and one is empty. The input
    // must carry each as found: unset as null, empty as an empty string. Judging them is left to
    // paths_resolve.
    EnvVar h("HOME", home.c_str()), c("XDG_CONFIG_HOME", "/xdg/config"), d("XDG_DATA_HOME", nullptr),
        s("XDG_STATE_HOME", "");

    PathsInput in = paths_input_from_system(exe.c_str());
    EXPECT_FALSE(in.portable_marker);
    EXPECT_STREQ(in.home, home.c_str());
    EXPECT_STREQ(in.xdg_config_home, "/xdg/config");
    EXPECT_EQ(in.xdg_data_home, nullptr);
    EXPECT_STREQ(in.xdg_state_home, "");
    // pictures_exists is looked up on every call. It is false before ~/Pictures is made and true
    // afterwards.
    EXPECT_FALSE(in.pictures_exists);

    ASSERT_EQ(mkdir((home + "/Pictures").c_str(), 0700), 0);
    EXPECT_TRUE(paths_input_from_system(exe.c_str()).pictures_exists);

    // Either portable.txt or settings.cfg beside the program makes it portable. Each marker is
    // removed again so the next one is tested alone.
    for (const char* marker : {"portable.txt", "settings.cfg"}) {
        SCOPED_TRACE(marker);
        const std::string file = exe + "/" + marker;
        std::ofstream(file).close();
        EXPECT_TRUE(paths_input_from_system(exe.c_str()).portable_marker);
        // A marker elsewhere (here: in the home) does not count.
        EXPECT_FALSE(paths_input_from_system(home.c_str()).portable_marker);
        ASSERT_EQ(unlink(file.c_str()), 0);
    }
}

TEST(PathsMakeDir, MakesParentsPrivateAndAcceptsExistingOnes) {
    TempDir dir("brevel_paths");
    ASSERT_FALSE(dir.path.empty());
    // Four folder levels are missing below the temporary folder, so all of them must be made.
    const std::string deep = dir.file("home/.local/share/brevel/states");
    ASSERT_EQ(paths_make_dir(deep.c_str()), 0);
    // Intermediate folders are checked too. Each must be a directory with mode 0700, open only to
    // its owner.
    for (const char* part : {"home", "home/.local", "home/.local/share/brevel/states"}) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(part).c_str(), &st), 0) << part;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << part;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
    }
    EXPECT_EQ(paths_make_dir(deep.c_str()), 0);                      // already there
    EXPECT_EQ(paths_make_dir((deep + "/").c_str()), 0);              // trailing separator
    EXPECT_EQ(paths_make_dir(dir.file("home//.config/brevel").c_str()), 0);  // doubled one
    struct stat st;
    // The doubled separator still made the folder, and stat finds it under the single-slash
    // spelling.
    EXPECT_EQ(stat(dir.file("home/.config/brevel").c_str(), &st), 0);
}

TEST(PathsMakeDir, ReportsWhatIsInTheWayWithPathAndReason) {
    TempDir dir("brevel_paths");
    ASSERT_FALSE(dir.path.empty());
    // A file where a folder should be, at the end and further up; a link
    // that leads nowhere.
    std::ofstream(dir.file("config")).close();
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    struct Case {
        std::string dir;
        int err;
    };
    // Each case is expected to give ENOTDIR: a file as the last part, a file further up, and a
    // link that leads nowhere further up.
    const Case cases[] = {
        {dir.file("config"), ENOTDIR},
        {dir.file("config/brevel"), ENOTDIR},
        {dir.file("dangling/brevel"), ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        // paths_make_dir returns the errno value itself. paths_ensure_dir returns false and prints
        // one stderr line with the path and platform_errno_text of that same value.
        EXPECT_EQ(paths_make_dir(c.dir.c_str()), c.err);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(paths_ensure_dir(c.dir.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tolvik: cannot create or write directory " + c.dir + ": " +
                      platform_errno_text(c.err) + "\n");
    }
    // Making a folder below the dangling link must not create the link's target.
    EXPECT_FALSE(platform_file_exists(dir.file("nowhere")));
}

// A folder without write permission, as an ordinary user meets it: root may
// write anywhere (but on a read-only file system), so under root the check
// runs in a child process that has become nobody.
TEST(PathsMakeDir, ReadOnlyFolderGivesPermissionDenied) {
    TempDir dir("brevel_paths");
    ASSERT_FALSE(dir.path.empty());
    // Mode 0755 lets the child, once it is no longer root, still reach ro inside the temporary
    // folder.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string ro = dir.file("ro");
    // Mode 0555 leaves ro readable and enterable, but nobody other than root may create anything
    // in it.
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    // fork keeps the identity change to the child. The parent keeps its own ids to check the
    // result and remove the folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user, because once setuid has dropped root the process
        // may no longer change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        // A new folder inside ro and ro itself must both give EACCES. ro already exists, so
        // paths_make_dir also checks that it can be written. Exit codes 11 and 12 tell the two
        // checks apart.
        if (paths_make_dir((ro + "/brevel").c_str()) != EACCES) _exit(11);
        if (paths_make_dir(ro.c_str()) != EACCES) _exit(12);
        // _exit ends the child without running destructors or gtest's exit handling, so only the
        // parent reports and removes the temporary folder.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is false if the child died from a signal, in which case its exit code means
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody; 11, 12: the failing check";
    struct stat st;
    // Whatever the child reported, nothing may have been created inside ro.
    EXPECT_NE(stat((ro + "/brevel").c_str(), &st), 0);
}

}  // namespace
// clang-format on
