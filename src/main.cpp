/*
 * The process entry: it hands control to run_app, which never returns.
 */
#include "app/app.h"

int main() {
  quorvane::app::run_app();
}
