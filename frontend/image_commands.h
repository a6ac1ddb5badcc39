// File > Load BIOS... and File > Open App/Card..., and the file buffers the
// front end keeps of the loaded images.
#pragma once
#include <cstddef>
#include <cstdint>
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
