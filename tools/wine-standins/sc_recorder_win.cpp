// sc.exe: records the calls of the installer's recovery action where Wine cannot show their effect
// (Wine's service control manager accepts failure actions and keeps none). Copied over the Wine
// prefix's system32\sc.exe. Each call appends one line to C:\windows\temp\sc-calls.txt: its
// arguments, then " | service exists" or " | service missing" for the service named by the second
// argument as the service control manager finds it at that moment. Exits 0, as sc.exe does on
// success.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The command line after the program's own name.
std::wstring Arguments() {
  const wchar_t* p = ::GetCommandLineW();
  if (*p == L'"') {
    for (++p; *p != L'\0' && *p != L'"'; ++p) {
    }
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// The second word of the arguments: the service's name in "sc failure <name> ...".
std::wstring SecondWord(const std::wstring& args) {
  size_t first = args.find(L' ');
  if (first == std::wstring::npos) return L"";
  size_t start = args.find_first_not_of(L' ', first);
  if (start == std::wstring::npos) return L"";
  size_t end = args.find(L' ', start);
  return args.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

std::string ServiceState(const std::wstring& name) {
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return "service manager unavailable";
  SC_HANDLE service = ::OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS);
  std::string state = service != nullptr ? "service exists" : "service missing";
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(scm);
  return state;
}

}  // namespace

int main() {
  std::wstring args = Arguments();
  std::string line = Utf8(args) + " | " + ServiceState(SecondWord(args)) + "\r\n";
  HANDLE file = ::CreateFileW(L"C:\\windows\\temp\\sc-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok ? 0 : 1;
}
