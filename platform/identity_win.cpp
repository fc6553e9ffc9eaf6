/*
 * Reads the host name, process id and account from Windows. The text and token queries run twice,
 * first for the size and then for the data, and a failure gives an empty result. CurrentAccount
 * takes the user's SID from the process token and has AccountOfSid turn it into text.
 */
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "platform/identity.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"

namespace platform {

namespace {

// The account of `sid`: the SID in its string form and the name as "DOMAIN\name".
std::optional<Account> AccountOfSid(PSID sid) {
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(sid, &sid_text)) return std::nullopt;
  std::string id = WideToUtf8(sid_text);
  LocalFree(sid_text);

  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  // This call is expected to fail; it only fills in both sizes, which include the terminating
  // zero.
  LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
  if (name_size == 0) return std::nullopt;
  std::wstring name(name_size, L'\0');
  std::wstring domain(domain_size, L'\0');
  if (!LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    return std::nullopt;
  }
  // On success the sizes no longer count the terminator: "SYSTEM" needs 7 characters but returns
  // 6. Without the trim, a zero character would end up inside the joined name.
  name.resize(name_size);
  domain.resize(domain_size);
  return Account{std::move(id), WideToUtf8(domain + L"\\" + name)};
}

}  // namespace

std::string HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return WideToUtf8(name);
}

uint32_t ProcessId() { return ::GetCurrentProcessId(); }

std::optional<Account> CurrentAccount() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  // TOKEN_USER holds pointers: keep the buffer pointer-aligned.
  std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  // The SID pointer leads into the buffer, so it must be used while the buffer lives.
  return AccountOfSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace platform
