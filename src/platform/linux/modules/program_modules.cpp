/*
 * Opens one of the program's own modules from a folder fixed relative to the running executable,
 * but only after reading from the file itself that it carries this build's identity note.
 * open_program_module finds the program's path, opens the module file once, checks that it is a
 * regular file and hands the descriptor to read_identity. read_identity parses the ELF and program
 * headers with pread alone, so nothing of the module is mapped or run. Only when the note matches
 * is that same descriptor given to dlopen, and then the entry point is looked up with dlsym. Fd
 * closes the descriptor on every return, but the dlopen handle is kept.
 */
#include "platform/linux/modules/program_modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/modules/module_identity.h"

namespace quorvane::modules {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it when it leaves scope. Copies are deleted so that no two owners
// close the same number, and a negative value from a failed open is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because pread may return fewer bytes than asked. It returns false on an error or on end of
// file (a return of 0) before size bytes arrive, so asking for a 64-byte header from a 40-byte
// file fails. pread leaves the descriptor's offset as it was.
bool read_at(int fd, void* out, size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::pread(fd, bytes, size, offset);
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// Same means the note matches. Other means there is no such note, or its identity differs.
// Unreadable means the file is not an ELF file for this pointer size.
enum class Identity { Same, Other, Unreadable };

// Reads the identity note from the module's program headers (they survive stripping) without
// mapping or running anything of the module.
Identity read_identity(int fd, off_t file_size) {
  // The class must match the pointer size, so a 32-bit file is refused by a 64-bit program.
  // e_phentsize must equal the struct size, so the table can be read straight into a vector.
  ElfW(Ehdr) header;
  if (!read_at(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
      header.e_phoff >= static_cast<ElfW(Off)>(file_size))
    return Identity::Unreadable;
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)),
               static_cast<off_t>(header.e_phoff)))
    return Identity::Unreadable;
  constexpr size_t NAME_SIZE = sizeof modules::NOTE_NAME;
  for (const auto& segment : segments) {
    // Notes are small; a segment claiming more than 64 KiB is not one the build made.
    if (segment.p_type != PT_NOTE || segment.p_filesz > 64 * 1024 ||
        segment.p_offset > static_cast<ElfW(Off)>(file_size))
      continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!read_at(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)))
      continue;
    // For the note this build writes, the header is 12 bytes and the name is 9 bytes padded to 12,
    // so desc_at is at + 24. The 64 identity bytes follow, and the next note starts at at + 88.
    const size_t align = segment.p_align == 8 ? 8 : 4;
    auto padded = [align](size_t n) { return (n + align - 1) / align * align; };
    size_t at = 0;
    // Each size is compared with the bytes left by subtraction rather than addition, so a huge
    // n_namesz or n_descsz cannot wrap the sum and pass the check.
    while (notes.size() - at >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, notes.data() + at, sizeof note);
      const size_t name_at = at + sizeof note;
      if (note.n_namesz > notes.size() - name_at)
        break;
      const size_t desc_at = name_at + padded(note.n_namesz);
      if (desc_at > notes.size() || note.n_descsz > notes.size() - desc_at)
        break;
      // The first note with this name and type decides the answer, and no later note or segment is
      // examined.
      if (note.n_type == modules::NOTE_TYPE && note.n_namesz == NAME_SIZE &&
          std::memcmp(notes.data() + name_at, modules::NOTE_NAME, NAME_SIZE) == 0)
        return note.n_descsz == modules::IDENTITY_SIZE &&
                       std::memcmp(notes.data() + desc_at, QUORVANE_BUILD_IDENTITY,
                                   modules::IDENTITY_SIZE) == 0
                   ? Identity::Same
                   : Identity::Other;
      at = desc_at + padded(note.n_descsz);
    }
  }
  // A module with no such note in any note segment counts as another build.
  return Identity::Other;
}

}  // namespace

Expected<void*> open_program_module(std::string_view what, std::string_view file_name,
                                    const char* entry, int flags) {
  const std::string name(what);
  std::error_code ec;
  // /proc/self/exe gives the executable's resolved path even when it was started through a symlink
  // or a relative path.
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(ErrorKind::Platform, "cannot find the program's own path: " + ec.message());
  // lexically_normal removes the ".." parts as text, without touching the file system.
  const fs::path library_folder =
      (program.parent_path() / QUORVANE_MODULES_FROM_PROGRAM).lexically_normal();
  const fs::path path = library_folder / file_name;
  // The file checked is the file opened: the check reads this descriptor and dlopen opens it
  // again through /proc, so no other file can take the name in between.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // errno is saved at once, because building the message strings could change it.
    const int error = errno;
    if (error == ENOENT)
      return fail(ErrorKind::NotFound, "the " + name + " " + std::string(file_name) +
                                           " is missing: looked in " + library_folder.string());
    return fail(ErrorKind::Platform,
                "cannot load the " + name + " " + path.string() + ": " + std::strerror(error));
  }
  struct stat info {};
  // fstat works on the descriptor, so the checks apply to the file already opened. st_size also
  // bounds every offset read_identity accepts.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(ErrorKind::Platform,
                "cannot load the " + name + " " + path.string() + ": not a regular file");
  switch (read_identity(fd.get(), info.st_size)) {
    case Identity::Unreadable:
      return fail(ErrorKind::Platform, "cannot load the " + name + " " + path.string() +
                                           ": not a shared library for this machine");
    case Identity::Other:
      return fail(ErrorKind::Platform,
                  "the " + name + " " + path.string() + " belongs to another build of the program");
    case Identity::Same:
      break;
  }
  // Never closed: what it made may live until the process ends.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd.get());
  // Opening through /proc/self/fd makes dlopen load the very file that was checked.
  void* module = ::dlopen(by_descriptor.c_str(), flags);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(ErrorKind::Platform, "cannot load the " + name + " " + path.string() + ": " +
                                         (why ? why : "unknown error"));
  }
  // When the entry point is missing, the module stays loaded anyway, since the handle is never
  // closed.
  void* address = ::dlsym(module, entry);
  if (address == nullptr)
    return fail(ErrorKind::Platform, "the " + name + " " + path.string() + " has no " + entry);
  return address;
}

}  // namespace quorvane::modules
