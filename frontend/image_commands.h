// File > Load BIOS... and File > Open App/Card..., and the file buffers the
// front end keeps of the loaded images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FrontEnd;

// Replaces *image with a copy of `bytes` (null for none). False, with the old
// buffer kept, when memory is short.
bool frontend_keep_image(uint8_t** image, size_t* size, const std::vector<uint8_t>& bytes);
// Frees both image buffers.
void frontend_free_images(FrontEnd& fe);

// Both report failures in error boxes through fe.host and leave the machine
// as it was. True when an image was loaded.
bool load_bios_command(FrontEnd& fe);
bool open_card_command(FrontEnd& fe);

// Longest image path kept (the front end's path buffers hold 1024 bytes);
// a longer one would name some other file once cut.
constexpr size_t IMAGE_PATH_MAX = 1023;

// What the two commands do once a file is chosen, for files named another
// way (the recent lists, a file dropped on the window): the same checks,
// messages and effects. The file loaded goes to the front of File > Recent
// BIOS or File > Open Recent.
bool load_bios_file(FrontEnd& fe, const std::string& path);
bool open_card_file(FrontEnd& fe, const std::string& path);

// Entry `index` of File > Open Recent or File > Recent BIOS. An entry whose
// file is gone is removed, with a notice, and nothing is loaded.
bool open_recent_card(FrontEnd& fe, int index);
bool load_recent_bios(FrontEnd& fe, int index);
