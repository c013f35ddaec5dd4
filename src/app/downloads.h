#pragma once
#include <filesystem>
#include <string>

#include "navigation/shared.h"
#include "shell/shell.h"

namespace quorvane::app {

// The download hook. Requested: keeps a destination inside the download folder, otherwise moves
// the download there under a name that clashes with nothing, and remembers it; without a download
// folder, the engine's destination stays, a bare file name going into the engine's own folder.
// False only for a bare name with no engine folder: no place to put it. Finished: forgets it and,
// on success, shows the file in the file manager; true.
bool handle_download(shell::App& app, navigation::Shared& shared, shell::Window& window,
                     shell::DownloadEvent& event);
// folder + file_name if nothing exists there, else the first free "stem (n).ext" for n = 1, 2, ...
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::string& file_name);

// Whether path lies below folder. Both must be absolute; they are compared component by component
// after lexical normalisation, so "D/../elsewhere" does not count as inside D.
bool lies_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);
// The name a proposed destination gives its download: its last component when that is a usable
// file name in valid UTF-8, else "download".
std::string download_file_name(const std::filesystem::path& proposed);

}  // namespace quorvane::app
