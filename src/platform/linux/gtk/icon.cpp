// The program's window icon, drawn rather than loaded so the binary needs no resource files.
#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/icon_drawing.h"

namespace quorvane::gtk {

GdkPixbuf* make_window_icon(int size) {
  cairo_surface_t* surface = draw_program_icon(size);
  GdkPixbuf* pixbuf = nullptr;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
    pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace quorvane::gtk
