#include "windows_child.h"

#include <windows.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vlk::platform_test {

namespace {

std::wstring child_path() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"platform_test_child.exe";
}

// A pipe whose `child_end` is inherited and whose other end stays here.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

std::string read_all(HANDLE handle) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

}  // namespace

ChildResult run_child(const ChildOptions& options) {
  const std::wstring program = child_path();
  std::wstring line = L"\"" + program + L"\" " + std::wstring(options.arguments.begin(), options.arguments.end());

  Pipe out = make_pipe(false);
  Pipe err = make_pipe(false);
  Pipe in{};
  if (options.stdin_bytes) in = make_pipe(true);
  if (options.stdout_reader_gone) {
    CloseHandle(out.read);
    out.read = nullptr;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.stdin_bytes ? in.read : nullptr;
  startup.hStdOutput = options.no_stdout ? nullptr : out.write;
  startup.hStdError = err.write;

  std::vector<wchar_t> mutable_line(line.begin(), line.end());
  mutable_line.push_back(L'\0');
  std::vector<wchar_t> block;
  if (options.environment) {
    block.assign(options.environment->begin(), options.environment->end());
    block.push_back(L'\0');
    block.push_back(L'\0');
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                                      options.environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                                      options.environment ? block.data() : nullptr, nullptr, &startup, &process);
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (in.read) CloseHandle(in.read);
  if (!started) throw std::runtime_error("cannot start platform_test_child.exe");

  ChildResult result;
  std::thread stdout_reader([&] {
    if (out.read) result.stdout_bytes = read_all(out.read);
  });
  std::thread stderr_reader([&] { result.stderr_bytes = read_all(err.read); });
  if (in.write) {
    DWORD written = 0;
    WriteFile(in.write, options.stdin_bytes->data(), static_cast<DWORD>(options.stdin_bytes->size()), &written,
              nullptr);
    CloseHandle(in.write);
  }
  WaitForSingleObject(process.hProcess, 30000);
  stdout_reader.join();
  stderr_reader.join();
  GetExitCodeProcess(process.hProcess, &result.exit_status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (out.read) CloseHandle(out.read);
  CloseHandle(err.read);
  return result;
}

}  // namespace vlk::platform_test
