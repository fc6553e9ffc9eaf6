/*
 * Simulates registry writes with a JSON file that maps key paths to named values. Opening a key
 * checks the file and remembers the path but holds nothing open. Each SetDword then takes a lock,
 * reads the file afresh, changes one value and replaces the file, so changes made by other writers
 * between two calls are kept.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "platform/registry.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

std::string RegistryFilePath() { return SysRoot() + "/registry.json"; }

// registry.json as a JSON object; an empty object when the file does not exist.
base::Result<nlohmann::json> ReadRegistry(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return nlohmann::json::object();
    return base::PathErrno("open", path, errno);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // reports together with valid JSON that is not an object.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return base::Errorf("%s: not a JSON object", path);
  return doc;
}

// Holds an exclusive lock on registry.json.lock, so that writers of several processes take turns.
class FileLock {
 public:
  // The lock is on a separate file because SetDword replaces registry.json by a rename: a lock on
  // the old file would not stop a writer that opens the new one. The caller must check error()
  // before relying on the lock.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) error_ = errno;
    if (fd_ < 0) error_ = errno;
  }
  ~FileLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace

struct RegistryKey::State {
  std::string path;  // "HKEY_LOCAL_MACHINE\<path>"
};

RegistryKey::RegistryKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
RegistryKey::~RegistryKey() = default;

base::Result<RegistryKey> RegistryKey::OpenLocalMachineForSet(std::string_view path) {
  // The content is dropped; this read only makes a malformed file fail at opening.
  auto doc = ReadRegistry(RegistryFilePath());
  if (!doc.ok()) return doc.error();
  auto state = std::make_unique<State>();
  state->path = "HKEY_LOCAL_MACHINE\\" + std::string(path);
  return RegistryKey(std::move(state));
}

base::Status RegistryKey::SetDword(std::string_view name, uint32_t value) {
  std::string file = RegistryFilePath();
  // Held until return, so it covers the read, the write and the rename. Without it two writers
  // could start from the same content and one change would be lost; they would also share the
  // temporary file.
  FileLock lock(file + ".lock");
  if (lock.error() != 0) return base::PathErrno("lock", file + ".lock", lock.error());
  auto doc = ReadRegistry(file);
  if (!doc.ok()) return doc.error();
  (*doc)[state_->path][std::string(name)] = {{"type", "REG_DWORD"}, {"data", value}};

  // Write a new file and rename it over the old one: readers never see half a file.
  std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return base::PathErrno("open", temporary, errno);
    out << doc->dump(2) << '\n';
    // Flushing brings buffered write errors out before the check, so a failed write never reaches
    // the rename.
    out.flush();
    if (!out) return base::PathErrno("write", temporary, errno);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) return base::PathError("rename", temporary, ec);
  return std::nullopt;
}

}  // namespace platform
