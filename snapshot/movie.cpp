/*
 * Holds a movie as an owned start-state blob plus one input byte per frame, and moves it between
 * Recording, Playing and Finished. movie_pass_input is driven once per frame. Rewinds, read-only
 * toggles and save-state loads adjust frame and length, then reapply the position rule. Save
 * states carry a progress record (magic, id, frame, input count, inputs) that is checked against
 * the open movie before it is adopted. Files are read whole into a closed record and written as
 * header, start state and inputs.
 */
#include "snapshot/movie.h"

#include <cstdio>
#include <cstring>

#include "machine/bytes.h"
#include "machine/platform.h"
#include "snapshot/snapshot_alloc.h"
#include "snapshot/state.h"

namespace {

constexpr uint8_t kMovieMagic[4] = {'B', 'V', 'M', 'V'};
constexpr uint8_t kSnapshotMagic[4] = {'B', 'V', 'M', 'T'};

void apply_position_rule(Movie& m) {
    m.state = movie_state_for_position(m.frame, m.length, m.read_only);
}

// Makes room for `needed` input bytes: the capacity starts from the current
// one (4096 when 0) and doubles until it suffices. A failed reallocation
// leaves the old buffer in place.
bool grow_inputs(Movie& m, uint64_t needed) {
    // Capacity alone is not enough: with no buffer yet, even a need of 0 allocates 4096 bytes.
    if (m.capacity >= needed && m.inputs) return true;
    uint64_t cap = m.capacity ? m.capacity : 4096;
    while (cap < needed) cap *= 2;
    // The capacity field is 32-bit, so doubling is capped and a larger need fails at the next
    // check; for example, a capacity of 4096 and a need of 5000 gives 8192.
    if (cap > 0xFFFFFFFFull) cap = 0xFFFFFFFFull;
    if (cap < needed) return false;
    uint8_t* grown = static_cast<uint8_t*>(snapshot_realloc(m.inputs, static_cast<size_t>(cap)));
    if (!grown) return false;
    m.inputs = grown;
    m.capacity = static_cast<uint32_t>(cap);
    return true;
}

struct SnapshotFields {
    uint64_t movie_id;
    uint32_t frame;  // F
    uint32_t n;
    const uint8_t* inputs;
};

SnapshotFields parse_snapshot(const uint8_t* b) {
    return {load_le64(b + 4), load_le32(b + 12), load_le32(b + 16), b + 20};
}

// Zero-filling all MOVIE_VERSION_TEXT_MAX + 1 bytes keeps the copied text terminated; a null text
// leaves it empty.
void copy_version_text(char* dest, const char* text) {
    std::memset(dest, 0, MOVIE_VERSION_TEXT_MAX + 1);
    if (!text) return;
    size_t n = strnlen(text, MOVIE_VERSION_TEXT_MAX);
    std::memcpy(dest, text, n);
}

}  // namespace

bool movie_is_open(const Movie* movie) { return movie && movie->state != MovieState::Idle; }

// A writable movie records only exactly at its end: frame 10 with length 10 gives Recording, but
// frame 11 gives Finished.
MovieState movie_state_for_position(uint32_t frame, uint32_t length, bool read_only) {
    if (frame < length) return MovieState::Playing;
    if (read_only || frame != length) return MovieState::Finished;
    return MovieState::Recording;
}

void movie_close(Movie& m) {
    snapshot_free(m.start_state);
    snapshot_free(m.inputs);
    m = Movie{};
}

bool movie_begin_recording(Movie& m, const Machine& machine, const std::string& path,
                           uint64_t movie_id, uint32_t from_power_on, uint32_t bios_crc,
                           uint32_t card_size, uint32_t card_fingerprint,
                           const char* version_text) {
    uint64_t size = machine_state_size(machine);
    uint8_t* blob = static_cast<uint8_t*>(snapshot_alloc(static_cast<size_t>(size)));
    if (!blob) return false;
    if (!machine_state_save(machine, blob, size)) {
        snapshot_free(blob);
        return false;
    }
    // The start state is taken before the old movie is closed, so a failed allocation or save
    // leaves the open movie as it was.
    movie_close(m);
    m.start_state = blob;
    m.start_state_size = size;
    m.path = path;
    m.movie_id = movie_id;
    m.from_power_on = from_power_on;
    m.bios_crc = bios_crc;
    m.card_size = card_size;
    m.card_fingerprint = card_fingerprint;
    copy_version_text(m.version_text, version_text);
    m.state = MovieState::Recording;
    m.read_only = false;
    m.unsaved = true;
    return true;
}

uint8_t movie_pass_input(Movie& m, uint8_t live) {
    switch (m.state) {
    case MovieState::Idle: return live;
    case MovieState::Recording:
        // The frame index is also the byte count needed, so recording frame 4095 needs 4096 bytes;
        // the 0xFFFFFFFF test keeps frame + 1 within 32 bits.
        if (m.frame < 0xFFFFFFFFu && grow_inputs(m, static_cast<uint64_t>(m.frame) + 1)) {
            m.inputs[m.frame] = live;
            m.frame++;
            m.length = m.frame;
            m.unsaved = true;
        } else {
            // Out of memory: the recording ends here, silently; the title
            // shows the movie as finished and read-only.
            m.state = MovieState::Finished;
            // The frame still advances past length, so the position rule keeps the movie Finished.
            if (m.frame < 0xFFFFFFFFu) m.frame++;
            m.read_only = true;
        }
        return live;
    case MovieState::Playing: {
        if (m.frame >= m.length) {  // not reachable through this API
            apply_position_rule(m);
            return movie_pass_input(m, live);
        }
        uint8_t recorded = m.inputs[m.frame];
        m.frame++;
        // After the last recorded byte, the rule makes a read-only movie Finished and a writable
        // one Recording, so the next frame is appended.
        apply_position_rule(m);
        return recorded;
    }
    case MovieState::Finished:
        // Counting on past the end, stopping at 0xFFFFFFFF, keeps the position that rewinds and
        // snapshots compare with length.
        if (m.frame < 0xFFFFFFFFu) m.frame++;
        return live;
    }
    return live;
}

void movie_set_read_only(Movie& m, bool on) {
    if (m.state == MovieState::Idle) return;  // nothing to switch
    m.read_only = on;
    // Leaving a recording writable keeps it Recording. Switching a recording to read-only makes it
    // Finished, since frame equals length. A Finished movie at its end that becomes writable
    // resumes Recording.
    if (m.state == MovieState::Recording && !on) return;
    apply_position_rule(m);
}

void movie_go_back_to(Movie& m, uint32_t frame, bool first_step) {
    if (m.state == MovieState::Idle) return;
    // A read-only movie, or a target past the end, only moves the position. Otherwise the inputs
    // from the target on are dropped: length 500 rewound to 300 becomes length 300, Recording.
    if (m.read_only || frame > m.length) {
        m.frame = frame;
        if (!(m.state == MovieState::Recording && !m.read_only)) apply_position_rule(m);
        return;
    }
    m.length = frame;
    m.frame = frame;
    m.state = MovieState::Recording;
    m.unsaved = true;
    if (first_step) m.rerecords++;
}

uint64_t movie_snapshot_size(const Movie& m) {
    // Only inputs up to the position are stored. Past the end, all length inputs are stored, so n
    // can be less than frame.
    uint32_t n = m.frame < m.length ? m.frame : m.length;
    return MOVIE_SNAPSHOT_HEADER_SIZE + n;
}

void movie_write_snapshot(const Movie& m, uint8_t* dest) {
    uint32_t n = m.frame < m.length ? m.frame : m.length;
    std::memcpy(dest, kSnapshotMagic, 4);
    store_le64(dest + 4, m.movie_id);
    store_le32(dest + 12, m.frame);
    store_le32(dest + 16, n);
    if (n > 0) std::memcpy(dest + 20, m.inputs, n);
}

bool movie_snapshot_well_formed(const uint8_t* b, uint64_t size) {
    if (!b || size < MOVIE_SNAPSHOT_HEADER_SIZE || std::memcmp(b, kSnapshotMagic, 4) != 0)
        return false;
    SnapshotFields s = parse_snapshot(b);
    // The size must match exactly, for example 20 + 7 bytes for n of 7.
    return size == MOVIE_SNAPSHOT_HEADER_SIZE + s.n && s.n <= s.frame;
}

SnapshotVerdict movie_check_snapshot(const Movie& m, const uint8_t* b, uint64_t size) {
    if (!movie_snapshot_well_formed(b, size)) return SnapshotVerdict::SnapshotMalformed;
    SnapshotFields s = parse_snapshot(b);
    if (s.movie_id != m.movie_id) return SnapshotVerdict::SnapshotOtherMovie;
    // A writable movie takes the snapshot's inputs as its own, so any snapshot fits unless it was
    // made past the end, where frames between n and frame have no inputs.
    if (!m.read_only)
        return s.n < s.frame ? SnapshotVerdict::SnapshotPastEnd : SnapshotVerdict::SnapshotOk;
    // A read-only movie needs the snapshot's inputs to be a prefix of its own, and a snapshot made
    // past the end must hold the whole movie. With length 100, n 50 at frame 50 is compared, but n
    // 50 at frame 60 is another branch.
    if (s.n > m.length || (s.n < s.frame && s.n != m.length))
        return SnapshotVerdict::SnapshotOtherBranch;
    if (s.n == 0 || std::memcmp(s.inputs, m.inputs, s.n) == 0) return SnapshotVerdict::SnapshotOk;
    return SnapshotVerdict::SnapshotOtherBranch;
}

bool movie_adopt_snapshot(Movie& m, const uint8_t* b) {
    SnapshotFields s = parse_snapshot(b);
    if (m.read_only) {
        m.frame = s.frame;
        // Only the position moves; the movie's inputs stay, and the check has already matched
        // them.
        m.state = s.frame >= m.length ? MovieState::Finished : MovieState::Playing;
        return true;
    }
    if (s.n > 0 && !grow_inputs(m, s.n)) return false;
    if (s.n > 0) std::memcpy(m.inputs, s.inputs, s.n);
    // Replacing a writable movie's inputs counts as a rerecord, and recording resumes at the
    // snapshot's frame.
    m.rerecords++;
    m.length = s.n;
    m.frame = s.frame;
    m.state = MovieState::Recording;
    m.unsaved = true;
    return true;
}

StateLoadResult movie_load_start_state(const Movie& m, Machine& machine) {
    if (!m.start_state || m.start_state_size == 0) return StateLoadResult::NotBlob;
    return machine_state_load(machine, m.start_state, m.start_state_size);
}

bool movie_read_file(Movie& m, const std::string& path, std::string& message) {
    movie_close(m);
    ReadableFile f;
    if (platform_open_file(path, f) != FileReadStatus::Ok) {
        message = "Couldn't open that file.";
        return false;
    }
    // Header offsets are: format 4, from_power_on 8, rerecords 12, id 16, length 24, BIOS CRC 28,
    // card size 32, fingerprint 36, state size 40, and version text 44.
    uint8_t h[MOVIE_HEADER_SIZE];
    const uint64_t file_size = f.size;
    if (!platform_read_exact(f, h, MOVIE_HEADER_SIZE) || std::memcmp(h, kMovieMagic, 4) != 0) {
        platform_close_file(f);
        message = "That file isn't a Brevel movie.";
        return false;
    }
    uint32_t format = load_le32(h + 4);
    if (format != MOVIE_FORMAT) {
        platform_close_file(f);
        char text[128];
        std::snprintf(text, sizeof text,
                      "That movie is from a different version of Brevel (movie format %u).",
                      format);
        message = text;
        return false;
    }
    uint32_t length = load_le32(h + 24);
    uint32_t state_size = load_le32(h + 40);
    // The file must be exactly header, start state and inputs; for example, 80 + 5000 + 600 must
    // equal a size of 5680.
    if (state_size == 0 || file_size != MOVIE_HEADER_SIZE + uint64_t(state_size) + length) {
        platform_close_file(f);
        message = "That movie file is damaged (its size doesn't match its header).";
        return false;
    }
    uint32_t input_capacity = length ? length : 1;
    uint8_t* start = static_cast<uint8_t*>(snapshot_alloc(state_size));
    uint8_t* inputs = static_cast<uint8_t*>(snapshot_alloc(input_capacity));
    if (!start || !inputs || !platform_read_exact(f, start, state_size) ||
        !platform_read_exact(f, inputs, length)) {
        snapshot_free(start);
        snapshot_free(inputs);
        platform_close_file(f);
        message = "Couldn't read that movie file.";
        return false;
    }
    platform_close_file(f);
    m.path = path;
    m.from_power_on = load_le32(h + 8);
    m.rerecords = load_le32(h + 12);
    m.movie_id = load_le64(h + 16);
    m.length = length;
    m.bios_crc = load_le32(h + 28);
    m.card_size = load_le32(h + 32);
    m.card_fingerprint = load_le32(h + 36);
    m.start_state = start;
    m.start_state_size = state_size;
    std::memcpy(m.version_text, h + 44, MOVIE_VERSION_TEXT_MAX);
    // The stored text may fill all 31 bytes with no terminator, so one is added.
    m.version_text[MOVIE_VERSION_TEXT_MAX] = 0;
    m.inputs = inputs;
    m.capacity = input_capacity;
    m.frame = 0;
    m.read_only = true;
    m.unsaved = false;
    m.state = length == 0 ? MovieState::Finished : MovieState::Playing;
    message.clear();
    return true;
}

bool movie_write_file(Movie& m) {
    // The state size goes into a 32-bit header field.
    if (m.path.empty() || m.start_state_size > 0xFFFFFFFFull) return false;
    uint8_t h[MOVIE_HEADER_SIZE] = {};
    std::memcpy(h, kMovieMagic, 4);
    store_le32(h + 4, MOVIE_FORMAT);
    store_le32(h + 8, m.from_power_on);
    store_le32(h + 12, m.rerecords);
    store_le64(h + 16, m.movie_id);
    store_le32(h + 24, m.length);
    store_le32(h + 28, m.bios_crc);
    store_le32(h + 32, m.card_size);
    store_le32(h + 36, m.card_fingerprint);
    store_le32(h + 40, static_cast<uint32_t>(m.start_state_size));
    // Only the text's bytes are copied, so the header's zero initializer pads the rest.
    std::memcpy(h + 44, m.version_text, strnlen(m.version_text, MOVIE_VERSION_TEXT_MAX));

    uint64_t total = MOVIE_HEADER_SIZE + m.start_state_size + m.length;
    uint8_t* file = static_cast<uint8_t*>(snapshot_alloc(static_cast<size_t>(total)));
    if (!file) return false;
    std::memcpy(file, h, MOVIE_HEADER_SIZE);
    if (m.start_state_size)
        std::memcpy(file + MOVIE_HEADER_SIZE, m.start_state, m.start_state_size);
    if (m.length) std::memcpy(file + MOVIE_HEADER_SIZE + m.start_state_size, m.inputs, m.length);
    // A unique temporary file beside the movie, flushed, then renamed over
    // it: a failure at any step removes the temporary file and leaves the
    // earlier movie intact.
    const FileWriteResult written =
        platform_write_file_atomic(m.path, file, static_cast<size_t>(total));
    snapshot_free(file);
    if (written != FileWriteResult::Ok) return false;
    // unsaved clears only after a successful write, so a failure keeps the movie marked as
    // changed.
    m.unsaved = false;
    return true;
}
