// The user's save-state commands (the quick slot and slots 1 and 2) and the
// reset procedure, on the program's FrontEnd; they report through fe.host.
// They use machine, card_image, card_image_size, card_path, program_dir, paths,
// movie, rewind, ir_link, write_back, run_control.reset_pending and
// fault_reported. fe.movie and fe.write_back may be null (no movie support,
// no write-back). The slot files themselves are snapshot/savestate.h's.
#pragma once
#include <string>

struct FrontEnd;

typedef void (*TitleRefresh)(FrontEnd& fe);

// Saves to the slot; reports failures itself. True when the file was written.
bool save_state_to_slot(FrontEnd& fe, int slot);
// Loads from the slot when every check passes; reports failures itself.
// True when the machine was restored; the caller then refreshes the window
// title and the menu state (a state load disconnects an active IR link).
bool load_state_from_slot(FrontEnd& fe, int slot);
// The same for a save-state file the user named another way (dropped on the
// window): the same checks and messages, `name` standing for the slot's
// name in them.
bool load_state_from_file(FrontEnd& fe, const std::string& path, const char* name);

// Writes the open movie's file; on failure shows "Couldn't write the movie
// file %s." and returns false.
bool write_movie_or_report(FrontEnd& fe);

// The one reset path (the reset key and menu command through reset_command,
// a reset bit in the input byte from the frame loop): reset the machine, take
// the flash as the write-back baseline, disconnect an active IR link and
// forget a reported CPU fault. True when a link was disconnected, after
// calling `refresh` (may be null) for the title that shows it.
bool reset_procedure(FrontEnd& fe, TitleRefresh refresh = nullptr);
