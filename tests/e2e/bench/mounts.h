// File-system faults for one end-to-end test: mounts over a folder of the simulated host, made in
// the test's private mount namespace (private_host.h), so the service sees them and nothing
// outside the namespace does. Each mount is taken away when its object goes.
#pragma once

#include <cstdint>
#include <filesystem>

namespace e2e {

// The folder `dir` mounted over itself read-only: files already open for writing stay writable,
// but nothing can be created, renamed or deleted in it (also not by root).
class ReadOnlyFolder {
 public:
  // Throws std::runtime_error when the mount fails.
  explicit ReadOnlyFolder(std::filesystem::path dir);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Takes the mount away: the folder is writable again.
  void MakeWritable();

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// A file system of `bytes` bytes (tmpfs) mounted over the folder `dir`, which it hides; it can be
// filled up to the last byte and emptied again.
class SmallDisk {
 public:
  // Throws std::runtime_error when the mount fails.
  SmallDisk(std::filesystem::path dir, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes a filler file until the disk refuses more; the bytes written.
  uint64_t Fill();
  // Deletes the filler.
  void Free();

 private:
  std::filesystem::path dir_;
};

}  // namespace e2e
