#pragma once
// The policy's hooks as the main window installs them: the decisions of the navigation policy,
// with their effects performed.

#include <memory>

#include "navigation/shared.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane {

// Decides, then performs the effects (the redirect posted as a main-thread task, the default
// handler, the retry thread).
bool navigation_hook(shell::App& app, const std::shared_ptr<Shared>& shared, const url::Url& url);
// Always denies; hands web, mail and telephone URLs to the default handler first.
shell::NewWindowResponse decide_new_window(shell::App& app, const url::Url& url);

}  // namespace quorvane
