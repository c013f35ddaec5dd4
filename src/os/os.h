#pragma once
// Operating-system services the portable code asks for. Declared once here; each platform folder
// defines them (src/platform/linux, src/platform/windows). Nothing here includes an OS header.
// More specific transports have headers of their own beside this one (http.h, net.h,
// instance_channel.h, installer.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace quorvane::os {

// The user's download folder as the desktop defines it (XDG user dirs; the Downloads known folder).
// Asked afresh at each call; nullopt when it cannot be determined.
std::optional<std::filesystem::path> download_folder();
// The per-user roaming configuration folder (XDG_CONFIG_HOME or ~/.config; RoamingAppData).
std::optional<std::filesystem::path> config_folder();
// The per-user data folder for the browser profile (XDG_DATA_HOME or ~/.local/share; LocalAppData).
std::optional<std::filesystem::path> data_folder();
// Replaces the file's contents with bytes as one step: written to a temporary file in the same
// folder, flushed to disk and renamed over the target, so a crash leaves the old file or the new
// one, never a mixture. The folder must exist. One writer per file: temporary files left beside it
// by an earlier replacement that was cut short are removed; only names that
// is_replacement_temporary accepts, so no file of the user's is ever touched.
Expected<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);
// The name of a replacement's temporary file beside the target: the target's name,
// ".quorvane-tmp-" and the noise as 16 lower-case hexadecimal digits. is_replacement_temporary
// accepts exactly these names for that target. Portable: defined once, in
// os/replacement_names.cpp.
std::string replacement_temporary_name(std::string_view target_name, std::uint64_t noise);
bool is_replacement_temporary(std::string_view name, std::string_view target_name);
// The system's temporary folder.
std::filesystem::path temp_folder();

// Opens the complete URL text with the default handler the desktop has for its scheme.
Expected<void> open_with_default_handler(std::string_view url);
// Shows the file's folder in the file manager with the file selected (or the folder, as a
// fallback).
Expected<void> reveal_in_file_manager(const std::filesystem::path& file);

// Cryptographically secure random bytes.
Expected<void> random_bytes(void* buffer, std::size_t size);

// Runs body on a new thread with the given stack size and name, and joins it. The error carries the
// operating system's text when the thread cannot be created.
Expected<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                        std::function<void()> body);
// Starts body on a detached thread; the error carries the operating system's text.
Expected<void> spawn_detached(std::function<void()> body);

// The process's command line, program path first, as UTF-8 (invalid sequences replaced by U+FFFD).
std::vector<std::string> command_line();
// The current working directory as UTF-8; nullopt when it cannot be determined.
std::optional<std::string> current_directory();

// The process's own safety settings, made first thing at start, before any library is loaded on
// demand: on Windows, DLLs are looked up in System32 only, never in the program's folder (where a
// copy run from Downloads finds whatever a page saved). Nothing to do on Linux.
void harden_process();

}  // namespace quorvane::os
