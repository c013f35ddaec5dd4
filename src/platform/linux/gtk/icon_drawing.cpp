#include "platform/linux/gtk/icon_drawing.h"

#include <cmath>

namespace quorvane::gtk {

cairo_surface_t* draw_program_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    return surface;
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The same picture as the Windows program's icon: a rounded green square with a white ring and
  // a tail, the product's "Q".
  const double r = s * 0.2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x1F / 255.0, 0x6B / 255.0, 0x5C / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.11);
  cairo_arc(cr, s * 0.5, s * 0.48, s * 0.255, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_width(cr, s * 0.085);
  cairo_move_to(cr, s * 0.6, s * 0.6);
  cairo_line_to(cr, s * 0.78, s * 0.78);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace quorvane::gtk
