#pragma once
// The GTK + WebKitGTK engine, for whoever links this adapter: the engine module's entry point and
// test programs that run on the real engine.

#include <memory>

#include "shell/app_core.h"

namespace quorvane::gtk {

std::unique_ptr<shell::Engine> make_engine();

}  // namespace quorvane::gtk
