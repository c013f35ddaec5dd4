#pragma once
// The program's icon as a drawing: the one source of the window's icon and of the icon files the
// installation puts into the desktop's icon theme. Needs cairo only.
#include <cairo.h>

namespace quorvane::gtk {

// A size x size ARGB image of the icon (transparent outside its rounded square); the caller
// destroys it. A surface in an error state when it cannot be made.
cairo_surface_t* draw_program_icon(int size);

}  // namespace quorvane::gtk
