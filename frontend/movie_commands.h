// The user's movie commands (File > Movie: Record, Play, Stop, Read-Only),
// the Reset command as it behaves while a movie is open, and the guard that
// refuses commands a movie cannot record.
//
// A movie records nothing but the per-frame input byte, so everything else
// that would change the machine behind its back is either refused (hardware
// ID, IR link) or turned into input (a reset becomes bit 0x80 of the next
// input byte).
//
// These work on the program's FrontEnd and report through fe.host. They use
// machine, bios_image, bios_image_size, card_image, card_image_size,
// card_path, movie, rewind, ir_link, write_back, run_control.reset_pending
// and fault_reported. fe.write_back may be null (no write-back); without
// fe.movie or fe.machine the commands do nothing.
//
// Commands that change what the window title shows (a disconnected IR link,
// the read-only mark) call `refresh` for it (the program passes
// refresh_title; tests count the calls). It may be null. The menu state is left to the caller, as for every menu
// command.
#pragma once
#include <cstddef>
#include <string>

#include "frontend/state_commands.h"  // TitleRefresh

struct FrontEnd;

// Longest path the file dialogs hand back (their buffer holds 1024
// characters, terminator included); a longer one counts as cancelled.
constexpr size_t MOVIE_PATH_MAX = 1023;

// The name the Record dialog suggests: the file part of card_path (after the
// last '/' or '\') without its last extension, plus ".bvm"; "movie.bvm" when
// there is no file part.
std::string movie_suggested_name(const char* card_path);

// Writes an unsaved movie, closes it and takes the flash as the card
// write-back's baseline, so the flash a movie changed is never written to the
// card file. Nothing without an open movie. False when the file could not be
// written (the movie is closed all the same, after the message).
bool stop_movie(FrontEnd& fe);

// Asks for a file and whether to start from power-on, then starts recording.
// True when a recording is open (and its file written) afterwards.
bool record_movie(FrontEnd& fe, TitleRefresh refresh = nullptr);

// Asks for a movie file and plays it from its start state, read-only. True
// when the movie became the open movie.
bool play_movie(FrontEnd& fe, TitleRefresh refresh = nullptr);
// What Play Movie does once the file is chosen, for a movie named another
// way (dropped on the window): the same checks and questions.
bool play_movie_file(FrontEnd& fe, const std::string& path, TitleRefresh refresh = nullptr);

// Flips the open movie's read-only mode; beeps without a movie.
void toggle_movie_read_only(FrontEnd& fe, TitleRefresh refresh = nullptr);

// The Reset command and the reset key: a beep while a movie plays back (its
// own inputs decide resets); a reset carried by the next input byte while a
// movie records or has finished; otherwise the card is checked and the
// machine reset at once.
void reset_command(FrontEnd& fe, TitleRefresh refresh = nullptr);

// True, after telling the user, when a movie is open: `feature` ("IR Link",
// "A change of the hardware ID") cannot be recorded and must not run.
bool movie_blocks(FrontEnd& fe, const char* feature);
