/*
 * Checks EncodePEM in two ways for each size: by the lengths of the lines, and by having OpenSSL
 * decode the block and comparing the bytes.
 */
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "localgrpc/pem.h"

namespace localgrpc {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the "\n" and gives no empty line after the last one, so the count is the base64
  // lines plus the BEGIN and END lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EncodePEM, OneBlockWithoutHeadersInLinesOf64Characters) {
  struct Case {
    size_t bytes;
    std::vector<size_t> line_lengths;
  };
  // Sizes on both sides of the 48-byte line: 100 bytes are 48 + 48 + 4, and the last 4 make 8
  // characters with padding.
  for (const Case& c : std::vector<Case>{{1, {4}}, {48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {100, {64, 64, 8}}}) {
    std::vector<unsigned char> der(c.bytes);
    // All bytes within a case differ, so a chunk repeated or out of order would show in the
    // comparison.
    for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<unsigned char>(i * 7 + 3);
    std::string pem = EncodePEM("TEST BLOCK", der);
    SCOPED_TRACE(c.bytes);

    ASSERT_EQ(pem.back(), '\n');
    auto lines = Lines(pem);
    // Stops the test on a wrong count, which keeps lines[i + 1] below within range.
    ASSERT_EQ(lines.size(), c.line_lengths.size() + 2);
    EXPECT_EQ(lines.front(), "-----BEGIN TEST BLOCK-----");
    EXPECT_EQ(lines.back(), "-----END TEST BLOCK-----");
    for (size_t i = 0; i < c.line_lengths.size(); ++i) EXPECT_EQ(lines[i + 1].size(), c.line_lengths[i]);

    // OpenSSL's reader gives the same bytes back.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    // PEM_read_bio allocates these three buffers, and the caller frees them with OPENSSL_free.
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ASSERT_EQ(PEM_read_bio(bio.get(), &name, &header, &data, &length), 1);
    EXPECT_STREQ(name, "TEST BLOCK");
    EXPECT_STREQ(header, "");
    EXPECT_EQ(std::vector<unsigned char>(data, data + length), der);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

}  // namespace
}  // namespace localgrpc
