// Build tool: writes the program's icon into an icon-theme folder at the sizes launchers use,
// from the same drawing the window uses. Usage: write_icons THEME_FOLDER ICON_NAME SIZE...
// Each size goes to THEME_FOLDER/SIZExSIZE/apps/ICON_NAME.png.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/gtk/icon_drawing.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s THEME_FOLDER ICON_NAME SIZE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path theme = argv[1];
  const std::string name = argv[2];
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size > 1024) {
      std::fprintf(stderr, "write_icons: not a size: %s\n", argv[i]);
      return 2;
    }
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const auto folder = theme / dim / "apps";
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".png");
    cairo_surface_t* surface = quorvane::gtk::draw_program_icon(size);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
      std::fprintf(stderr, "write_icons: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
