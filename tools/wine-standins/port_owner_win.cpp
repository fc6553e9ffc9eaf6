// port_owner: answers the one PowerShell query the service makes about the device agent's port,
//   powershell -Command "Get-Process -Id (Get-NetTCPConnection -LocalPort <port>).OwningProcess"
// where PowerShell is missing (Wine ships only a stub that prints nothing). Copied over the Wine
// prefix's powershell.exe. It finds the process listening on the port in the TCP table and prints
// a Get-Process style table with its process name; without one it prints an error and fails, as
// PowerShell does.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The port after "-LocalPort " in the command text, or 0.
unsigned PortOf(const std::string& command) {
  const std::string key = "-LocalPort ";
  size_t at = command.find(key);
  if (at == std::string::npos) return 0;
  return static_cast<unsigned>(std::strtoul(command.c_str() + at + key.size(), nullptr, 10));
}

// The process listening on local TCP `port`, or 0.
DWORD ListenerOf(unsigned port) {
  ULONG size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<char> buffer(size);
  auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  if (::GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) return 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
  }
  return 0;
}

// The executable name of process `pid` without ".exe", or empty.
std::string NameOf(DWORD pid) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  std::string name;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID != pid) continue;
    name = entry.szExeFile;
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
    break;
  }
  ::CloseHandle(snapshot);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command;
  for (int i = 1; i < argc; ++i) command += std::string(i > 1 ? " " : "") + argv[i];
  unsigned port = PortOf(command);
  DWORD pid = port == 0 ? 0 : ListenerOf(port);
  std::string name = pid == 0 ? std::string() : NameOf(pid);
  if (name.empty()) {
    std::fprintf(stderr, "Get-NetTCPConnection : No MSFT_NetTCPConnection objects found with property 'LocalPort' "
                         "equal to '%u'.\n", port);
    return 1;
  }
  std::printf("\n     Id ProcessName\n     -- -----------\n%7lu %s\n\n", static_cast<unsigned long>(pid), name.c_str());
  return 0;
}
