// Which libraries vlk.exe loads, seen from a debugger: started as our
// debuggee, its process reports every library it maps, at start or later, as
// a LOAD_DLL debug event. WinHTTP must wait for the first request: commands
// that never talk to the service never load it. Windows only (under Wine in
// the suite).

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vlk::windows_test {
namespace {

// vlk.exe beside this test's folder: build-windows/tests/windows/ -> build-windows/src/.
std::wstring vlk_exe() {
  wchar_t own[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"..\\..\\src\\vlk.exe";
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::wstring file_name(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

// The name of the library a LOAD_DLL event reports: from its file handle,
// else from the name the debuggee's loader wrote into its own memory.
std::wstring loaded_name(HANDLE process, const LOAD_DLL_DEBUG_INFO& info) {
  if (info.hFile != nullptr) {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetFinalPathNameByHandleW(info.hFile, path, MAX_PATH * 2, FILE_NAME_NORMALIZED);
    CloseHandle(info.hFile);
    if (length > 0 && length < MAX_PATH * 2) return file_name(std::wstring(path, length));
  }
  void* name_address = nullptr;
  SIZE_T got = 0;
  if (info.lpImageName == nullptr ||
      !ReadProcessMemory(process, info.lpImageName, &name_address, sizeof name_address, &got) ||
      name_address == nullptr) {
    return L"?";
  }
  wchar_t name[MAX_PATH] = {};
  ReadProcessMemory(process, name_address, name, sizeof name - sizeof(wchar_t), &got);
  return file_name(info.fUnicode ? std::wstring(name) : std::wstring(L"?"));
}

struct WatchedRun {
  std::vector<std::wstring> libraries;  // file names, lower case, in load order
  bool exited = false;
};

// Runs vlk.exe with `arguments` as a debuggee until it exits (at most 60 s),
// its standard streams on NUL, and collects the libraries it loaded.
WatchedRun run_watched(const std::wstring& arguments) {
  WatchedRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  const std::wstring program = vlk_exe();
  std::wstring line = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start vlk.exe: error " << GetLastError();
    CloseHandle(nul);
    return run;
  }
  const ULONGLONG deadline = GetTickCount64() + 60'000;
  while (!run.exited && GetTickCount64() < deadline) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 1000)) continue;
    DWORD continuation = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        run.libraries.push_back(lower(loaded_name(process.hProcess, event.u.LoadDll)));
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is ours to pass; every other
        // exception goes back to the program's own handling.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          continuation = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run.exited = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
  }
  if (!run.exited) TerminateProcess(process.hProcess, 1);
  DebugActiveProcessStop(process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(nul);
  return run;
}

bool contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string listed(const std::vector<std::wstring>& names) {
  std::string text;
  for (const auto& name : names) text += std::string(name.begin(), name.end()) + " ";
  return text;
}

TEST(LoadedModulesTest, CommandsWithoutARequestNeverLoadWinHttp) {
  for (const wchar_t* arguments : {L"--version", L"--help", L"chta"}) {
    WatchedRun run = run_watched(arguments);
    ASSERT_TRUE(run.exited);
    // The list is real: the system's own libraries are in it.
    EXPECT_TRUE(contains(run.libraries, L"kernel32.dll")) << listed(run.libraries);
    EXPECT_FALSE(contains(run.libraries, L"winhttp.dll")) << listed(run.libraries);
  }
}

TEST(LoadedModulesTest, TheFirstRequestLoadsWinHttp) {
  // A request to a port where nobody listens: it fails, after loading WinHTTP.
  SetEnvironmentVariableW(L"VELKARO_API_URL", L"http://127.0.0.1:9");
  WatchedRun run = run_watched(L"agent a b");
  SetEnvironmentVariableW(L"VELKARO_API_URL", nullptr);
  ASSERT_TRUE(run.exited);
  EXPECT_TRUE(contains(run.libraries, L"winhttp.dll")) << listed(run.libraries);
}

}  // namespace
}  // namespace vlk::windows_test
