#pragma once
// The find bar: a small bar at the top right of the page, over it, that searches the page with
// WebKit's find controller, says which match is the current one of how many ("2 of 3") and marks
// the current match and the others on the page while it is open. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace quorvane::gtk {

class FindBar;

// Builds the bar, hidden, as an overlay child of overlay, for view's page. The bar belongs to the
// view and lives as long as it. Keys pressed in the bar that it does not use itself (F5, Ctrl+P,
// ...) go to other_key, which returns true when it used them. Returns the bar, never nullptr.
FindBar* add_find_bar(GtkOverlay* overlay, WebKitWebView* view,
                      std::function<bool(FindBar&, const GdkEventKey&)> other_key);

// Shows the bar and puts the keyboard focus in its text, all selected, so typing replaces it. A
// bar opened again with text in it searches the page again (the page may have changed since).
void find_bar_open(FindBar& bar);
// Hides the bar, clears the page's match highlights and gives the keyboard focus back to the
// page. Returns false, doing nothing, when the bar was hidden.
bool find_bar_close(FindBar& bar);

enum class FindDirection { Next, Previous };
// Moves to the next or previous match, wrapping around; opens the bar first when it is hidden.
void find_bar_step(FindBar& bar, FindDirection direction);

}  // namespace quorvane::gtk
