// parvex-cli.exe: the console twin of the windowed parvex.exe.
//
// Windows starts a windowed program without waiting for it and without a
// console, which suits a double click but not a console or a script. This
// small console program runs parvex.exe from its own folder with the same
// arguments, hands it its standard streams, waits for it and ends with its
// exit code. parvex.exe joins this console and this program's process
// group, so Ctrl+C and Ctrl+Break reach it there. It runs in a job that
// ends it when this program ends, however this program ends (a script, a
// time limit or Task Manager killing it), so no work goes on unseen.
// Being this small and knowing nothing of the program, it never needs an
// update of its own.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <string>

namespace {

// The command line after the program's own name, as typed.
const wchar_t* arguments_after_program(const wchar_t* line) {
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"')
      quoted = !quoted;
    else if (!quoted && (*line == L' ' || *line == L'\t'))
      break;
  }
  while (*line == L' ' || *line == L'\t')
    ++line;
  return line;
}

std::wstring program_beside_this_one() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  std::size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + L"parvex.exe";
}

// The handle, made inheritable for the child (a copy; the original may not
// be). Null stays null.
HANDLE inheritable(DWORD which) {
  HANDLE original = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (original == nullptr || original == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return original;
  return copy;
}

void report_failure(const std::wstring& program) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = L"parvex-cli: cannot start " + program + L": " +
                         (text != nullptr ? text : L"error " + std::to_wstring(code)) + L"\n";
  LocalFree(text);
  int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), bytes.data(),
                      size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

// parvex.exe once it runs, for the console handler; null before.
std::atomic<HANDLE> g_child{nullptr};

// Ctrl+C and Ctrl+Break reach parvex.exe from the console itself (it shares
// this program's console and process group) and it stops as it would on its
// own; this program lives on to end with its code. Closing the console,
// logging off and shutting down end this program when the handler returns,
// and parvex.exe with it: it gets the time it asks for to end cleanly first.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    return TRUE;
  if (HANDLE child = g_child.load())
    WaitForSingleObject(child, 4500);
  return FALSE;
}

// A job that ends every process in it when its last handle closes, which is
// when this program ends. What parvex.exe starts in turn (the browser, the
// new version after an update) leaves the job and lives on. Null when the
// system makes no such job.
HANDLE job_that_ends_with_this_program() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// parvex.exe with this program's streams, not yet running.
bool create_suspended(const std::wstring& program, std::wstring command_line, STARTUPINFOW& startup,
                      DWORD flags, PROCESS_INFORMATION& process) {
  return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | flags, nullptr, nullptr, &startup, &process);
}

// Starts parvex.exe in `job` before it runs a single instruction: created
// suspended, put in the job, then let go. A process may be in one job only
// on Windows before 8 and on Wine before nested jobs: when this program
// already runs in a job (a CI runner's, a compatibility shim's), the child
// leaves that job to join ours if that job allows it; if it does not, or
// there is no job of ours, the child runs untied, as it did before there
// was a job, and the outer job's owner decides its end. False with the
// system's error when it cannot start.
bool start_in_job(const std::wstring& program, const std::wstring& command_line,
                  STARTUPINFOW& startup, HANDLE job, PROCESS_INFORMATION& process) {
  if (!create_suspended(program, command_line, startup, 0, process))
    return false;
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    PROCESS_INFORMATION away{};
    if (create_suspended(program, command_line, startup, CREATE_BREAKAWAY_FROM_JOB, away)) {
      // The first one has not run: it ends without having done anything.
      TerminateProcess(process.hProcess, 1);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      process = away;
      AssignProcessToJobObject(job, process.hProcess);
    }
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace

int wmain() {
  std::wstring program = program_beside_this_one();
  std::wstring command_line = L"\"" + program + L"\" " + arguments_after_program(GetCommandLineW());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // Open until this program ends: closing it ends parvex.exe.
  HANDLE job = job_that_ends_with_this_program();
  PROCESS_INFORMATION process{};
  if (!start_in_job(program, command_line, startup, job, process)) {
    report_failure(program);
    return 1;
  }
  g_child.store(process.hProcess);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
