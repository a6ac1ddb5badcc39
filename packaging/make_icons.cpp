// Build-time helper: writes the program's 32 × 32 icon (the same pixels the
// window shows) as PNG files of the sizes a desktop's icon theme asks for.
//
//   make_icons <output-directory> <size>...    writes <dir>/<size>.png
//
// Each output pixel is the area average of the icon pixels it covers, in
// premultiplied alpha: at whole multiples of 32 that is plain
// nearest-neighbour (every icon pixel a sharp square), at 48 the edges that
// fall between pixels are blended rather than drawn one or two pixels wide.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/icon.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace {

constexpr int MAKE_ICONS_MAX_SIZE = 1024;

// Scales the icon to size × size RGBA bytes.
std::vector<uint8_t> icon_scaled(const uint32_t* icon, int size) {
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4);
    // Work in units of 1 / size of an icon pixel: output pixel i covers
    // [i * 32, (i + 1) * 32) of those units, icon pixel j [j * size, (j + 1) * size).
    for (int oy = 0; oy < size; oy++) {
        for (int ox = 0; ox < size; ox++) {
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            const int y0 = oy * ICON_SIZE, y1 = y0 + ICON_SIZE;
            const int x0 = ox * ICON_SIZE, x1 = x0 + ICON_SIZE;
            for (int iy = y0 / size; iy * size < y1; iy++) {
                const int hy = std::min(y1, (iy + 1) * size) - std::max(y0, iy * size);
                for (int ix = x0 / size; ix * size < x1; ix++) {
                    const int hx = std::min(x1, (ix + 1) * size) - std::max(x0, ix * size);
                    const uint32_t c = icon[iy * ICON_SIZE + ix];
                    const double w = double(hx) * double(hy);
                    const double a = double(c & 0xFF) / 255.0;
                    sum[0] += w * a * double((c >> 24) & 0xFF);
                    sum[1] += w * a * double((c >> 16) & 0xFF);
                    sum[2] += w * a * double((c >> 8) & 0xFF);
                    sum[3] += w * a;
                    area += w;
                }
            }
            uint8_t* p = &rgba[(size_t(oy) * size_t(size) + size_t(ox)) * 4];
            const double alpha = sum[3] / area;
            for (int k = 0; k < 3; k++) p[k] = sum[3] > 0 ? uint8_t(sum[k] / sum[3] + 0.5) : 0;
            p[3] = uint8_t(alpha * 255.0 + 0.5);
        }
    }
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "tolvik: usage: make_icons <output-directory> <size>...\n");
        return 2;
    }
    uint32_t icon[ICON_SIZE * ICON_SIZE];
    icon_pixels(icon);
    for (int i = 2; i < argc; i++) {
        char* end = nullptr;
        const long size = strtol(argv[i], &end, 10);
        if (!end || *end || size < 1 || size > MAKE_ICONS_MAX_SIZE) {
            fprintf(stderr, "tolvik: bad icon size '%s'\n", argv[i]);
            return 2;
        }
        const std::vector<uint8_t> rgba = icon_scaled(icon, int(size));
        const std::string path = std::string(argv[1]) + "/" + argv[i] + ".png";
        if (!stbi_write_png(path.c_str(), int(size), int(size), 4, rgba.data(), int(size) * 4)) {
            fprintf(stderr, "tolvik: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
