// The demo game: a small window that shows what the launcher started it with, so a player trying the
// launcher sees the contract at work. It ends on a key press, when its window is closed, or after the time
// its settings give.
//
// Settings, from its arguments (the release's manifest gives them) or the environment:
//   --exit-after SECONDS   (or DEMO_EXIT_AFTER)  end by itself after that many seconds
//   --crash CODE           (or DEMO_CRASH)       write a few lines to its error stream and exit with CODE at once
// Without a display it prints the same report and waits for the exit time (5 s when none is given).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Settings {
  std::optional<double> exit_after_secs;
  std::optional<int> crash_code;
  std::vector<std::string> args;
};

std::optional<double> parse_secs(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0) || v > 86400) return std::nullopt;
  return v;
}

std::optional<int> parse_code(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 255) return std::nullopt;
  return static_cast<int>(v);
}

Settings read_settings(int argc, char** argv) {
  Settings s;
  s.exit_after_secs = parse_secs(std::getenv("DEMO_EXIT_AFTER"));
  s.crash_code = parse_code(std::getenv("DEMO_CRASH"));
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    s.args.emplace_back(a);
    if (a == "--exit-after" && i + 1 < argc) {
      s.exit_after_secs = parse_secs(argv[i + 1]);
      s.args.emplace_back(argv[++i]);
    } else if (a == "--crash" && i + 1 < argc) {
      s.crash_code = parse_code(argv[i + 1]);
      s.args.emplace_back(argv[++i]);
    }
  }
  return s;
}

// A session token is a secret: the report shows that one was given and how long it is, never its text.
std::string shown_value(std::string_view name, std::string_view value) {
  if (name == "TAMBEROL_SESSION_TOKEN") return "(set, " + std::to_string(value.size()) + " characters)";
  return std::string(value);
}

std::vector<std::string> report_lines(const Settings& s) {
  std::vector<std::string> lines;
  lines.push_back("Tamberol demo game");
  std::string args = "arguments:";
  if (s.args.empty()) args += " (none)";
  for (const auto& a : s.args) args += " [" + a + "]";
  lines.push_back(args);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    if (name.starts_with("TAMBEROL_") || name.starts_with("DEMO_") || name.starts_with("GAME_")) {
      lines.push_back(std::string(name) + "=" + shown_value(name, entry.substr(eq + 1)));
    }
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) lines.push_back(std::string("folder: ") + cwd);
  return lines;
}

void print_report(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

int run_headless(const Settings& s) {
  const double secs = s.exit_after_secs.value_or(5.0);
  usleep(static_cast<useconds_t>(secs * 1e6));
  std::printf("exiting after %.1f s\n", secs);
  return 0;
}

int run_window(Display* display, const Settings& s, const std::vector<std::string>& lines) {
  const int screen = DefaultScreen(display);
  const unsigned long bg = 0x0b1418, fg = 0xe8dcc0, accent = 0xc9a45c;
  const Window win = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 720, 420, 0, fg, bg);
  XStoreName(display, win, "Tamberol demo game");
  XClassHint hint{const_cast<char*>("tamberol-demo-game"), const_cast<char*>("TamberolDemoGame")};
  XSetClassHint(display, win, &hint);
  // Lets window tools (and the launcher's tests) find the window of this process.
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, win, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, win, &wm_delete, 1);
  XSelectInput(display, win, ExposureMask | KeyPressMask | StructureNotifyMask);
  XMapWindow(display, win);
  GC gc = XCreateGC(display, win, 0, nullptr);

  const auto start = Clock::now();
  const int fd = ConnectionNumber(display);
  int code = 0;
  bool running = true;
  auto draw = [&] {
    XClearWindow(display, win);
    int y = 28;
    for (size_t i = 0; i < lines.size(); ++i) {
      XSetForeground(display, gc, i == 0 ? accent : fg);
      XDrawString(display, win, gc, 16, y, lines[i].data(), static_cast<int>(lines[i].size()));
      y += i == 0 ? 26 : 18;
    }
    std::string hint_text = "Press any key or close this window to quit.";
    if (s.exit_after_secs) {
      const double left = *s.exit_after_secs - std::chrono::duration<double>(Clock::now() - start).count();
      char buf[64];
      std::snprintf(buf, sizeof buf, " Closing by itself in %.0f s.", left > 0 ? left : 0.0);
      hint_text += buf;
    }
    XSetForeground(display, gc, accent);
    XDrawString(display, win, gc, 16, y + 14, hint_text.data(), static_cast<int>(hint_text.size()));
    XFlush(display);
  };
  while (running) {
    while (XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.type == Expose && ev.xexpose.count == 0) draw();
      if (ev.type == KeyPress) {
        std::printf("key pressed: quitting\n");
        running = false;
      }
      if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
        std::printf("window closed: quitting\n");
        running = false;
      }
    }
    if (!running) break;
    if (s.exit_after_secs &&
        std::chrono::duration<double>(Clock::now() - start).count() >= *s.exit_after_secs) {
      std::printf("exiting after %.1f s\n", *s.exit_after_secs);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 250) == 0) draw();  // the countdown moves once in a while
  }
  std::fflush(stdout);
  XFreeGC(display, gc);
  XDestroyWindow(display, win);
  XCloseDisplay(display);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = read_settings(argc, argv);
  const auto lines = report_lines(settings);
  print_report(lines);
  if (settings.crash_code) {
    std::fprintf(stderr, "demo game: simulated crash, exiting with code %d\n", *settings.crash_code);
    std::fflush(stderr);
    return *settings.crash_code;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return run_headless(settings);
  return run_window(display, settings, lines);
}
