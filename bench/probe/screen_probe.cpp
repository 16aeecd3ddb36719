// Tells when something reaches the X screen: watches one window's damage and, after each report, reads
// a rectangle of it back from the server until a row holds (or no longer holds) a run of one colour.
//
//   screen_probe <window id>
// reads requests on stdin, one a line, in window pixels:
//   [key <keysym>] seen|gone <x> <y> <w> <h> <r> <g> <b> <run> <timeout ms>
// With `key`, the key is pressed and released first, as the keyboard does (XTest). Each request is
// answered `seen|gone <start> <end>` (wall-clock ms: the request or key, and the first read that held)
// or `timeout <start>`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Watch {
  int x = 0, y = 0, w = 0, h = 0;
  unsigned char rgb[3] = {0, 0, 0};
  int run = 1;
  int timeout_ms = 1000;
  bool want_present = true;
};

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool holds_run(Display* dpy, Window win, const Watch& w) {
  XImage* img = XGetImage(dpy, win, w.x, w.y, static_cast<unsigned>(w.w), static_cast<unsigned>(w.h), AllPlanes, ZPixmap);
  if (!img) return false;
  const auto shift = [](unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  bool found = false;
  for (int yy = 0; yy < img->height && !found; ++yy) {
    int len = 0;
    for (int xx = 0; xx < img->width; ++xx) {
      const unsigned long p = XGetPixel(img, xx, yy);
      const int c[3] = {static_cast<int>((p & img->red_mask) >> rs), static_cast<int>((p & img->green_mask) >> gs),
                        static_cast<int>((p & img->blue_mask) >> bs)};
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && std::abs(c[k] - w.rgb[k]) <= 8;
      len = near ? len + 1 : 0;
      if (len >= w.run) {
        found = true;
        break;
      }
    }
  }
  XDestroyImage(img);
  return found;
}

// Reads damage until the rectangle holds (or no longer holds) the run, or the time is up.
std::string wait(Display* dpy, Window win, const Watch& w, double start) {
  char out[96];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(w.timeout_ms);
  for (;;) {
    // Damage that came before this read is taken as read by it.
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (holds_run(dpy, win, w) == w.want_present) {
      std::snprintf(out, sizeof out, "%s %.3f %.3f", w.want_present ? "seen" : "gone", start, epoch_ms());
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      std::snprintf(out, sizeof out, "timeout %.3f", start);
      return out;
    }
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen_probe <window id>\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "screen_probe: cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    std::fprintf(stderr, "screen_probe: the X server has no damage extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window win = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  XDamageCreate(dpy, win, XDamageReportRawRectangles);
  XFlush(dpy);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, keysym;
    in >> verb;
    if (verb == "key") in >> keysym >> verb;
    Watch w;
    int r = 0, g = 0, b = 0;
    in >> w.x >> w.y >> w.w >> w.h >> r >> g >> b >> w.run >> w.timeout_ms;
    const KeyCode code = keysym.empty() ? 0 : XKeysymToKeycode(dpy, XStringToKeysym(keysym.c_str()));
    if (!in || (verb != "seen" && verb != "gone") || (!keysym.empty() && !code)) {
      std::cout << "error bad request" << std::endl;
      continue;
    }
    w.rgb[0] = static_cast<unsigned char>(r);
    w.rgb[1] = static_cast<unsigned char>(g);
    w.rgb[2] = static_cast<unsigned char>(b);
    w.want_present = verb == "seen";
    const double start = epoch_ms();
    if (code) {
      XTestFakeKeyEvent(dpy, code, True, CurrentTime);
      XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      XFlush(dpy);
    }
    std::cout << wait(dpy, win, w, start) << std::endl;
  }
  XCloseDisplay(dpy);
  return 0;
}
