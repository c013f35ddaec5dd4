#pragma once
#include <filesystem>

namespace quorvane::test {

// ../shared/testdata beside the project (public conformance data); may not exist.
std::filesystem::path testdata_dir();
// The project's source folder.
std::filesystem::path source_dir();

}  // namespace quorvane::test
