/*
 * Paints a made-up desktop into a cairo surface in memory and copies it out as an RGBA frame. The
 * wallpaper comes first and the windows after it, each covering what lies beneath, so the order of
 * the calls decides what is visible. The helpers share one cairo context and leave their colour
 * and font set in it, so each sets what it needs before drawing. Photos bypass the context and
 * write the surface's pixels, which calls for a flush before and a dirty mark after.
 */
#include "support/busy_screen.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kestrova::bench {
namespace {

// A hash of the position and the salt with no state of its own, so a pixel gets the same grain on
// every run; another salt gives another pattern. The unsigned arithmetic wraps by design.
uint32_t noise(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Splits 0xRRGGBB into cairo's range of 0 to 1: 0xff5f57 becomes 1.0, 0.373 and 0.341. The colour
// stays set for later drawing.
void rgb(cairo_t* cr, uint32_t colour) {
    cairo_set_source_rgb(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                         (colour & 0xff) / 255.0);
}

// Only builds the path; the caller fills or strokes it. The new sub-path keeps cairo from drawing
// a line from an earlier point to the first arc, and the arcs, clockwise from the top right, are
// joined by straight edges.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The y given is the baseline of the letters, not their top.
void text(cairo_t* cr, const char* family, double size, bool bold, uint32_t colour, double x,
          double y, const std::string& line) {
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    rgb(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, line.c_str());
}

// Smooth colour with grain of +-`amplitude` over a rectangle, written straight into the
// surface's pixels.
void photo(cairo_surface_t* surface, int x0, int y0, int w, int h, uint32_t salt, int amplitude) {
    // Finishes drawing cairo may still hold back, so that it can't land on top of the pixels
    // written here.
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int sw = cairo_image_surface_get_width(surface);
    const int sh = cairo_image_surface_get_height(surface);
    // Clipped to the surface, so a rectangle may reach past its edges.
    for (int y = std::max(0, y0); y < std::min(sh, y0 + h); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = std::max(0, x0); x < std::min(sw, x0 + w); ++x) {
            // Fractions of the full rectangle, not of its visible part, so clipping doesn't shift
            // the picture.
            const double u = double(x - x0) / w;
            const double v = double(y - y0) / h;
            const double hills = std::sin(u * 7 + salt) * std::cos(v * 5) * 0.5 + 0.5;
            // Fades from 1 at the top to 0 at v = 0.625; the hills take over as it fades, through
            // the factor 1 - sky below.
            const double sky = std::max(0.0, 1 - v * 1.6);
            // An amplitude of 6 gives a remainder of 0 to 12 and so a grain of -6 to 6, the same
            // for all three channels of a pixel.
            const int grain = int(noise(x, y, salt) % (2 * amplitude + 1)) - amplitude;
            const auto channel = [grain](double value) {
                // Without the clamp a channel could spill into its neighbour when packed: the top
                // row's blue, 0.95, is 242, and a grain of 16 would make it 258.
                return uint32_t(std::clamp(int(value * 255) + grain, 0, 255));
            };
            const uint32_t r = channel(0.25 + 0.5 * sky + 0.2 * hills * (1 - sky));
            const uint32_t g = channel(0.35 + 0.35 * sky + 0.4 * hills * (1 - sky));
            const uint32_t b = channel(0.55 + 0.4 * sky - 0.3 * hills * (1 - sky));
            row[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    cairo_surface_mark_dirty(surface);
}

// Draws the shadow, the body and a title bar 36 pixels high; callers put their content from y + 36
// on. The save and restore keep its colours and font from leaking out.
void window_frame(cairo_t* cr, double x, double y, double w, double h, const char* title) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    rounded(cr, x + 4, y + 6, w, h, 8);
    cairo_fill(cr);
    rgb(cr, 0xfafafa);
    rounded(cr, x, y, w, h, 8);
    cairo_fill(cr);
    rgb(cr, 0xe4e6ea);
    // Fills the title bar's lower 28 rows squarely, so that only the upper corners of the rounded
    // shape drawn next remain round.
    cairo_rectangle(cr, x, y + 8, w, 28);
    cairo_fill(cr);
    rounded(cr, x, y, w, 36, 8);
    cairo_fill(cr);
    for (int i = 0; i < 3; ++i) {
        rgb(cr, i == 0 ? 0xff5f57 : i == 1 ? 0xfebc2e : 0x28c840);
        cairo_arc(cr, x + w - 20 - i * 22, y + 18, 6, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    text(cr, "Inter", 13, true, 0x30343a, x + 16, y + 23, title);
    cairo_restore(cr);
}

const char* const kCode[] = {
    "#include <algorithm>",
    "namespace kestrova {",
    "// Each band is filtered and deflated on its own worker.",
    "std::vector<uint8_t> encode(const CapturedFrame& frame, int level) {",
    "    const size_t row_bytes = size_t{frame.width} * 4;",
    "    for (uint32_t y = 0; y < frame.height; ++y) {",
    "        filter_row(frame.rgba.data() + y * row_bytes, previous, out);",
    "        if (out.size() > limit) return unexpected(\"too large\");",
    "    }",
    "    return out;  // header, data, end",
    "}",
    "}  // namespace kestrova",
};

const char* const kProse[] = {
    "The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких булок.",
    "Settings apply from the next capture on; nothing is lost when the program ends.",
    "Hover a capture to open it, reveal it in its folder or copy its share link.",
    "Жовтий пес біжить через поле, а небо над ним синє й високе, як завжди.",
};

void editor(cairo_t* cr, double x, double y, double w, double h) {
    window_frame(cr, x, y, w, h, "png_parallel.cpp — Editor");
    rgb(cr, 0x1f2329);
    cairo_rectangle(cr, x, y + 36, w, h - 36);
    cairo_fill(cr);
    rgb(cr, 0x2a2f36);
    cairo_rectangle(cr, x, y + 36, 44, h - 36);
    cairo_fill(cr);
    const uint32_t colours[] = {0xc678dd, 0xe5c07b, 0x7f848e, 0x61afef, 0xabb2bf, 0x98c379};
    int line = 0;
    // At the default height the window is 669.6 high, which gives 36 lines: the 12 lines of code
    // three times over, indented by 0, 1 and 2 steps.
    for (double ly = y + 58; ly < y + h - 8; ly += 17, ++line) {
        text(cr, "DejaVu Sans Mono", 12, false, 0x5c6370, x + 8, ly, std::to_string(line + 1));
        const char* source = kCode[line % std::size(kCode)];
        const int indent = int(line / std::size(kCode)) % 3;
        // Since 7 % 6 is 1, this walks through the six colours in order, and a line of code has
        // the same colour each time it comes round.
        text(cr, "DejaVu Sans Mono", 12.5, false, colours[(line * 7) % 6], x + 56 + indent * 16, ly,
             source);
    }
}

void settings_panel(cairo_t* cr, double x, double y, double w, double h) {
    window_frame(cr, x, y, w, h, "Kestrova — Settings");
    rgb(cr, 0xf0f1f4);
    cairo_rectangle(cr, x, y + 36, 200, h - 36);
    cairo_fill(cr);
    const char* items[] = {"General", "Capture", "Shortcuts", "Cloud", "Account", "About"};
    for (int i = 0; i < 6; ++i) {
        if (i == 1) {
            rgb(cr, 0x5b6cff);
            rounded(cr, x + 10, y + 50 + i * 38, 180, 30, 6);
            cairo_fill(cr);
        }
        text(cr, "Inter", 14, i == 1, i == 1 ? 0xffffff : 0x30343a, x + 24, y + 70 + i * 38,
             items[i]);
    }
    text(cr, "Inter", 28, true, 0x15171b, x + 230, y + 84, "Capture");
    text(cr, "Inter", 15, false, 0x5a606b, x + 230, y + 112, "What happens after you capture");
    for (int i = 0; i < 5; ++i) {
        const double ry = y + 140 + i * 64;
        rgb(cr, 0xffffff);
        rounded(cr, x + 230, ry, w - 260, 52, 8);
        cairo_fill(cr);
        rgb(cr, 0xdde0e6);
        // Filling used up the path, so it is built again for the outline.
        rounded(cr, x + 230, ry, w - 260, 52, 8);
        cairo_stroke(cr);
        // Five rows share four texts, so the last repeats the first.
        text(cr, "Inter", 15, true, 0x20242a, x + 248, ry + 22, kProse[i % 4]);
        text(cr, "Inter", 11, false, 0x7a808b, x + 248, ry + 40,
             "Applies to screenshots and recordings");
        // Odd rows are switched on: blue, with the knob 10 pixels from the right end of the
        // 40-pixel track; the others are grey with it 10 from the left.
        rgb(cr, i % 2 ? 0x5b6cff : 0xc9ccd3);
        rounded(cr, x + w - 90, ry + 16, 40, 20, 10);
        cairo_fill(cr);
        rgb(cr, 0xffffff);
        cairo_arc(cr, x + w - (i % 2 ? 60 : 80), ry + 26, 8, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    for (int i = 0; i < 3; ++i) {
        rgb(cr, i == 0 ? 0x5b6cff : 0x343840);
        rounded(cr, x + 230 + i * 130, y + h - 60, 116, 36, 6);
        cairo_fill(cr);
        text(cr, "Inter", 14, true, 0xffffff, x + 250 + i * 130, y + h - 37,
             i == 0   ? "Save"
             : i == 1 ? "Cancel"
                      : "Defaults");
    }
}

void viewer(cairo_surface_t* surface, cairo_t* cr, double x, double y, double w, double h) {
    window_frame(cr, x, y, w, h, "IMG_2041.jpg — Photos");
    // Must follow the frame, as it overwrites pixels without blending. The height leaves out the
    // 36 rows of the title bar and the 40 of the strip below.
    photo(surface, int(x), int(y + 36), int(w), int(h - 36 - 40), 3, 16);
    rgb(cr, 0x2b2d31);
    cairo_rectangle(cr, x, y + h - 40, w, 40);
    cairo_fill(cr);
    text(cr, "Inter", 12, false, 0xd0d3d8, x + 14, y + h - 16, "4032 × 3024 · 3.1 MB · 100 %");
}

void task_bar(cairo_t* cr, double width, double height) {
    rgb(cr, 0x16181c);
    cairo_rectangle(cr, 0, height - 44, width, 44);
    cairo_fill(cr);
    for (int i = 0; i < 9; ++i) {
        const uint32_t colours[] = {0x5b6cff, 0xe5533d, 0x2fb67c, 0xf2b134, 0x8c5bd6};
        rgb(cr, colours[i % 5]);
        rounded(cr, 12 + i * 44, height - 38, 32, 32, 7);
        cairo_fill(cr);
    }
    text(cr, "Inter", 13, false, 0xe8e8e8, width - 110, height - 24, "14:35");
    text(cr, "Inter", 10, false, 0xa0a4aa, width - 116, height - 9, "16.12.2026");
}

}  // namespace

CapturedFrame busy_screen(uint32_t width, uint32_t height) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    cairo_t* cr = cairo_create(surface);
    photo(surface, 0, 0, int(width), int(height), 11, 6);
    const double w = width;
    const double h = height;
    // Desktop icons with their labels over the wallpaper.
    for (int i = 0; i < 6; ++i) {
        rgb(cr, 0xe8ecf2);
        rounded(cr, 28, 30 + i * 96, 48, 48, 8);
        cairo_fill(cr);
        text(cr, "Inter", 12, false, 0xffffff, 18, 96 + i * 96, "Folder " + std::to_string(i + 1));
    }
    // The settings panel comes last of the three windows because it overlaps both others.
    editor(cr, w * 0.06, h * 0.05, w * 0.46, h * 0.62);
    viewer(surface, cr, w * 0.55, h * 0.08, w * 0.40, h * 0.48);
    settings_panel(cr, w * 0.30, h * 0.42, w * 0.52, h * 0.50);
    // A paragraph of prose at several sizes over the wallpaper.
    for (int i = 0; i < 4; ++i) {
        text(cr, "Inter", 10 + i * 3, i == 3, 0xffffff, w * 0.56, h * 0.62 + i * 26, kProse[i]);
    }
    task_bar(cr, w, h);
    cairo_surface_flush(surface);

    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rgba.resize(size_t{width} * height * 4);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are found by the surface's stride, which may be longer than the pixels need, while
        // the frame's rows are packed without gaps.
        const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint8_t* out = frame.rgba.data() + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            // Shifting the whole pixel works in either byte order: 0xff5f57 becomes ff, 5f, 57.
            // The surface's top byte is unused, so alpha is set here.
            out[0] = uint8_t(in[x] >> 16);
            out[1] = uint8_t(in[x] >> 8);
            out[2] = uint8_t(in[x]);
            out[3] = 0xff;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return frame;
}

}  // namespace kestrova::bench
