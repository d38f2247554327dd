// window-probe PID TIMEOUT_MS: waits until the process's "Tamberol" window is mapped and until the page has
// painted into it (a tenth of its pixels differ from the window's own background #050B0D), and prints the
// two moments in milliseconds since the process started: "mapped_ms painted_ms". Exits 1 on a time-out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Age of the process from its start time in /proc and the system's uptime; -1 if the stat text has
// no closing parenthesis, as when the process is gone.
double process_age_ms(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or parentheses, so the
  // fields are counted from the last one.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // The text after the name begins with field 3 of the stat line, so index 19 is field 22, the
  // start time in clock ticks since boot.
  for (int i = 0; i < 20 && fields >> field; ++i) {
    if (i == 19) start_ticks = std::stoull(field);
  }
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  // With 100 ticks per second, a start at tick 10000 and an uptime of 100.5 s give 500 ms.
  return (uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

std::optional<long> window_pid(Display* display, Window w) {
  // True asks for an existing atom without creating it; None means that no client has used the
  // name yet, so no window can carry it.
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // Xlib hands over 32-bit properties as an array of longs, whatever the size of long, hence the
  // cast. Any other count gives -1, which matches no process.
  long pid = count == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : -1;
  XFree(data);
  return pid;
}

// Looks at the direct children of the root window and needs both the title and the process id to
// match, so another instance's window is not taken. A window without a process id compares
// unequal.
std::optional<Window> find_window(Display* display, int pid) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (std::strcmp(name, "Tamberol") == 0 && window_pid(display, children[i]) == pid) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool painted(Display* display, Window w) {
  XWindowAttributes attrs;
  // Tested first because XGetImage fails on a window that is not viewable.
  if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  long differing = 0, total = 0;
  // Reads every fourth pixel of every fourth row, a sixteenth of the window: 800 x 600 gives 200 *
  // 150 = 30000 samples, of which 3000 must differ.
  for (int y = 0; y < attrs.height; y += 4) {
    for (int x = 0; x < attrs.width; x += 4) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (r != 5 || g != 11 || b != 13) ++differing;
      ++total;
    }
  }
  XDestroyImage(image);
  return total > 0 && differing * 10 >= total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-probe PID TIMEOUT_MS\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window-probe: no display\n");
    return 2;
  }
  // Windows come and go while the tree is read: a window gone in between is no error here.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  double mapped_ms = -1;
  // The window is looked up anew in each round, so one that is replaced meanwhile is still found.
  // The mapped time is kept from the first viewable sighting, while the painted test repeats until
  // it succeeds.
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_window(display, pid)) {
      XWindowAttributes attrs;
      if (mapped_ms < 0 && XGetWindowAttributes(display, *w, &attrs) && attrs.map_state == IsViewable) {
        mapped_ms = process_age_ms(pid);
      }
      if (mapped_ms >= 0 && painted(display, *w)) {
        std::printf("%.0f %.0f\n", mapped_ms, process_age_ms(pid));
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "window-probe: no painted window within the time\n");
  return 1;
}
