// The desktop program on Windows, driven from outside as Explorer and the
// user would: the tray icon and its window messages, the app window that a
// stand-in browser plays (it records how it was started), a second start
// that hands over to the first, and the console twin parvex-cli.exe.

#include <gtest/gtest.h>
#include <httplib.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "integration/support/parvex_process.hpp"
#include "shell/desktop/tray_windows.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace desktop = parvex_lib::shell::desktop;
using namespace std::chrono_literals;

using Launch = std::vector<std::string>;

constexpr wchar_t kStandInClass[] = L"ParvexStandInBrowser";

// Waits up to 30 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// The stand-in browser's record: one block of lines per start (its
// arguments) or event ("closed").
std::vector<Launch> read_record(const fs::path& file) {
  std::vector<Launch> blocks;
  Launch block;
  std::string text = read_text(file);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty()) {
      block.push_back(line);
    } else {
      blocks.push_back(block);
      block.clear();
    }
  }
  return blocks;
}

// The first top-level window of `class_name` that process `pid` owns (any
// process when `pid` is 0).
HWND find_window(const wchar_t* class_name, DWORD pid) {
  for (HWND window = FindWindowExW(nullptr, nullptr, class_name, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, class_name, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (pid == 0 || owner == pid)
      return window;
  }
  return nullptr;
}

// Whether the notification area holds the tray's icon: changing an icon
// that is not there fails.
bool tray_icon_exists(HWND tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray;
  data.uID = desktop::kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The desktop program in a data folder whose name has a space and Chinese
// in it, with the stand-in as its browser.
class WindowsDesktop : public ::testing::Test {
 protected:
  EnvChanges env() const {
    return {{"PARVEX_BROWSER", STAND_IN_BROWSER_EXE},
            {"PARVEX_STAND_IN_RECORD", m_dir.text("record.txt")},
            {"PARVEX_LOG", "info"}};
  }
  std::string data_dir() const { return m_dir.text("数据 folder"); }

  void start() {
    m_parvex =
        std::make_unique<ParvexProcess>(std::vector<std::string>{"--data-dir", data_dir()}, env());
    DWORD pid = GetProcessId(reinterpret_cast<HANDLE>(m_parvex->pid()));
    ASSERT_TRUE(eventually([&] { return (m_tray = find_window(desktop::kTrayWindowClass, pid)); }))
        << "no tray window; a display is needed (scripts/test-windows runs Wine under Xvfb)";
    // The window comes first, then its icon.
    ASSERT_TRUE(eventually([&] { return tray_icon_exists(m_tray); }));
  }

  std::vector<Launch> record() const { return read_record(m_dir / "record.txt"); }
  // The stand-in's window once it is shown (it records its start before
  // it makes one).
  HWND app_window() const {
    HWND window = nullptr;
    eventually([&] {
      window = find_window(kStandInClass, 0);
      return window != nullptr && IsWindowVisible(window);
    });
    return window;
  }

  // A failed test may leave a stand-in window behind; the next test must
  // not find it.
  void TearDown() override {
    for (HWND window = find_window(kStandInClass, 0); window != nullptr;
         window = find_window(kStandInClass, 0)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, owner);
      if (process == nullptr)
        break;
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
  bool record_has(std::size_t blocks) const { return record().size() >= blocks; }

  // Ends the program through the tray's "退出"; its exit code.
  int quit() {
    PostMessageW(m_tray, WM_COMMAND, desktop::kQuitCommand, 0);
    return m_parvex->wait();
  }

  std::string log_text() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(m_dir / "数据 folder" / "logs"))
      text += read_text(entry.path());
    return text;
  }

  TempDir m_dir;
  std::unique_ptr<ParvexProcess> m_parvex;
  HWND m_tray = nullptr;
};

TEST_F(WindowsDesktop, TheTrayShowsTheAppWindowAndQuits) {
  ASSERT_NO_FATAL_FAILURE(start());

  // The app window: the page's address with its token, our own profile
  // folder, the window's size.
  ASSERT_TRUE(eventually([&] { return record_has(1); }));
  Launch first = record()[0];
  ASSERT_EQ(first.size(), 5u);
  std::smatch address;
  ASSERT_TRUE(std::regex_match(
      first[0], address, std::regex(R"(--app=http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64})")));
  EXPECT_EQ(first[1], "--user-data-dir=" + data_dir() + "\\webview");
  EXPECT_EQ(first[2], "--window-size=1100,720");
  EXPECT_TRUE(fs::is_directory(m_dir / "数据 folder" / "webview"));
  // The address hands the token over and the page is served.
  httplib::Client client("127.0.0.1", std::stoi(address[1]));
  auto handed = client.Get(first[0].substr(first[0].find("/?token=")));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->status, 303);

  // "显示主窗口" brings the minimised window back instead of opening another.
  HWND window = app_window();
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
  SendMessageW(m_tray, WM_COMMAND, desktop::kShowCommand, 0);
  EXPECT_TRUE(eventually([&] { return !IsIconic(window); }));
  EXPECT_EQ(record().size(), 1u);

  // Closing the window leaves the program in the tray; a left click on the
  // icon opens the window again.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return record_has(2); }));
  EXPECT_EQ(record()[1], Launch{"closed"});
  EXPECT_TRUE(m_parvex->running());
  EXPECT_TRUE(tray_icon_exists(m_tray));
  PostMessageW(m_tray, desktop::kTrayCallbackMessage, desktop::kTrayIconId, WM_LBUTTONUP);
  ASSERT_TRUE(eventually([&] { return record_has(3); }));
  EXPECT_EQ(record()[2][0], first[0]);
  ASSERT_NE(app_window(), nullptr);

  // "退出" ends the program with 0, closes its window and logs the end.
  EXPECT_EQ(quit(), 0) << m_parvex->error_output();
  EXPECT_TRUE(eventually([&] { return record_has(4); }));
  EXPECT_EQ(record().back(), Launch{"closed"});
  EXPECT_FALSE(tray_icon_exists(m_tray));
  EXPECT_NE(log_text().find("Parvex exited"), std::string::npos);
}

TEST_F(WindowsDesktop, TheIconComesBackWhenExplorerStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A restarted Explorer knows no icons and announces itself to every
  // top-level window.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = m_tray;
  data.uID = desktop::kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(tray_icon_exists(m_tray));
  SendMessageW(m_tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray_icon_exists(m_tray));
  EXPECT_EQ(quit(), 0);
}

TEST_F(WindowsDesktop, ASecondStartHandsOverToTheFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(eventually([&] { return record_has(1); }));
  HWND window = app_window();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return record_has(2); }));

  RunResult second = run_parvex({"--data-dir", data_dir()}, env());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // The first copy opened its window again; the second opened none.
  ASSERT_TRUE(eventually([&] { return record_has(3); }));
  EXPECT_TRUE(record()[2][0].starts_with("--app="));
  ASSERT_NE(app_window(), nullptr);
  EXPECT_EQ(quit(), 0);
  EXPECT_TRUE(eventually([&] { return record_has(4); }));
  EXPECT_EQ(record().size(), 4u);
}

// parvex-cli.exe runs parvex.exe with its own arguments, standard streams
// and exit code.
TEST(WindowsConsoleTwin, PassesArgumentsStreamsAndExitCode) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string in_out;
    std::string in_err;
  };
  const Case cases[] = {
      {{"invoke", "get_config"}, "", 0, R"("language":"zh-CN")", ""},
      {{"invoke", "no_such_command"}, "", 1, "", "command no_such_command not found"},
      {{"ipc"}, "{\"id\":7,\"cmd\":\"list_undo\"}\n", 0, R"({"id":7,"ok":[]})", ""},
      {{"--version"}, "", 0, "parvex ", ""},
      {{"bogus"}, "", 2, "", "unknown mode `bogus`"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--data-dir", dir.text("数据")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_parvex(args, {}, c.input, PARVEX_CLI_EXE);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
  }
}

// The parvex.exe that process `parent` started, opened to wait for and end;
// null while there is none.
HANDLE parvex_child_of(DWORD parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"parvex.exe") == 0)
      found = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                          FALSE, entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

// A process handle that ends its process, should a test leave it running.
struct EndsItsProcess {
  HANDLE process = nullptr;
  ~EndsItsProcess() {
    if (process == nullptr)
      return;
    TerminateProcess(process, 137);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
};

// How many files of `folder` have taken the name the rename gives them.
std::size_t renamed_in(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    count += entry.path().filename().string().starts_with("g");
  return count;
}

// Waits up to 30 s, looking every millisecond, for some of the files to
// have their new names: the run is under way.
bool rename_under_way(const fs::path& folder) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (renamed_in(folder) > 0)
      return true;
  }
  return false;
}

// Killing parvex-cli.exe (a script's time limit, Task Manager) ends the
// parvex.exe it started there and then: a rename of many files stops part
// way, and no parvex.exe goes on with it.
TEST(WindowsConsoleTwin, KillingItEndsTheProgramAndItsWork) {
  constexpr std::size_t kFiles = 2000;
  TempDir dir;
  const fs::path folder = dir / "files";
  for (std::size_t i = 0; i < kFiles; ++i)
    write_text(folder / ("f" + std::to_string(10000 + i) + ".txt"), "x");
  const std::string recipe =
      R"({"recipe":{"id":"twin-kill","name":"Rename all","rules":[)"
      R"({"type":"replace","params":{"find":"^f","replace":"g","use_regex":true,"ignore_case":false},"enabled":true}],)"
      R"("image_ops":[],"file_ops":[],"created_at":"2026-12-14T00:00:00.000Z","updated_at":"2026-12-14T00:00:00.000Z"}})";
  RunResult saved = run_parvex({"--data-dir", dir.text("data"), "invoke", "save_recipe", recipe});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;

  ParvexProcess twin({"--data-dir", dir.text("data"), "apply", "Rename all", dir.text("files")}, {},
                     PARVEX_CLI_EXE);
  const DWORD twin_id = GetProcessId(reinterpret_cast<HANDLE>(twin.pid()));
  EndsItsProcess child;
  ASSERT_TRUE(eventually([&] { return (child.process = parvex_child_of(twin_id)) != nullptr; }))
      << "parvex-cli.exe started no parvex.exe";
  ASSERT_TRUE(rename_under_way(folder));
  twin.send_signal(kKillSignal);
  ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(twin.pid()), 10000), WAIT_OBJECT_0);
  const std::size_t at_kill = renamed_in(folder);

  ASSERT_EQ(WaitForSingleObject(child.process, 10000), WAIT_OBJECT_0)
      << "parvex.exe goes on after its console twin was killed";
  const std::size_t at_end = renamed_in(folder);
  EXPECT_LT(at_end, kFiles) << "the rename ran to its end";
  EXPECT_EQ(at_end, at_kill) << "files renamed after the kill";
}

// parvex-cli.exe ipc on a console of its own (hidden), its input and output
// on pipes.
struct TwinOnItsConsole {
  PROCESS_INFORMATION info{};
  HANDLE in = nullptr;
  HANDLE out = nullptr;

  explicit TwinOnItsConsole(const fs::path& data) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in, &inherit, 0) || !CreatePipe(&out, &out_write, &inherit, 0))
      return;
    SetHandleInformation(in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    std::wstring program = fs::path(PARVEX_CLI_EXE).wstring();
    std::wstring command = L"\"" + program + L"\" --data-dir \"" + data.wstring() + L"\" ipc";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                   nullptr, nullptr, &startup, &info);
    CloseHandle(in_read);
    CloseHandle(out_write);
  }
  ~TwinOnItsConsole() {
    EndsItsProcess{info.hProcess};
    CloseHandle(info.hThread);
    CloseHandle(in);
    CloseHandle(out);
  }
  // Sends a request line and reads what comes back in one piece.
  std::string request(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(in, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    char reply[256];
    DWORD got = 0;
    ReadFile(out, reply, sizeof reply, &got, nullptr);
    return std::string(reply, got);
  }
};

// Runs `act` attached to the console of process `id`, as the user at that
// console. This process leaves its own console for it, and ignores the
// Ctrl+C and Ctrl+Break it gets there itself. False when it cannot attach.
bool at_console_of(DWORD id, const std::function<bool()>& act) {
  SetConsoleCtrlHandler(
      [](DWORD event) -> BOOL { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }, TRUE);
  FreeConsole();
  if (!AttachConsole(id))
    return false;
  bool done = act();
  FreeConsole();
  return done;
}

// Types Ctrl+C into the console this process is attached to.
bool type_ctrl_c() {
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  INPUT_RECORD press[2]{};
  for (int i = 0; i < 2; ++i) {
    press[i].EventType = KEY_EVENT;
    press[i].Event.KeyEvent.bKeyDown = i == 0;
    press[i].Event.KeyEvent.wRepeatCount = 1;
    press[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    press[i].Event.KeyEvent.uChar.UnicodeChar = L'C' - L'@';
    press[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  bool typed = WriteConsoleInputW(input, press, 2, &written) && written == 2;
  CloseHandle(input);
  return typed;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What a stop key at the twin's console does: `act` (false when it could not
// be done) is run at the twin's console while `parvex-cli.exe ipc` waits for
// input.
struct StopKey {
  bool done = false;
  DWORD child_code = STILL_ACTIVE;
  DWORD twin_code = STILL_ACTIVE;
};

StopKey stop_key_at_the_twin(const std::function<bool()>& act) {
  StopKey result;
  TempDir dir;
  TwinOnItsConsole twin(dir / "data");
  EXPECT_EQ(twin.request(R"({"id":1,"cmd":"list_undo"})"), "{\"id\":1,\"ok\":[]}\n");
  EndsItsProcess child{parvex_child_of(twin.info.dwProcessId)};
  if (child.process == nullptr) {
    ADD_FAILURE() << "parvex-cli.exe started no parvex.exe";
    return result;
  }
  result.done = at_console_of(twin.info.dwProcessId, act);
  if (!result.done)
    return result;
  EXPECT_EQ(WaitForSingleObject(child.process, 10000), WAIT_OBJECT_0) << "parvex.exe goes on";
  EXPECT_EQ(WaitForSingleObject(twin.info.hProcess, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(child.process, &result.child_code);
  GetExitCodeProcess(twin.info.hProcess, &result.twin_code);
  return result;
}

// Ctrl+C and Ctrl+Break at the twin's console reach the parvex.exe it runs,
// which ends as it would on its own (ipc with its input still open: at
// once, with code 0); the twin waits for it and ends with that code. Ctrl+C
// is typed; Ctrl+Break, which no key record makes, is asked of the console.
TEST(WindowsConsoleTwin, CtrlCEndsTheProgramCleanly) {
  StopKey stopped = stop_key_at_the_twin(type_ctrl_c);
  ASSERT_TRUE(stopped.done);
  EXPECT_EQ(stopped.child_code, 0u);
  EXPECT_EQ(stopped.twin_code, 0u);
}

TEST(WindowsConsoleTwin, CtrlBreakEndsTheProgramCleanly) {
  StopKey stopped =
      stop_key_at_the_twin([] { return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != FALSE; });
  if (!stopped.done && under_wine())
    GTEST_SKIP() << "under Wine, GenerateConsoleCtrlEvent fails on a console attached to";
  ASSERT_TRUE(stopped.done);
  EXPECT_EQ(stopped.child_code, 0u);
  EXPECT_EQ(stopped.twin_code, 0u);
}

// What parvex.exe starts in turn leaves the twin's job: killing the twin
// ends parvex.exe but not the browser that shows its window, which may be
// the user's own browser with other windows open.
TEST_F(WindowsDesktop, KillingTheConsoleTwinLeavesTheBrowserItsProgramStarted) {
  m_parvex = std::make_unique<ParvexProcess>(std::vector<std::string>{"--data-dir", data_dir()},
                                             env(), PARVEX_CLI_EXE);
  const DWORD twin_id = GetProcessId(reinterpret_cast<HANDLE>(m_parvex->pid()));
  EndsItsProcess child;
  ASSERT_TRUE(eventually([&] { return (child.process = parvex_child_of(twin_id)) != nullptr; }));
  HWND window = app_window();
  ASSERT_NE(window, nullptr);
  DWORD browser_id = 0;
  GetWindowThreadProcessId(window, &browser_id);
  EndsItsProcess browser{OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, browser_id)};
  ASSERT_NE(browser.process, nullptr);

  m_parvex->send_signal(kKillSignal);
  ASSERT_EQ(WaitForSingleObject(child.process, 10000), WAIT_OBJECT_0)
      << "parvex.exe goes on after its console twin was killed";
  EXPECT_EQ(WaitForSingleObject(browser.process, 0), WAIT_TIMEOUT)
      << "the browser ended with the console twin";
}

}  // namespace
}  // namespace parvex_test
