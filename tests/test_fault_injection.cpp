// Everything the program writes to disk, under failing disks and sudden
// death: card write-back (with its .tmp and .bak), movie files, save-state
// slots and the settings file. In every case the previous file stays intact
// byte for byte, the failure is reported, and a left-over temporary file
// neither confuses a reader nor stops the next write.
//
// The faults work as root (the tests run as root here and in CI): no free
// file descriptor for the temporary file, a path component that is a file, a
// read-only target (the write permission bits, which the writers respect for
// root too), a file-size limit in a forked child (RLIMIT_FSIZE, with SIGXFSZ
// ignored for a short write or at its default to kill the child in the middle
// of the write), and a child killed by a seccomp filter at the moment it
// flushes or renames the finished temporary file.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_faults.h"
#include "frontend/settings.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "media/card_writeback.h"
#include "media/image_loader.h"
#include "snapshot/movie.h"
#include "snapshot/savestate.h"
#include "machine_fixture.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

void put_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

Bytes bare_app(size_t n, uint8_t fill) {
    Bytes app(n, fill);
    std::memcpy(app.data() + APP_MAGIC_OFFSET, "MCX1", 4);
    return app;
}

// ------------------------------------------------------------ the writers
// Each writer has an earlier file on disk and something new to write over it.
// write() runs in the test process or in a forked child and returns whether
// the writer reported success; reads_back_old() checks that a reader still
// takes the earlier file as it was.

struct Writer {
    virtual ~Writer() = default;
    // Creates the earlier file at `path` and gets the new contents ready.
    virtual void prepare(const std::string& path) = 0;
    virtual bool write() = 0;
    // The message the user sees for a failed write, given the failing step.
    virtual std::string failure_message(bool replace_step) const = 0;
    // The file as a reader takes it: true when it is the earlier one.
    virtual bool reads_back_old() const = 0;
    virtual bool reads_back_new() const = 0;
    std::string path;
    // The temporary files' name pattern, as the card's message shows it.
    std::string tmp() const { return path + ".tmp.XXXXXX"; }
};

// Card write-back of a bare app whose program changed a byte of its own data.
struct CardWriter : Writer {
    MachinePtr machine{machine_create()};
    std::unique_ptr<CardWriteBack> wb = std::make_unique<CardWriteBack>();
    Bytes old_image = bare_app(20000, 0x11);
    void prepare(const std::string& p) override {
        path = p;
        put_file(path, old_image);
        ASSERT_EQ(load_card_image(*machine, old_image.data(), old_image.size()),
                  ImageLoadResult::Ok);
        machine_reset(*machine);
        remember_card(*wb, *machine, path, old_image.data(), old_image.size());
        machine_flash_mut(*machine)[APP_FLASH_OFFSET + 300] = 0x99;
    }
    bool write() override { return check_card(*wb, *machine); }
    std::string failure_message(bool replace_step) const override {
        if (replace_step)
            return "tolvik: couldn't replace " + path +
                   " with the updated file - it is unchanged.\n";
        return "tolvik: couldn't write the updated file to " + tmp() + " - " + path +
               " is unchanged.\n";
    }
    bool reads_back_old() const override {
        Bytes b = read_file(path);
        MachinePtr m{machine_create()};
        return b == old_image && load_card_image(*m, b.data(), b.size()) == ImageLoadResult::Ok;
    }
    bool reads_back_new() const override {
        Bytes b = read_file(path);
        return b.size() == old_image.size() && b[300] == 0x99 && !wb->dirty;
    }
};

// A movie file rewritten with three more frames.
struct MovieWriter : Writer {
    MachinePtr machine{machine_create()};
    Movie movie;
    ~MovieWriter() override { movie_close(movie); }
    void prepare(const std::string& p) override {
        path = p;
        ASSERT_TRUE(
            movie_begin_recording(movie, *machine, path, 7, 1, 2, 3, 4, MOVIE_PROGRAM_VERSION));
        movie_pass_input(movie, 0x01);
        ASSERT_TRUE(movie_write_file(movie));
        movie_pass_input(movie, 0x00);
        movie_pass_input(movie, 0x90);
    }
    bool write() override { return movie_write_file(movie); }
    std::string failure_message(bool) const override { return ""; }  // shown by the caller
    uint32_t length_on_disk() const {
        Movie m;
        std::string message;
        uint32_t n = movie_read_file(m, path, message) ? m.length : 0xFFFFFFFF;
        movie_close(m);
        return n;
    }
    bool reads_back_old() const override { return length_on_disk() == 1; }
    bool reads_back_new() const override { return length_on_disk() == 3; }
};

// A save-state slot file of a machine that has run since the earlier one.
struct SaveStateWriter : Writer {
    MachinePtr machine{machine_create()};
    Bytes card = bare_app(128, 0x22);
    Bytes old_file;
    void prepare(const std::string& p) override {
        path = p;
        ASSERT_EQ(savestate_write_file(path, *machine, card.data(), card.size(), nullptr),
                  StateFileResult::Ok);
        old_file = read_file(path);
        machine->bus.ram[100] ^= 0xFF;  // the machine has moved on since
    }
    bool write() override {
        return savestate_write_file(path, *machine, card.data(), card.size(), nullptr) ==
               StateFileResult::Ok;
    }
    std::string failure_message(bool) const override { return ""; }  // shown by the caller
    bool reads_back_old() const override {
        if (read_file(path) != old_file) return false;
        MachinePtr m{machine_create()};
        return savestate_load_file(path, *m, card.data(), card.size(), nullptr) ==
               StateFileResult::Ok;
    }
    bool reads_back_new() const override {
        Bytes b = read_file(path);
        return b.size() == old_file.size() && b != old_file;
    }
};

// The settings file after a change of volume.
struct SettingsWriter : Writer {
    Settings settings{};
    void prepare(const std::string& p) override {
        path = p;
        settings_load(settings, (p + ".missing").c_str());
        settings.master_volume = 40;
        ASSERT_TRUE(settings_save(settings, path.c_str()));
        settings.master_volume = 70;
    }
    bool write() override { return settings_save(settings, path.c_str()); }
    std::string failure_message(bool) const override {
        return "tolvik: failed to persist settings to " + path + "\n";
    }
    int volume_on_disk() const {
        Settings s{};
        return settings_load(s, path.c_str()) ? s.master_volume : -1;
    }
    bool reads_back_old() const override { return volume_on_disk() == 40; }
    bool reads_back_new() const override { return volume_on_disk() == 70; }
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

// How a forked child running one write ended.
struct ChildEnd {
    bool exited = false;
    int exit_code = -1;
    int signal = 0;
    std::string stderr_text;
};

constexpr int CHILD_CANT_SET_UP = 77;

// Installs a filter that kills the process at the first of the given calls.
bool kill_at_syscalls(const std::vector<long>& calls) {
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (long nr : calls) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

std::vector<long> rename_calls() {
    std::vector<long> calls;
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
    calls.push_back(SYS_renameat);
#ifdef SYS_renameat2
    calls.push_back(SYS_renameat2);
#endif
    return calls;
}

std::vector<long> flush_calls() { return {SYS_fsync, SYS_fdatasync}; }

// Runs w.write() in a forked child with a file-size limit (none when
// negative; SIGXFSZ ignored or at its default, which kills) and/or killed at
// the first of `kill_calls`.
ChildEnd write_in_child(Writer& w, long long size_limit, bool ignore_xfsz,
                        const std::vector<long>& kill_calls) {
    // The child's standard error goes to a pipe, which no file-size limit
    // touches; the messages are far smaller than the pipe's buffer.
    int fds[2];
    ChildEnd end;
    if (pipe(fds) != 0) return end;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], STDERR_FILENO) < 0) _exit(CHILD_CANT_SET_UP);
        signal(SIGXFSZ, ignore_xfsz ? SIG_IGN : SIG_DFL);
        if (size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(CHILD_CANT_SET_UP);
        }
        if (!kill_calls.empty() && !kill_at_syscalls(kill_calls)) _exit(CHILD_CANT_SET_UP);
        bool ok = w.write();
        std::fflush(stderr);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    int status = 0;
    bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        end.stderr_text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (!waited) return end;
    end.exited = WIFEXITED(status);
    end.exit_code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

class FaultInjection : public testing::TestWithParam<Kind> {
protected:
    TempDir dir;
    std::unique_ptr<Writer> writer = make_writer(GetParam());
    Bytes old_bytes;
    std::string target;

    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        target = dir.file("sub/target.bin");
        writer->prepare(target);
        old_bytes = read_file(target);
        ASSERT_FALSE(old_bytes.empty());
        ASSERT_TRUE(writer->reads_back_old());
    }

    bool is_card() const { return GetParam() == Kind::Card; }

    // The earlier file is there byte for byte and a reader takes it; the
    // card's backup, when there is one, is the earlier file whole.
    void expect_old_intact() {
        EXPECT_EQ(read_file(target), old_bytes);
        EXPECT_TRUE(writer->reads_back_old());
        if (is_card() && exists(target + ".bak")) {
            EXPECT_EQ(read_file(target + ".bak"), old_bytes);
        }
    }

    std::string write_capturing(bool* ok) {
        testing::internal::CaptureStderr();
        *ok = writer->write();
        return testing::internal::GetCapturedStderr();
    }

    // The next write, with whatever the failure left behind, goes through
    // and leaves no temporary file of its own.
    void expect_next_write_succeeds() {
        const std::vector<std::string> left_before = filefaults::temp_files_beside(target);
        bool ok = false;
        write_capturing(&ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(writer->reads_back_new());
        EXPECT_EQ(filefaults::temp_files_beside(target), left_before);
        if (is_card()) {
            EXPECT_EQ(read_file(target + ".bak"), old_bytes);
        }
    }

    void expect_failure_reported(const std::string& err, bool replace_step) {
        EXPECT_EQ(err, writer->failure_message(replace_step));
    }
};

TEST_P(FaultInjection, TemporaryFileCannotBeCreated) {
    bool ok = true;
    testing::internal::CaptureStderr();
    {
        filefaults::NoFreeDescriptors none;
        ASSERT_TRUE(none.active());
        ok = writer->write();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    expect_failure_reported(err, false);
    expect_old_intact();
    EXPECT_FALSE(filefaults::temp_file_left(target));
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, DirectoryReplacedByAFile) {
    ASSERT_EQ(rename(dir.file("sub").c_str(), dir.file("moved").c_str()), 0);
    put_file(dir.file("sub"), {'x'});
    bool ok = true;
    std::string err = write_capturing(&ok);
    EXPECT_FALSE(ok);
    expect_failure_reported(err, false);
    EXPECT_EQ(read_file(dir.file("sub")), Bytes{'x'});
    EXPECT_EQ(read_file(dir.file("moved/target.bin")), old_bytes);
    ASSERT_EQ(unlink(dir.file("sub").c_str()), 0);
    ASSERT_EQ(rename(dir.file("moved").c_str(), dir.file("sub").c_str()), 0);
    expect_old_intact();
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, TargetIsADirectory) {
    // Only the replacing step can fail here: nothing to keep, nothing left over.
    ASSERT_EQ(unlink(target.c_str()), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    put_file(target + "/keep", {9});
    bool ok = true;
    std::string err = write_capturing(&ok);
    EXPECT_FALSE(ok);
    expect_failure_reported(err, true);
    EXPECT_EQ(read_file(target + "/keep"), Bytes{9});
    EXPECT_FALSE(filefaults::temp_file_left(target));
}

TEST_P(FaultInjection, ReadOnlyTarget) {
    // The write bits say "keep this file"; they hold for root as well.
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    bool ok = true;
    std::string err = write_capturing(&ok);
    EXPECT_FALSE(ok);
    expect_failure_reported(err, false);
    expect_old_intact();
    EXPECT_FALSE(filefaults::temp_file_left(target));
    // Every later check fails the same way while the file stays read-only.
    err = write_capturing(&ok);
    EXPECT_FALSE(ok);
    expect_failure_reported(err, false);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, UnwritableDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into a directory without write permission";
    ASSERT_EQ(chmod(dir.file("sub").c_str(), 0555), 0);
    bool ok = true;
    std::string err = write_capturing(&ok);
    EXPECT_FALSE(ok);
    expect_failure_reported(err, false);
    ASSERT_EQ(chmod(dir.file("sub").c_str(), 0755), 0);
    expect_old_intact();
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, FileSizeLimitMakesAShortWrite) {
    // SIGXFSZ ignored: the write that crosses the limit comes up short and
    // the next one fails with EFBIG.
    const long long size = static_cast<long long>(old_bytes.size());
    for (long long limit : {0LL, 1LL, size / 2, size - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ChildEnd end = write_in_child(*writer, limit, true, {});
        ASSERT_TRUE(end.exited) << "signal " << end.signal;
        ASSERT_NE(end.exit_code, CHILD_CANT_SET_UP);
        EXPECT_EQ(end.exit_code, 1);
        expect_failure_reported(end.stderr_text, false);
        expect_old_intact();
        EXPECT_FALSE(filefaults::temp_file_left(target));
    }
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, KilledInTheMiddleOfTheWrite) {
    // SIGXFSZ at its default kills the child at the byte that crosses the limit.
    const long long size = static_cast<long long>(old_bytes.size());
    for (long long limit : {1LL, size / 2}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ChildEnd end = write_in_child(*writer, limit, false, {});
        ASSERT_FALSE(end.exited) << "exit " << end.exit_code;
        EXPECT_EQ(end.signal, SIGXFSZ);
        expect_old_intact();
    }
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, KilledWhileFlushingTheTemporaryFile) {
    ChildEnd end = write_in_child(*writer, -1, false, flush_calls());
    if (end.exited && end.exit_code == CHILD_CANT_SET_UP) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_FALSE(end.exited) << "exit " << end.exit_code;
    EXPECT_EQ(end.signal, SIGSYS);
    expect_old_intact();
    expect_next_write_succeeds();
}

TEST_P(FaultInjection, KilledBeforeTheRename) {
    ChildEnd end = write_in_child(*writer, -1, false, rename_calls());
    if (end.exited && end.exit_code == CHILD_CANT_SET_UP) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_FALSE(end.exited) << "exit " << end.exit_code;
    EXPECT_EQ(end.signal, SIGSYS);
    // The finished temporary file is left over; readers take the real one.
    EXPECT_EQ(filefaults::temp_files_beside(target).size(), 1u);
    expect_old_intact();
    expect_next_write_succeeds();
}

INSTANTIATE_TEST_SUITE_P(Writers, FaultInjection,
                         testing::Values(Kind::Card, Kind::MovieFile, Kind::SaveState,
                                         Kind::SettingsFile),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return kind_name(info.param);
                         });

// A card whose first write-back dies while the backup is being copied must
// not keep a cut-off backup for ever: the backup is only ever the whole file.
TEST(FaultInjectionCard, BackupIsWholeOrAbsentAfterAKilledCopy) {
    TempDir dir;
    CardWriter w;
    w.prepare(dir.file("app.pss"));
    for (long long limit : {1LL, 10000LL}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ChildEnd end = write_in_child(w, limit, false, {});
        ASSERT_FALSE(end.exited);
        EXPECT_EQ(read_file(w.path), w.old_image);
        if (exists(w.path + ".bak")) {
            EXPECT_EQ(read_file(w.path + ".bak"), w.old_image);
        }
    }
    EXPECT_TRUE(w.write());
    EXPECT_EQ(read_file(w.path + ".bak"), w.old_image);
}

}  // namespace
