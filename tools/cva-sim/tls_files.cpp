#include "tools/cva-sim/tls_files.h"

#include <filesystem>

namespace cvasim {

TlsFiles WriteTlsFiles(const std::string& dir, const std::vector<std::string>& dns_names,
                       bool client_auth) {
  std::filesystem::create_directories(dir);
  TlsFiles files;
  testsupport::TestCa server_ca(dir, "agent");
  files.ca_cert = server_ca.cert_file();
  files.server = server_ca.IssueServer("agent", dns_names);
  if (client_auth) {
    testsupport::TestCa client_ca(dir, "client");
    files.client_ca_cert = client_ca.cert_file();
    files.client = client_ca.IssueClient("dedaru-client", "dedaru");
  }
  return files;
}

}  // namespace cvasim
