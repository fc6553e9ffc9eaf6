// An encrypted client key must fail at once. OpenSSL's own pass phrase callback asks on the
// controlling terminal and waits for the answer, which would hold up a console run for good; the
// load runs here in a child process whose controlling terminal is a pseudo-terminal the test reads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/config/client_tls.h"
#include "tests/support/test_pki.h"

namespace common::config {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `key_file`'s key, encrypted with AES-256-CBC under the pass phrase "secret", in `out_file`.
void WriteEncrypted(const std::string& key_file, const std::string& out_file) {
  std::string pem = ReadAll(key_file);
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(out_file.c_str(), "w"), BIO_free);
  ASSERT_NE(out, nullptr);
  static char pass[] = "secret";
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), pass, 6, nullptr, nullptr), 1);
}

TEST(ClientTLSPassphrase, AnEncryptedKeyFailsWithoutAskingOnTheTerminal) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path());
  auto client = ca.IssueClient("client", "dedaru");
  const std::string encrypted = dir.Join("client-encrypted.key");
  WriteEncrypted(client.key, encrypted);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(3);
    auto pair = LoadX509KeyPair(client.cert, encrypted);
    const std::string text = pair ? "loaded" : pair.error().message();
    (void)!::write(result[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(result[1]);

  // The child either reports within the bound, or sits at a prompt on the terminal.
  std::string terminal, reported;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {result[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    char buffer[256];
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) terminal.append(buffer, static_cast<size_t>(n));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(result[0], buffer, sizeof buffer);
      if (n > 0) {
        reported.append(buffer, static_cast<size_t>(n));
      } else {
        ended = true;
      }
    }
    if (terminal.find("pass phrase") != std::string::npos) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(result[0]);
  ::close(master);

  EXPECT_EQ(terminal.find("pass phrase"), std::string::npos) << "asked on the terminal: " << terminal;
  EXPECT_EQ(reported, "tls: failed to parse private key: encrypted, and no pass phrase is taken");
}

}  // namespace
}  // namespace common::config
