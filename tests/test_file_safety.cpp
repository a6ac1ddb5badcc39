// Files under attack and in odd shapes. Every writer (card write-back with
// its backup, save-state slots, movies, settings.cfg, the diagnostic report)
// never writes through a link planted at the names it uses; every reader
// (BIOS, card, movie, state, settings.cfg, the headless runner's input files)
// refuses a FIFO or a device at once instead of hanging; a card reached
// through a symbolic link stays a link and the real card gets the saves; a
// private card and its backup stay private; an unreadable state file says
// why it cannot be read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_faults.h"
#include "frontend/settings.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "machine/report.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/savestate.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct MachineDeleter {
    void operator()(Machine* m) const { machine_destroy(m); }
};
using MachinePtr = std::unique_ptr<Machine, MachineDeleter>;

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/brevel_safety_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path) {
    Bytes out;
    platform_read_file(path, out, 64 << 20);
    return out;
}

void put_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool is_symlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string link_target(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Bytes bare_app(size_t n, uint8_t fill) {
    Bytes app(n, fill);
    std::memcpy(app.data() + APP_MAGIC_OFFSET, "MCX1", 4);
    return app;
}

// ------------------------------------------------------------ the writers
// Each writer has an earlier file at `path` and something new to write over
// it; written_new() tells whether the file at `path` (through a link, if it
// is one) now holds the new contents.

struct Writer {
    virtual ~Writer() = default;
    virtual void prepare(const std::string& path) = 0;
    virtual bool write() = 0;
    virtual bool written_new() const = 0;
    std::string path;
};

// Card write-back of a bare app whose program changed a byte of its data.
struct CardWriter : Writer {
    MachinePtr machine{machine_create()};
    std::unique_ptr<CardWriteBack> wb = std::make_unique<CardWriteBack>();
    Bytes old_image = bare_app(20000, 0x11);
    void prepare(const std::string& p) override {
        path = p;
        if (!platform_file_exists(path)) put_file(path, old_image);
        ASSERT_EQ(load_card_image(*machine, old_image.data(), old_image.size()),
                  ImageLoadResult::Ok);
        machine_reset(*machine);
        remember_card(*wb, *machine, path, old_image.data(), old_image.size());
        machine_flash_mut(*machine)[APP_FLASH_OFFSET + 300] = 0x99;
    }
    bool write() override {
        testing::internal::CaptureStderr();
        bool ok = check_card(*wb, *machine);
        testing::internal::GetCapturedStderr();
        return ok;
    }
    bool written_new() const override {
        Bytes b = read_file(path);
        return b.size() == old_image.size() && b[300] == 0x99;
    }
};

struct MovieWriter : Writer {
    MachinePtr machine{machine_create()};
    Movie movie;
    ~MovieWriter() override { movie_close(movie); }
    void prepare(const std::string& p) override {
        path = p;
        ASSERT_TRUE(
            movie_begin_recording(movie, *machine, path, 7, 1, 2, 3, 4, MOVIE_PROGRAM_VERSION));
        movie_pass_input(movie, 0x01);
        if (!platform_file_exists(path)) {
            ASSERT_TRUE(movie_write_file(movie));
        }
        movie_pass_input(movie, 0x00);
        movie_pass_input(movie, 0x90);
    }
    bool write() override { return movie_write_file(movie); }
    bool written_new() const override {
        Movie m;
        std::string message;
        bool ok = movie_read_file(m, path, message) && m.length == 3;
        movie_close(m);
        return ok;
    }
};

struct SaveStateWriter : Writer {
    MachinePtr machine{machine_create()};
    Bytes card = bare_app(128, 0x22);
    void prepare(const std::string& p) override {
        path = p;
        if (!platform_file_exists(path)) {
            ASSERT_EQ(savestate_write_file(path, *machine, card.data(), card.size(), nullptr),
                      StateFileResult::Ok);
        }
        machine->bus.ram[100] = 0x5A;
    }
    bool write() override {
        return savestate_write_file(path, *machine, card.data(), card.size(), nullptr) ==
               StateFileResult::Ok;
    }
    bool written_new() const override {
        MachinePtr m{machine_create()};
        return savestate_load_file(path, *m, card.data(), card.size(), nullptr) ==
                   StateFileResult::Ok &&
               m->bus.ram[100] == 0x5A;
    }
};

struct SettingsWriter : Writer {
    Settings settings{};
    void prepare(const std::string& p) override {
        path = p;
        settings_load(settings, (p + ".missing").c_str());
        settings.master_volume = 40;
        if (!platform_file_exists(path)) {
            ASSERT_TRUE(settings_save(settings, path.c_str()));
        }
        settings.master_volume = 70;
    }
    bool write() override {
        testing::internal::CaptureStderr();
        bool ok = settings_save(settings, path.c_str());
        testing::internal::GetCapturedStderr();
        return ok;
    }
    bool written_new() const override {
        Settings s{};
        return settings_load(s, path.c_str()) && s.master_volume == 70;
    }
};

enum class Kind { Card, MovieFile, SaveState, SettingsFile };

std::unique_ptr<Writer> make_writer(Kind kind) {
    switch (kind) {
    case Kind::Card: return std::make_unique<CardWriter>();
    case Kind::MovieFile: return std::make_unique<MovieWriter>();
    case Kind::SaveState: return std::make_unique<SaveStateWriter>();
    case Kind::SettingsFile: return std::make_unique<SettingsWriter>();
    }
    return nullptr;
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Card: return "CardWriteBack";
    case Kind::MovieFile: return "Movie";
    case Kind::SaveState: return "SaveState";
    case Kind::SettingsFile: return "Settings";
    }
    return "?";
}

class Writers : public testing::TestWithParam<Kind> {
protected:
    TempDir dir;
    std::unique_ptr<Writer> writer = make_writer(GetParam());
    bool is_card() const { return GetParam() == Kind::Card; }
};

// Links planted at the temporary name the writers used to take and at the
// backup's name lead to a victim; the write leaves the victim alone, replaces
// the real file and leaves the links as they were.
TEST_P(Writers, LinksPlantedAtTheirNamesAreNeverWrittenThrough) {
    const std::string target = dir.file("target.bin");
    const std::string victim = dir.file("victim.txt");
    const Bytes victim_bytes = text_bytes("keep me\n");
    put_file(victim, victim_bytes);
    writer->prepare(target);
    const std::vector<std::string> planted = {target + ".tmp", target + ".bak",
                                              target + ".bak.tmp"};
    for (const std::string& name : planted)
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
    // A dangling link where the temporary file would go must not create its
    // target either.
    const std::string nowhere = dir.file("created_through_link");
    ASSERT_EQ(symlink(nowhere.c_str(), (target + ".tmp.XXXXXX").c_str()), 0);

    ASSERT_TRUE(writer->write());
    EXPECT_TRUE(is_regular_file(target));
    EXPECT_TRUE(writer->written_new());
    EXPECT_EQ(read_file(victim), victim_bytes);
    EXPECT_TRUE(is_regular_file(victim));
    EXPECT_FALSE(platform_file_exists(nowhere));
    for (const std::string& name : planted) {
        EXPECT_TRUE(is_symlink(name)) << name;
        EXPECT_EQ(link_target(name), victim) << name;
    }
    // Only the planted entries are left beside the target: no temporary file.
    EXPECT_EQ(filefaults::temp_files_beside(target).size(), 2u);
}

// Whatever sits at the old fixed temporary name (a leftover directory, a
// FIFO) neither stops the write nor is touched by it.
TEST_P(Writers, EntriesAtTheOldTemporaryNameDoNotStopTheWrite) {
    const std::string target = dir.file("target.bin");
    writer->prepare(target);
    ASSERT_EQ(mkdir((target + ".tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((target + ".tmp.fifo").c_str(), 0600), 0);
    ASSERT_TRUE(writer->write());
    EXPECT_TRUE(writer->written_new());
    struct stat st;
    ASSERT_EQ(lstat((target + ".tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(lstat((target + ".tmp.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file reached through a symbolic link (relative or absolute) is replaced
// where the link leads: the link stays a link to it, the real file has the
// new contents, and nothing is left beside either. A card's backup lies
// beside the real card.
TEST_P(Writers, SymbolicLinkStaysALinkAndItsTargetIsWritten) {
    struct Case {
        const char* name;
        bool relative;
    };
    for (const Case& c : {Case{"absolute link", false}, Case{"relative link", true}}) {
        SCOPED_TRACE(c.name);
        TempDir d;
        ASSERT_EQ(mkdir(d.file("real").c_str(), 0755), 0);
        const std::string real = d.file("real/target.bin");
        const std::string link = d.file("target.bin");
        std::unique_ptr<Writer> w = make_writer(GetParam());
        w->prepare(real);
        const Bytes before = read_file(real);
        ASSERT_FALSE(before.empty());
        const std::string points_to = c.relative ? "real/target.bin" : real;
        ASSERT_EQ(symlink(points_to.c_str(), link.c_str()), 0);
        std::unique_ptr<Writer> through_link = make_writer(GetParam());
        through_link->prepare(link);
        ASSERT_TRUE(through_link->write());
        EXPECT_TRUE(is_symlink(link));
        EXPECT_EQ(link_target(link), points_to);
        EXPECT_TRUE(is_regular_file(real));
        EXPECT_TRUE(through_link->written_new());
        EXPECT_NE(read_file(real), before);
        EXPECT_FALSE(filefaults::temp_file_left(real));
        EXPECT_FALSE(filefaults::temp_file_left(link));
        if (is_card()) {
            EXPECT_EQ(read_file(real + ".bak"), before);
            EXPECT_FALSE(platform_file_exists(link + ".bak"));
        }
    }
}

// The new file (and a card's backup) take the permission bits, owner and
// group of the file they replace.
TEST_P(Writers, PermissionsAndOwnerAreKept) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0666)}) {
        SCOPED_TRACE("mode 0" + std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
                     std::to_string(mode & 7));
        TempDir d;
        const std::string target = d.file("target.bin");
        std::unique_ptr<Writer> w = make_writer(GetParam());
        w->prepare(target);
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
        }
        ASSERT_TRUE(w->write());
        EXPECT_TRUE(w->written_new());
        EXPECT_EQ(mode_of(target), mode);
        std::vector<std::string> names = {target};
        if (is_card()) names.push_back(target + ".bak");
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            struct stat st;
            ASSERT_EQ(stat(name.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u);
                EXPECT_EQ(st.st_gid, 8765u);
            }
        }
    }
}

// A target that is not a regular file (here a FIFO, directly or through a
// link) is never replaced, and the write does not hang on it.
TEST_P(Writers, ANonRegularTargetIsNotReplaced) {
    const std::string target = dir.file("target.bin");
    writer->prepare(dir.file("other.bin"));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool via_link : {false, true}) {
        SCOPED_TRACE(via_link ? "link to a FIFO" : "FIFO");
        unlink(target.c_str());
        if (via_link) {
            ASSERT_EQ(symlink(fifo.c_str(), target.c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        }
        writer->path = target;
        // Re-aim the prepared writer at the FIFO's name.
        if (auto* card = dynamic_cast<CardWriter*>(writer.get())) card->wb->path = target;
        if (auto* movie = dynamic_cast<MovieWriter*>(writer.get())) movie->movie.path = target;
        EXPECT_FALSE(writer->write());
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(is_symlink(target), via_link);
        EXPECT_FALSE(filefaults::temp_file_left(target));
        EXPECT_FALSE(filefaults::temp_file_left(fifo));
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, Writers, testing::Values(Kind::Card, Kind::MovieFile, Kind::SaveState, Kind::SettingsFile),
    [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// A card with two hard links: written through one name, that name gets the
// new file whole (the atomic replacement), and the other keeps the contents
// from before, as a second copy; neither is ever half written.
TEST(CardHardLinks, TheNameWrittenGetsTheSavesTheOtherKeepsTheOldCard) {
    TempDir dir;
    const std::string first = dir.file("card.pss");
    const std::string second = dir.file("same_card.pss");
    CardWriter w;
    w.prepare(first);
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    ASSERT_TRUE(w.write());
    EXPECT_TRUE(w.written_new());
    EXPECT_EQ(read_file(second), w.old_image);
    EXPECT_EQ(read_file(first + ".bak"), w.old_image);
    EXPECT_TRUE(is_regular_file(first));
    EXPECT_TRUE(is_regular_file(second));
}

// ------------------------------------------------------------ the report

class ReportNames : public testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        ASSERT_TRUE(m);
    }
    void TearDown() override { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }
    TempDir dir;
    std::string old_cwd;
    MachinePtr m{machine_create()};
    const LocalDateTime when{2027, 1, 2, 3, 4, 5, 7};
    const std::string name = "brevel_report_20270102_030405.log";
};

// A link planted at the report's predictable name (and at the next one)
// leads to a victim that stays unchanged; the report goes to the first free
// numbered name, and the links stay as they were.
TEST_F(ReportNames, LinksAtThePredictableNamesAreNeverWrittenThrough) {
    const std::string victim = dir.file("victim.txt");
    const Bytes victim_bytes = text_bytes("keep me\n");
    put_file(victim, victim_bytes);
    const std::string second = "brevel_report_20270102_030405_2.log";
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), second.c_str()), 0);  // dangling
    char written[REPORT_NAME_SIZE];
    testing::internal::CaptureStderr();
    EXPECT_TRUE(report_write(*m, "", when, "manual (F12)", "a", "b", 1ul, &written));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolvik: wrote diagnostic report to brevel_report_20270102_030405_3.log\n");
    EXPECT_STREQ(written, "brevel_report_20270102_030405_3.log");
    EXPECT_TRUE(is_regular_file(written));
    EXPECT_EQ(read_file(victim), victim_bytes);
    EXPECT_TRUE(is_symlink(name));
    EXPECT_TRUE(is_symlink(second));
    EXPECT_FALSE(platform_file_exists(dir.file("nowhere")));
}

// ------------------------------------------------------------ the readers

// How a reader run in a child process ended: its exit code (0 refused with
// the right message, 1 something else), or killed by the time limit.
struct Guarded {
    bool finished = false;
    int exit_code = -1;
    std::string output;  // what the child wrote to standard error
};

// Runs `body` in a child with a time limit, so a reader that blocks on a
// FIFO fails the test instead of hanging it. The child's standard error
// comes back through a pipe.
Guarded run_guarded(const std::function<bool()>& body, unsigned seconds = 10) {
    Guarded g;
    int fds[2];
    if (pipe(fds) != 0) return g;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        alarm(seconds);
        bool ok = body();
        std::fflush(stderr);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) g.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        g.finished = true;
        g.exit_code = WEXITSTATUS(status);
    }
    return g;
}

// One reader: how to make a valid file for it, and what it says about a
// file it cannot read ("" when it says nothing and only refuses).
struct Reader {
    const char* name;
    std::function<void(const std::string& path)> make_valid;
    // Reads `path`; true when it was read (and valid).
    std::function<bool(const std::string& path)> read;
    std::function<std::string(const std::string& path)> refusal;
};

std::vector<Reader> readers() {
    static const Bytes app = bare_app(128, 0x33);
    auto write_state = [](const std::string& path) {
        MachinePtr m{machine_create()};
        ASSERT_EQ(savestate_write_file(path, *m, app.data(), app.size(), nullptr),
                  StateFileResult::Ok);
    };
    auto write_movie = [](const std::string& path) {
        MachinePtr m{machine_create()};
        Movie movie;
        ASSERT_TRUE(movie_begin_recording(movie, *m, path, 1, 1, 0, 0, 0, MOVIE_PROGRAM_VERSION));
        movie_pass_input(movie, 0x10);
        ASSERT_TRUE(movie_write_file(movie));
        movie_close(movie);
    };
    return {
        {"BIOS at start-up",
         [](const std::string& p) { put_file(p, Bytes(BIOS_IMAGE_SIZE, 0xEA)); },
         [](const std::string& p) {
             Bytes image;
             return startup_read_bios(p, image) && image.size() == BIOS_IMAGE_SIZE;
         },
         [](const std::string& p) {
             return "tolvik: couldn't read a BIOS dump at " + p +
                    " - launching anyway; use File > Load BIOS...\n";
         }},
        {"card at start-up", [](const std::string& p) { put_file(p, app); },
         [](const std::string& p) {
             Bytes image;
             return startup_read_card(p, image) && image == app;
         },
         [](const std::string& p) {
             return "tolvik: couldn't read an app or memory-card image at " + p +
                    " - launching anyway; use File > Open App/Card...\n";
         }},
        // What Load BIOS... and Open App/Card... read the chosen file with;
        // false there shows "Couldn't read that file.".
        {"image from the menu", [](const std::string& p) { put_file(p, app); },
         [](const std::string& p) {
             Bytes image;
             const ImageReadResult read = read_image_file(p, image);
             if (read == ImageReadResult::Unreadable)
                 std::fprintf(stderr, "Couldn't read that file.\n");
             return read == ImageReadResult::Ok && image == app;
         },
         [](const std::string&) { return std::string("Couldn't read that file.\n"); }},
        {"movie", write_movie,
         [](const std::string& p) {
             Movie movie;
             std::string message;
             bool ok = movie_read_file(movie, p, message);
             if (!ok) std::fprintf(stderr, "%s\n", message.c_str());
             ok = ok && movie.length == 1;
             movie_close(movie);
             return ok;
         },
         [](const std::string&) { return std::string("Couldn't open that file.\n"); }},
        {"save state", write_state,
         [](const std::string& p) {
             MachinePtr m{machine_create()};
             std::string reason;
             StateFileResult r =
                 savestate_load_file(p, *m, app.data(), app.size(), nullptr, &reason);
             if (r != StateFileResult::Ok)
                 std::fprintf(stderr, "%s\n", savestate_load_message(r, "slot 1", reason).c_str());
             return r == StateFileResult::Ok;
         },
         [](const std::string&) {
             return std::string(
                 "The save state file for slot 1 can't be read: not a regular file.\n");
         }},
        {"settings.cfg",
         [](const std::string& p) { put_file(p, text_bytes("master_volume=33\n")); },
         [](const std::string& p) {
             Settings s{};
             return settings_load(s, p.c_str()) && s.master_volume == 33;
         },
         [](const std::string&) { return std::string(); }},
        // The headless runner's --input-file and --input-bytes.
        {"input file", [](const std::string& p) { put_file(p, text_bytes("1-2:fire\n")); },
         [](const std::string& p) {
             Bytes bytes;
             std::string why;
             FileReadStatus status = platform_read_file(p, bytes, 16u << 20, &why);
             if (status != FileReadStatus::Ok) std::fprintf(stderr, "%s\n", why.c_str());
             return status == FileReadStatus::Ok && bytes == text_bytes("1-2:fire\n");
         },
         [](const std::string&) { return std::string("not a regular file\n"); }},
    };
}

// Every reader, given a FIFO (without a writer, or with one that never
// writes), a character device (directly or through a link), refuses it at
// once with its message; a symbolic link to a valid file still reads.
TEST(Readers, FifosAndDevicesAreRefusedAtOnceLinksToFilesStillRead) {
    TempDir dir;
    const std::string valid_dir = dir.file("valid");
    ASSERT_EQ(mkdir(valid_dir.c_str(), 0755), 0);
    enum class Shape { Fifo, FifoWithIdleWriter, DevNull, LinkToDevZero, LinkToValidFile };
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {
        {"FIFO", Shape::Fifo},
        {"FIFO held open by a writer that never writes", Shape::FifoWithIdleWriter},
        {"/dev/null", Shape::DevNull},
        {"link to /dev/zero", Shape::LinkToDevZero},
        {"link to a valid file", Shape::LinkToValidFile},
    };
    int reader_index = 0;
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        const std::string valid = valid_dir + "/file" + std::to_string(reader_index);
        reader.make_valid(valid);
        for (const auto& s : shapes) {
            SCOPED_TRACE(s.name);
            const std::string path = dir.file("input" + std::to_string(reader_index) + "_" +
                                              std::to_string(int(s.shape)));
            int idle_writer = -1;
            switch (s.shape) {
            case Shape::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
            case Shape::FifoWithIdleWriter:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                // Read-write open of a FIFO does not wait for the other end.
                idle_writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(idle_writer, 0);
                break;
            case Shape::DevNull: break;
            case Shape::LinkToDevZero: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
            case Shape::LinkToValidFile: ASSERT_EQ(symlink(valid.c_str(), path.c_str()), 0); break;
            }
            const std::string input = s.shape == Shape::DevNull ? "/dev/null" : path;
            Guarded g = run_guarded([&] { return reader.read(input); });
            if (idle_writer >= 0) close(idle_writer);
            ASSERT_TRUE(g.finished) << "the reader did not return (killed by the time limit)";
            if (s.shape == Shape::LinkToValidFile) {
                EXPECT_EQ(g.exit_code, 0) << g.output;
                EXPECT_EQ(g.output, "");
            } else {
                EXPECT_EQ(g.exit_code, 1);
                EXPECT_EQ(g.output, reader.refusal(input));
            }
        }
        reader_index++;
    }
}

// The settings file in the shape of a FIFO or a link to /dev/zero: start-up
// takes the defaults at once, and writing the defaults back (as start-up does
// for a file it could not open) leaves the odd file alone with the message.
TEST(Readers, SettingsInPlaceOfAFifoGiveDefaultsAndAreNotReplaced) {
    TempDir dir;
    const std::string fifo = dir.file("settings.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = dir.file("zero.cfg");
    ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
    for (const std::string& path : {fifo, zero_link}) {
        SCOPED_TRACE(path);
        Guarded g = run_guarded([&] {
            Settings s{};
            s.master_volume = 5;
            return !settings_load(s, path.c_str()) && s.master_volume == 100;
        });
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.exit_code, 0);
    }
    // Only the FIFO is offered for writing: a broken writer would replace
    // the system's /dev/zero through the link, which no test should risk.
    Guarded g = run_guarded([&] {
        Settings s{};
        settings_load(s, (fifo + ".missing").c_str());
        return !settings_save(s, fifo.c_str());
    });
    ASSERT_TRUE(g.finished);
    EXPECT_EQ(g.exit_code, 0);
    EXPECT_EQ(g.output, "tolvik: failed to persist settings to " + fifo + "\n");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A state file that is there but cannot be read says so, and why; only a
// missing file is "no save state".
TEST(StateFiles, UnreadableFileSaysWhyMissingFileSaysNoState) {
    TempDir dir;
    const Bytes app = bare_app(128, 0x44);
    MachinePtr m{machine_create()};
    const std::string state = dir.file("good.sav");
    ASSERT_EQ(savestate_write_file(state, *m, app.data(), app.size(), nullptr),
              StateFileResult::Ok);
    ASSERT_EQ(mkdir(dir.file("a_directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("a_fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("loop_b", dir.file("loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", dir.file("loop_b").c_str()), 0);
    put_file(dir.file("no_permission"), read_file(state));
    ASSERT_EQ(chmod(dir.file("no_permission").c_str(), 0), 0);
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        StateFileResult result;
        const char* message;
    } cases[] = {
        {"missing", StateFileResult::NoFile,
         "No save state in slot 2 for the currently loaded app/card."},
        {"a_directory", StateFileResult::Unreadable,
         "The save state file for slot 2 can't be read: Is a directory."},
        {"a_fifo", StateFileResult::Unreadable,
         "The save state file for slot 2 can't be read: not a regular file."},
        {"loop_a", StateFileResult::Unreadable,
         "The save state file for slot 2 can't be read: Too many levels of symbolic links."},
        // Root reads any file: then the state simply loads.
        {"no_permission", root ? StateFileResult::Ok : StateFileResult::Unreadable,
         root ? "" : "The save state file for slot 2 can't be read: Permission denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        MachinePtr into{machine_create()};
        Guarded g = run_guarded([&] {
            StateFileResult r = savestate_load_file(dir.file(c.name), *into, app.data(), app.size(),
                                                    nullptr, &reason);
            std::fprintf(stderr, "%s", savestate_load_message(r, "slot 2", reason).c_str());
            return r == c.result;
        });
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.exit_code, 0);
        EXPECT_EQ(g.output, c.message);
    }
}

#ifdef BREVEL_HEADLESS_PATH
// The headless runner, given a FIFO for each of its input files, ends at
// once with the input exit code and the reader's message.
TEST(Readers, HeadlessRunnerRefusesAFifoForEachInput) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bios = std::string(BREVEL_FIRMWARE_DIR) + "/demo.bin";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"BIOS", {"--bios", fifo}, "couldn't read a BIOS dump at " + fifo},
        {"card",
         {"--bios", bios, "--card", fifo},
         "couldn't read an app or memory-card image at " + fifo},
        {"input script",
         {"--bios", bios, "--input-file", fifo},
         "couldn't read the input script " + fifo + ": not a regular file"},
        {"input bytes",
         {"--bios", bios, "--input-bytes", fifo},
         "couldn't read the input bytes " + fifo + ": not a regular file"},
        {"movie", {"--bios", bios, "--play-movie", fifo}, "Couldn't open that file."},
        {"state", {"--bios", bios, "--load-state", fifo}, "can't be read: not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = "'" + std::string(BREVEL_HEADLESS_PATH) + "'";
        for (const auto& a : c.args) cmd += " '" + a + "'";
        cmd += " --frames 1 >/dev/null 2>'" + dir.file("stderr") + "' </dev/null";
        Guarded g = run_guarded(
            [&] {
                alarm(0);
                // The runner itself gets the time limit (an alarm survives exec).
                pid_t pid = fork();
                if (pid == 0) {
                    alarm(10);
                    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(),
                          static_cast<char*>(nullptr));
                    _exit(127);
                }
                int status = 0;
                if (waitpid(pid, &status, 0) != pid) return false;
                if (!WIFEXITED(status)) {
                    std::fprintf(stderr, "killed by signal %d\n", WTERMSIG(status));
                    return false;
                }
                std::fprintf(stderr, "exit %d\n", WEXITSTATUS(status));
                return WEXITSTATUS(status) == 2;
            },
            30);
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.exit_code, 0) << g.output;
        const std::string err =
            std::string(reinterpret_cast<const char*>(read_file(dir.file("stderr")).data()),
                        read_file(dir.file("stderr")).size());
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}
#endif

}  // namespace
