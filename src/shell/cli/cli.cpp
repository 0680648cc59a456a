/*
 * Turns the command line into one run of the program and an exit code. run_cli first separates the
 * common options from the words that choose a mode, then settles the data folder, since both the
 * claim on that folder and the application start-up depend on it. The window and browser modes
 * hold a claim on the folder for their whole run and pass through finish, which may start the
 * program again; invoke, apply and ipc take no claim. Except for ipc, the modes do their work
 * inside with_running_app, which pairs start-up with shut-down around a callback.
 */
#include "shell/cli/cli.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "shell/cli/apply_mode.hpp"
#include "shell/cli/exit_codes.hpp"
#include "shell/desktop/desktop.hpp"
#include "shell/http/serve.hpp"
#include "shell/ipc/ipc.hpp"

namespace parvex_lib::shell {
namespace {

// A failure that ends the program, where the user sees it: standard error,
// or a message box for a windowed program started without one.
void report(const std::string& text) {
  platform::report_failure("parvex: " + text);
}

// The positional views point into the caller's argument strings, which must outlive this object.
// data_dir is empty when the option was absent, which differs from an option given with empty
// text.
struct Options {
  std::optional<std::string> data_dir;
  std::vector<std::string_view> positional;
  bool help = false;
  bool version = false;
};

// Common options are recognised at any position, even after the mode word. Whatever is not known
// here is kept in order for the mode's own parser: "serve --port 8080 --data-dir d" leaves serve,
// --port and 8080 as positional, with d as the folder. When the folder is given twice, the last
// one wins.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version" || a == "-V") {
      o.version = true;
    } else if (a == "--data-dir") {
      if (i + 1 >= args.size())
        return std::unexpected("parvex: --data-dir needs a folder\n");
      // The next argument is taken as the folder whatever it looks like, so "--data-dir --help"
      // names a folder called --help.
      o.data_dir = std::string(args[++i]);
    } else if (a.starts_with("--data-dir=")) {
      // 11 is the length of "--data-dir=". With nothing after the equals sign the result is an
      // empty string that still counts as given.
      o.data_dir = std::string(a.substr(11));
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

void print_help() {
  std::string text = fmt::format(
      "帕维克 Parvex {} — batch renaming, image processing and file operations\n"
      "\n"
      "Usage:\n"
      "  parvex [--data-dir DIR]                            the desktop window (browser mode "
      "without a display)\n"
      "  parvex [--data-dir DIR] serve [--port N] [--no-open]\n"
      "                                                     browser mode on 127.0.0.1\n"
      "  parvex [--data-dir DIR] ipc                        answer JSON-line requests on stdin\n"
      "  parvex [--data-dir DIR] invoke <command> [<json>]  run one command and print its reply\n"
      "  parvex [--data-dir DIR] apply [--dry-run] <recipe> <path>...\n"
      "                                                     apply a saved recipe (its name) or an\n"
      "                                                     exported recipe file to files and "
      "folders\n"
      "  parvex --help | --version\n"
      "\n"
      "ipc requests:  {{\"id\": <any>, \"cmd\": \"<command>\", \"args\": {{...}}}}\n"
      "ipc replies:   {{\"id\": <same>, \"ok\": <result>}} or {{\"id\": <same>, \"error\": "
      "\"<text>\"}}\n"
      "events:        {{\"event\": \"<name>\", \"payload\": <value>}}\n"
      "\n"
      "--data-dir DIR (or PARVEX_DATA_DIR) keeps settings and logs in DIR.\n"
      "apply prints \"old path → final path\" per file on stdout and each failure as\n"
      "\"path: error\" on stderr; it exits with 1 when any file fails. --dry-run prints\n"
      "the new names, the image run's files and the file operations, and changes nothing.\n"
      "PARVEX_LOG sets the log filter (for example info, or parvex_lib=debug).\n"
      "PARVEX_BROWSER (Windows) names a Chromium-based browser for the window in place of\n"
      "Microsoft Edge.\n"
      "\n"
      "Commands and their argument keys:\n",
      app::kVersion);
  // The list comes from the command table itself, so a command added there appears in the help
  // without a change here. Names are padded to 22 columns; a longer one is not cut, it only pushes
  // its keys to the right.
  for (const commands::CommandInfo& c : commands::command_list()) {
    std::string keys;
    for (std::string_view k : c.keys)
      keys += fmt::format(" \"{}\"", k);
    text += fmt::format("  {:<22}{}\n", c.name, keys.empty() ? " —" : keys);
  }
  std::fputs(text.c_str(), stdout);
}

// Runs the mode's work between the common start-up and shut-down.
template <class F>
int with_running_app(F work) {
  // The state is declared before the handle from set_up, so it is destroyed after it. When set_up
  // fails, work is not called and there is nothing to shut down.
  app::SharedState state;
  auto running = app::set_up(state);
  if (!running) {
    report(running.error());
    return kExitFailed;
  }
  // A failure inside work comes back as an exit code, so the shut-down below follows it as it
  // follows success.
  int code = work(state);
  app::shut_down(std::move(*running));
  return code;
}

int run_invoke(std::span<const std::string_view> rest) {
  if (rest.empty() || rest.size() > 2) {
    std::fputs("usage: parvex invoke <command> [<json-args>]\n", stderr);
    return kExitUsage;
  }
  // Left-out arguments count as an empty object. They are parsed before the application starts, so
  // malformed JSON costs no start-up and ends with the usage code.
  std::string_view args_text = rest.size() == 2 ? rest[1] : std::string_view("{}");
  auto args = json::parse(args_text);
  if (!args || !args->is_object()) {
    // Text such as [1] parses but is not an object, so there is no parse error to show and a fixed
    // message takes its place.
    std::string why = args ? "expected a JSON object" : args.error().display(args_text);
    std::fprintf(stderr, "invalid arguments: %s\n", why.c_str());
    return kExitUsage;
  }
  return with_running_app([&](app::SharedState& state) {
    // Events raised by the command are dropped, which leaves the reply as the only thing this
    // function prints on standard output.
    commands::Context ctx{state, [](std::string_view, const json::Value&) {}};
    // The result has two layers: the outer one is empty when no command has this name, the inner
    // one holds either the reply or the command's own error.
    auto reply = commands::dispatch(rest[0], *args, ctx);
    if (!reply) {
      std::fprintf(stderr, "command %.*s not found\n", static_cast<int>(rest[0].size()),
                   rest[0].data());
      return kExitFailed;
    }
    if (!*reply) {
      std::fprintf(stderr, "%s\n", reply->error().c_str());
      return kExitFailed;
    }
    std::printf("%s\n", (*reply)->c_str());
    return kExitOk;
  });
}

int apply_mode(std::span<const std::string_view> rest) {
  auto request = parse_apply_args(rest);
  if (!request) {
    std::fputs(kApplyUsage.data(), stderr);
    return kExitUsage;
  }
  return with_running_app([&](app::SharedState& state) { return run_apply(state, *request); });
}

// One window or server per user and data folder: two would overwrite each
// other's settings and recipes.
enum class SecondCopy { BringForward, Refuse };

// Gives the claim, which the caller must keep for as long as it uses the folder, or the exit code
// to end with. That code can be success: bringing the running window forward is what the user
// wanted.
std::expected<std::unique_ptr<platform::SingleInstance>, int> claim_instance(SecondCopy second) {
  auto dir = app::data_dir();
  if (!dir) {
    report(dir.error().display());
    return std::unexpected(kExitFailed);
  }
  auto instance = platform::SingleInstance::claim(*dir);
  if (!instance) {
    report(instance.error().display());
    return std::unexpected(kExitFailed);
  }
  if ((*instance)->is_first())
    return std::move(*instance);
  // When the first copy cannot be notified, this falls through to the refusal below.
  if (second == SecondCopy::BringForward && (*instance)->notify_first("show")) {
    std::fputs("Parvex 已在运行，已切换到它的窗口。\n", stdout);
    return std::unexpected(kExitOk);
  }
  report("Parvex 已在使用数据目录 " + platform::path_to_utf8(*dir));
  return std::unexpected(kExitFailed);
}

// After an update has been installed the program starts again as it was
// started, from the new file. The claim on the data folder goes first, so
// that the new copy does not find this one still there.
using Instance = std::unique_ptr<platform::SingleInstance>;

// Call this after the application has shut down. all_args is the complete original command line,
// so the new copy gets the same mode and data folder.
int finish(ShellEnd end, Instance instance, std::span<const std::string_view> all_args) {
  instance.reset();
  if (end != ShellEnd::Relaunch)
    return kExitOk;
  // Any return from restart_process is treated as a failed restart.
  platform::IoError failed = platform::restart_process(all_args);
  report("无法重新启动: " + failed.display());
  return kExitFailed;
}

std::optional<ServeOptions> parse_serve_options(std::span<const std::string_view> rest) {
  ServeOptions o;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--no-open") {
      o.open = OpenBrowser::No;
    } else if (rest[i] == "--port" && i + 1 < rest.size()) {
      // Parsed into a wider type so that the range can be checked before narrowing: 70000 is read
      // whole and then refused instead of wrapping to 4464. The end check refuses "80a", where
      // parsing stops at the a.
      unsigned port = 0;
      auto text = rest[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc() || end != text.data() + text.size() || port > 65535)
        return std::nullopt;
      o.port = static_cast<std::uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

int serve_mode(const ServeOptions& serve, std::span<const std::string_view> all_args) {
  auto instance = claim_instance(SecondCopy::Refuse);
  if (!instance)
    return instance.error();
  // Set only when the server ended normally; after a failure the code below skips finish, so there
  // is no relaunch.
  ShellEnd end = ShellEnd::Quit;
  int code = with_running_app([&](app::SharedState& state) {
    auto ended = run_serve(state, serve, **instance);
    if (!ended) {
      report(ended.error());
      return kExitFailed;
    }
    end = *ended;
    return kExitOk;
  });
  return code == kExitOk ? finish(end, std::move(*instance), all_args) : code;
}

// ipc answers until its input ends. Ctrl+C, Ctrl+Break, closing the
// console or SIGTERM end it the same way, with "Parvex exited" in the log,
// without waiting for the line being read.
int ipc_mode() {
  // Start-up and shut-down are written out here because the shut-down may have to happen on the
  // signal thread while this one is still blocked reading input.
  app::SharedState state;
  auto running = app::set_up(state);
  if (!running) {
    report(running.error());
    return kExitFailed;
  }
  // exchange returns the old value, so whichever thread gets false does the shut-down and the
  // moved handle is used once.
  std::atomic<bool> ending{false};
  auto stop = platform::StopSignals::install();
  std::thread on_signal;
  if (stop) {
    on_signal = std::thread([&] {
      // The wake after a normal end of input gives another cause than Signal, and the thread
      // leaves without touching the application.
      if ((*stop)->wait() != platform::StopCause::Signal || ending.exchange(true))
        return;
      app::shut_down(std::move(*running));
      // _Exit skips destructors and does not flush streams, so replies still buffered must be
      // written out first.
      std::fflush(stdout);
      std::_Exit(kExitOk);
    });
  }
  int code = run_ipc(std::cin, state);
  // The wake has to precede the join, or the join would wait for a signal. Without the join,
  // destroying a running std::thread would terminate the process.
  if (stop) {
    (*stop)->wake();
    on_signal.join();  // after a signal, the process ends in there
  }
  if (!ending.exchange(true))
    app::shut_down(std::move(*running));
  return code;
}

// The window when there is a display (on Linux shown by the window program
// beside this one); browser mode otherwise.
int window_mode(std::span<const std::string_view> all_args) {
  // Both fallbacks happen before any claim is taken, because serve_mode claims the folder itself.
  if (!window_is_here()) {
    std::string why = start_window_program(all_args);
    std::fprintf(stderr, "parvex: %s; starting browser mode instead\n", why.c_str());
    return serve_mode(ServeOptions{}, all_args);
  }
  if (!desktop_available()) {
    std::fputs("parvex: no display; starting browser mode instead\n", stderr);
    return serve_mode(ServeOptions{}, all_args);
  }
  auto instance = claim_instance(SecondCopy::BringForward);
  if (!instance)
    return instance.error();
  ShellEnd end = ShellEnd::Quit;
  int code = with_running_app([&](app::SharedState& state) {
    auto ended = run_desktop(state, **instance);
    if (!ended) {
      // Logged as well as reported, while the application is still running.
      diagnostics::log(diagnostics::Level::Error, "parvex_lib::shell", ended.error());
      report(ended.error());
      return kExitFailed;
    }
    end = *ended;
    return kExitOk;
  });
  return code == kExitOk ? finish(end, std::move(*instance), all_args) : code;
}

// Command-line modes talk through the console (or the pipes they were
// handed); the window needs none.
bool is_window_mode(const std::expected<Options, std::string>& options) {
  // A parse error counts as a console mode because its message has to be printed somewhere.
  return options && !options->help && !options->version && options->positional.empty();
}

}  // namespace

int run_cli(std::span<const std::string_view> args) {
  auto options = parse_options(args);
  if (!is_window_mode(options))
    platform::attach_parent_console();
  if (!options) {
    std::fputs(options.error().c_str(), stderr);
    return kExitUsage;
  }
  if (options->help) {
    print_help();
    return kExitOk;
  }
  if (options->version) {
    std::printf("parvex %.*s\n", static_cast<int>(app::kVersion.size()), app::kVersion.data());
    return kExitOk;
  }
  // The environment is read only when the option is absent. "--data-dir=" therefore hides
  // PARVEX_DATA_DIR and, being empty, sets no override either.
  if (!options->data_dir)
    options->data_dir = platform::get_env("PARVEX_DATA_DIR");
  if (options->data_dir && !options->data_dir->empty())
    app::set_data_dir_override(platform::path_from_utf8(*options->data_dir));

  // Read now: an installed update replaces the file under this path.
  if (auto exe = platform::executable_path())
    platform::remove_replaced_program(*exe);
  const auto& pos = options->positional;
  if (pos.empty())
    return window_mode(args);
  if (pos[0] == "serve") {
    auto serve = parse_serve_options(std::span(pos).subspan(1));
    if (!serve) {
      std::fputs("usage: parvex serve [--port N] [--no-open]\n", stderr);
      return kExitUsage;
    }
    return serve_mode(*serve, args);
  }
  // ipc takes no arguments; with extra words it ends at the unknown mode message below.
  if (pos[0] == "ipc" && pos.size() == 1)
    return ipc_mode();
  if (pos[0] == "invoke")
    return run_invoke(std::span(pos).subspan(1));
  if (pos[0] == "apply")
    return apply_mode(std::span(pos).subspan(1));
  std::fprintf(stderr, "parvex: unknown mode `%.*s`; run `parvex --help`\n",
               static_cast<int>(pos[0].size()), pos[0].data());
  return kExitUsage;
}

}  // namespace parvex_lib::shell
