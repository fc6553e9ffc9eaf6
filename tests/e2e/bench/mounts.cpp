/*
 * Makes a folder read-only or limits its space by mounting over it, and undoes that by unmounting.
 * The constructors turn a failed mount into an exception; unmounting ignores errors because it
 * also runs in destructors.
 */
#include "tests/e2e/bench/mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFillerName = ".filler";

void Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const std::string& data) {
  if (::mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
    throw std::runtime_error("mount on " + target.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
  Mount(dir_.c_str(), dir_, nullptr, MS_BIND, "");
  mounted_ = true;
  // Linux ignores the read-only flag on the call that creates a bind mount, so it takes this
  // second, remounting call.
  Mount(nullptr, dir_, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, "");
}

ReadOnlyFolder::~ReadOnlyFolder() { MakeWritable(); }

void ReadOnlyFolder::MakeWritable() {
  // MNT_DETACH lets the unmount succeed while files below are still open. The flag stops the
  // destructor from unmounting again after an explicit call, which could hit another mount on the
  // same folder.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  mounted_ = false;
}

SmallDisk::SmallDisk(fs::path dir, uint64_t bytes) : dir_(std::move(dir)) {
  Mount("tmpfs", dir_, "tmpfs", MS_NOSUID | MS_NODEV, "size=" + std::to_string(bytes) + ",mode=1777");
}

SmallDisk::~SmallDisk() { ::umount2(dir_.c_str(), MNT_DETACH); }

uint64_t SmallDisk::Fill() {
  // O_APPEND makes a second Fill go on behind the existing filler; it then returns only the bytes
  // it added.
  int fd = ::open((dir_ / kFillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::string block(4096, 'f');
  uint64_t written = 0;
  // Whole blocks first, then single bytes, so that the last byte of the disk is taken too.
  for (size_t size : {block.size(), size_t{1}}) {
    // A partial write counts with the bytes it really wrote; the loop ends at the first error,
    // normally the full disk.
    for (ssize_t n; (n = ::write(fd, block.data(), size)) > 0;) written += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return written;
}

void SmallDisk::Free() {
  std::error_code ignored;
  fs::remove(dir_ / kFillerName, ignored);
}

}  // namespace e2e
