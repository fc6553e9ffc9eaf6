// service_query: prints a service's configuration and state as the service control manager reports
// them (QueryServiceConfigW, QueryServiceConfig2W, QueryServiceStatus), one "name=value" line each,
// so that a script can compare them with what an installation should have written:
//   service_query <service name>
// Exit code 0 when every query succeeded, 1 when one failed (its line says why), 2 when the service
// cannot be opened.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A null pointer gives the same empty string as empty text, so optional configuration fields can
// be passed in unchecked.
std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminator: 1 means empty text and 0 a failed
  // conversion, and both return "".
  if (n <= 1) return "";
  // For "abc" n is 4 and the string holds 3 characters; the second call's fourth byte is the
  // terminator, which lands on the string's own.
  std::string out(static_cast<size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// A double-null-terminated list as its items joined by ";".
std::string MultiString(const wchar_t* list) {
  std::string out;
  // Each step skips one item and its terminator: in "A\0BC\0\0" p moves by 2 to "BC", then by 3 to
  // the closing null, which ends the loop with "A;BC".
  for (const wchar_t* p = list; p != nullptr && *p != L'\0'; p += ::lstrlenW(p) + 1) {
    if (!out.empty()) out += ';';
    out += Utf8(p);
  }
  return out;
}

void Line(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }

// Reads the thread's last error, so call it before any other Windows call can replace that value.
std::string Failed(const char* call) { return std::string("error: ") + call + " failed with " + std::to_string(::GetLastError()); }

// QueryServiceConfig2W of `level` into a buffer large enough, or an empty buffer.
std::vector<BYTE> QueryConfig2(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  // The call without a buffer is expected to fail with this error and set the size; any other
  // error means there is nothing to fetch.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  // The structure's pointers lead into this same buffer, so the caller must keep the vector alive
  // while reading its strings or actions.
  std::vector<BYTE> buffer(needed);
  if (!::QueryServiceConfig2W(service, level, buffer.data(), needed, &needed)) return {};
  return buffer;
}

const char* ActionName(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_NONE: return "none";
    case SC_ACTION_RESTART: return "restart";
    case SC_ACTION_REBOOT: return "reboot";
    case SC_ACTION_RUN_COMMAND: return "run-command";
    default: return "unknown";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: service_query <service name>\n");
    return 2;
  }
  // The conversion may fill at most 256 elements, so the last one stays zero and ends the name.
  wchar_t name[257] = {};
  ::MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 256);
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = scm ? ::OpenServiceW(scm, name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS) : nullptr;
  if (service == nullptr) {
    // The message is built before the manager handle is closed, since closing could change the
    // last error.
    std::printf("%s\n", Failed(scm ? "OpenServiceW" : "OpenSCManagerW").c_str());
    if (scm) ::CloseServiceHandle(scm);
    return 2;
  }
  // A failed query clears this but doesn't stop the run, so the later lines are still printed.
  bool ok = true;

  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  // If the size call leaves needed at 0, one byte keeps the vector non-empty and the test below
  // goes straight to the error line.
  std::vector<BYTE> buffer(needed ? needed : 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed != 0 && ::QueryServiceConfigW(service, config, needed, &needed)) {
    Line("type", std::to_string(config->dwServiceType));
    Line("start_type", std::to_string(config->dwStartType));
    Line("error_control", std::to_string(config->dwErrorControl));
    Line("image_path", Utf8(config->lpBinaryPathName));
    Line("load_order_group", Utf8(config->lpLoadOrderGroup));
    Line("dependencies", MultiString(config->lpDependencies));
    Line("account", Utf8(config->lpServiceStartName));
    Line("display_name", Utf8(config->lpDisplayName));
  } else {
    Line("config", Failed("QueryServiceConfigW"));
    ok = false;
  }

  std::vector<BYTE> description = QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION);
  if (!description.empty()) {
    // A null description prints as an empty value and still counts as success.
    Line("description", Utf8(reinterpret_cast<SERVICE_DESCRIPTIONW*>(description.data())->lpDescription));
  } else {
    Line("description", Failed("QueryServiceConfig2W(SERVICE_CONFIG_DESCRIPTION)"));
    ok = false;
  }

  // "reset <seconds> s; <action> <delay> ms, ..."
  std::vector<BYTE> failure = QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS);
  if (!failure.empty()) {
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
    // Two restarts might read "reset 86400 s; restart 5000 ms, restart 10000 ms"; with no actions
    // the text ends at the semicolon.
    std::string text = "reset " + std::to_string(actions->dwResetPeriod) + " s;";
    for (DWORD i = 0; i < actions->cActions; ++i) {
      text += std::string(i == 0 ? " " : ", ") + ActionName(actions->lpsaActions[i].Type) + " " +
              std::to_string(actions->lpsaActions[i].Delay) + " ms";
    }
    Line("failure_actions", text);
  } else {
    Line("failure_actions", Failed("QueryServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS)"));
    ok = false;
  }

  SERVICE_STATUS status = {};
  if (::QueryServiceStatus(service, &status)) {
    // The state is printed as its number, for example 4 for SERVICE_RUNNING and 1 for
    // SERVICE_STOPPED.
    Line("state", std::to_string(status.dwCurrentState));
  } else {
    Line("state", Failed("QueryServiceStatus"));
    ok = false;
  }

  ::CloseServiceHandle(service);
  ::CloseServiceHandle(scm);
  return ok ? 0 : 1;
}
