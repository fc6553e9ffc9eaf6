// sas.dll: the secure attention sequence where Wine has none (its sas.dll ends the calling process
// on SendSAS). Copied over the Wine prefix's system32\sas.dll and loaded in its place; each call
// appends "SendSAS AsUser=TRUE|FALSE" and a line end to C:\windows\temp\sas-calls.txt, where the
// run looks for it.
#include <windows.h>

extern "C" __declspec(dllexport) void WINAPI SendSAS(BOOL AsUser) {
  HANDLE file = ::CreateFileW(L"C:\\windows\\temp\\sas-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const char* line = AsUser ? "SendSAS AsUser=TRUE\r\n" : "SendSAS AsUser=FALSE\r\n";
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>(::lstrlenA(line)), &written, nullptr);
  ::CloseHandle(file);
}
