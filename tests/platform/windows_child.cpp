#include "windows_child.h"

// Pseudo consoles came with Windows 10 version 1809.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vlk::platform_test {

namespace {

std::wstring child_path(const std::u16string& program) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + std::wstring(program.begin(), program.end());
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

BOOL WINAPI ignore_event(DWORD) { return TRUE; }

// Sends a console control event to every process of the console that
// `process_id` is attached to, by joining that console for a moment (and
// ignoring the event here).
void send_console_event(DWORD process_id, DWORD event) {
  FreeConsole();
  if (!AttachConsole(process_id)) return;
  SetConsoleCtrlHandler(ignore_event, TRUE);
  GenerateConsoleCtrlEvent(event, 0);
  Sleep(500);
  FreeConsole();
  SetConsoleCtrlHandler(ignore_event, FALSE);
  AttachConsole(ATTACH_PARENT_PROCESS);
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
  const std::wstring program = child_path(options.program);
  std::wstring line = L"\"" + program + L"\" " + std::wstring(options.arguments.begin(), options.arguments.end());

  // A console for the child without a terminal, made before any inheritable
  // handle exists (its host process must not hold the child's pipes open).
  // Its own output (escape sequences) is read and dropped.
  HPCON console = nullptr;
  HANDLE console_input = nullptr;
  HANDLE console_output = nullptr;
  std::vector<char> attributes;
  std::thread console_drain;
  if (options.pseudo_console) {
    HANDLE input_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&input_read, &console_input, nullptr, 0) || !CreatePipe(&console_output, &output_write, nullptr, 0) ||
        FAILED(CreatePseudoConsole(COORD{80, 25}, input_read, output_write, 0, &console))) {
      throw std::runtime_error("no pseudo console");
    }
    CloseHandle(input_read);
    CloseHandle(output_write);
    console_drain = std::thread([console_output] { (void)read_all(console_output); });
  }

  Pipe out = make_pipe(false);
  if (!options.stdout_pipe_name.empty()) {
    CloseHandle(out.read);
    CloseHandle(out.write);
    const std::wstring name(options.stdout_pipe_name.begin(), options.stdout_pipe_name.end());
    out.read = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                nullptr);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    out.write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (out.read == INVALID_HANDLE_VALUE || out.write == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot make the named pipe");
  }
  Pipe err = make_pipe(false);
  Pipe in{};
  if (options.stdin_bytes) in = make_pipe(true);
  if (options.stdout_reader_gone) {
    CloseHandle(out.read);
    out.read = nullptr;
  }

  STARTUPINFOEXW extended{};
  STARTUPINFOW& startup = extended.StartupInfo;
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.stdin_bytes ? in.read : nullptr;
  startup.hStdOutput = options.no_stdout ? nullptr : out.write;
  startup.hStdError = err.write;
  if (options.pseudo_console) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    extended.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(extended.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(extended.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                              sizeof console, nullptr, nullptr);
    startup.cb = sizeof extended;
  }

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
                                      (options.environment ? CREATE_UNICODE_ENVIRONMENT : 0) |
                                          (options.pseudo_console ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                      options.environment ? block.data() : nullptr, nullptr, &startup, &process);
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (in.read) CloseHandle(in.read);
  if (!started) throw std::runtime_error("cannot start the child program");

  ChildResult result;
  // Set by the reader: the text to type after has shown; the text that ends
  // the typing has shown.
  const HANDLE keys_due = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE keys_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread stdout_reader([&] {
    if (!out.read) return;
    bool sent = options.event_after.empty();
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(out.read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      result.stdout_bytes.append(chunk, got);
      if (!sent && result.stdout_bytes.find(options.event_after) != std::string::npos) {
        if (!options.console_keys.empty()) {
          SetEvent(keys_due);
        } else {
          send_console_event(process.dwProcessId, options.console_event);
        }
        sent = true;
      }
      if (!options.keys_until.empty() && result.stdout_bytes.find(options.keys_until) != std::string::npos) {
        SetEvent(keys_done);
      }
    }
  });
  std::thread stderr_reader([&] { result.stderr_bytes = read_all(err.read); });
  if (in.write) {
    DWORD written = 0;
    WriteFile(in.write, options.stdin_bytes->data(), static_cast<DWORD>(options.stdin_bytes->size()), &written,
              nullptr);
    CloseHandle(in.write);
  }
  // The pseudo console reads the keys as a terminal's keyboard would send
  // them, a moment after the text showed (the child is reading by then, on an
  // idle machine). With keys_until they are typed again until the child
  // answers or ends, for at most 20 seconds.
  if (!options.console_keys.empty()) {
    const HANDLE due_or_ended[] = {keys_due, process.hProcess};
    if (WaitForMultipleObjects(2, due_or_ended, FALSE, 20000) == WAIT_OBJECT_0) {
      const HANDLE done_or_ended[] = {keys_done, process.hProcess};
      for (int attempt = 0; attempt < 66; ++attempt) {
        if (WaitForMultipleObjects(2, done_or_ended, FALSE, 300) != WAIT_TIMEOUT) break;
        DWORD written = 0;
        WriteFile(console_input, options.console_keys.data(), static_cast<DWORD>(options.console_keys.size()),
                  &written, nullptr);
        if (options.keys_until.empty()) break;
      }
    }
  }
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 999);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  // The console's host may hold the child's pipes too: it goes first.
  if (console) {
    ClosePseudoConsole(console);
    CloseHandle(console_input);
    console_drain.join();
    CloseHandle(console_output);
    DeleteProcThreadAttributeList(extended.lpAttributeList);
  }
  stdout_reader.join();
  stderr_reader.join();
  CloseHandle(keys_due);
  CloseHandle(keys_done);
  GetExitCodeProcess(process.hProcess, &result.exit_status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (out.read) CloseHandle(out.read);
  CloseHandle(err.read);
  return result;
}

}  // namespace vlk::platform_test
