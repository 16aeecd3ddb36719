// Tells when something reaches the X screen: watches one window's damage and, after each report, reads
// a rectangle of it back from the server until a row holds (or no longer holds) a run of one colour.
//
//   screen_probe <window id>
// reads requests on stdin, one a line, in window pixels:
//   [key <keysym>] seen|gone <x> <y> <w> <h> <r> <g> <b> <run> <timeout ms> [<gap>]
//   [key <keysym>] changed <x> <y> <w> <h> <timeout ms>
// With `key`, the key is pressed and released first, as the keyboard does (XTest); a keysym that no
// key of the keyboard types (U2588) is given a spare key first. `changed` holds once any pixel of the
// rectangle differs from what it showed before the key. A run may skip up to `gap` pixels at a
// time (the seams between glyphs). Each request is answered
// `seen|gone|changed <start> <end>` (wall-clock ms: the request or key, and the first read that held)
// or `timeout <start>`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Want { present, absent, changed };

struct Watch {
  int x = 0, y = 0, w = 0, h = 0;
  unsigned char rgb[3] = {0, 0, 0};
  int run = 1;
  int gap = 0;
  int timeout_ms = 1000;
  Want want = Want::present;
  // For `changed`: the rectangle's pixels before the key.
  std::vector<unsigned long> before;
};

const char* verb_of(Want w) { return w == Want::present ? "seen" : w == Want::absent ? "gone" : "changed"; }

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::vector<unsigned long> pixels(Display* dpy, Window win, const Watch& w) {
  std::vector<unsigned long> out;
  XImage* img = XGetImage(dpy, win, w.x, w.y, static_cast<unsigned>(w.w), static_cast<unsigned>(w.h), AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(static_cast<size_t>(img->width) * static_cast<size_t>(img->height));
  for (int yy = 0; yy < img->height; ++yy)
    for (int xx = 0; xx < img->width; ++xx) out.push_back(XGetPixel(img, xx, yy));
  XDestroyImage(img);
  return out;
}

bool holds_run(Display* dpy, Window win, const Watch& w) {
  XImage* img = XGetImage(dpy, win, w.x, w.y, static_cast<unsigned>(w.w), static_cast<unsigned>(w.h), AllPlanes, ZPixmap);
  if (!img) return false;
  const auto shift = [](unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  bool found = false;
  for (int yy = 0; yy < img->height && !found; ++yy) {
    int start = -1, last = -1;
    for (int xx = 0; xx < img->width; ++xx) {
      const unsigned long p = XGetPixel(img, xx, yy);
      const int c[3] = {static_cast<int>((p & img->red_mask) >> rs), static_cast<int>((p & img->green_mask) >> gs),
                        static_cast<int>((p & img->blue_mask) >> bs)};
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && std::abs(c[k] - w.rgb[k]) <= 8;
      if (!near) continue;
      if (start < 0 || xx - last > w.gap + 1) start = xx;
      last = xx;
      if (last - start + 1 >= w.run) {
        found = true;
        break;
      }
    }
  }
  XDestroyImage(img);
  return found;
}

bool holds(Display* dpy, Window win, const Watch& w) {
  if (w.want == Want::changed) {
    const auto now = pixels(dpy, win, w);
    return !now.empty() && now != w.before;
  }
  return holds_run(dpy, win, w) == (w.want == Want::present);
}

// The key that types a keysym: the keyboard's own, or else a spare key (one that types nothing)
// given the keysym for the rest of the run.
KeyCode key_for(Display* dpy, KeySym sym) {
  if (const KeyCode code = XKeysymToKeycode(dpy, sym)) return code;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(dpy, &min, &max);
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
  KeyCode spare = 0;
  for (int code = max; code >= min && !spare; --code) {
    bool empty = true;
    for (int k = 0; k < per; ++k) empty = empty && map[(code - min) * per + k] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (!spare) return 0;
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(dpy, spare, 2, syms, 1);
  XSync(dpy, False);
  return spare;
}

// Reads damage until the rectangle holds what is watched for, or the time is up.
std::string wait(Display* dpy, Window win, const Watch& w, double start) {
  char out[96];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(w.timeout_ms);
  for (;;) {
    // Damage that came before this read is taken as read by it.
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (holds(dpy, win, w)) {
      std::snprintf(out, sizeof out, "%s %.3f %.3f", verb_of(w.want), start, epoch_ms());
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      std::snprintf(out, sizeof out, "timeout %.3f", start);
      return out;
    }
    // Damage wakes the probe at once; without any it reads again after a while, since a window may
    // change through a drawable that reports none (a child window) or before damage was asked for.
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 16)));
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
    in >> w.x >> w.y >> w.w >> w.h;
    if (verb == "changed")
      in >> w.timeout_ms;
    else
      in >> r >> g >> b >> w.run >> w.timeout_ms;
    if (in && verb != "changed" && !(in >> w.gap)) {
      w.gap = 0;
      in.clear();
    }
    const KeySym sym = keysym.empty() ? NoSymbol : XStringToKeysym(keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : key_for(dpy, sym);
    if (!in || (verb != "seen" && verb != "gone" && verb != "changed") || (!keysym.empty() && !code)) {
      std::cout << "error bad request" << std::endl;
      continue;
    }
    w.rgb[0] = static_cast<unsigned char>(r);
    w.rgb[1] = static_cast<unsigned char>(g);
    w.rgb[2] = static_cast<unsigned char>(b);
    w.want = verb == "seen" ? Want::present : verb == "gone" ? Want::absent : Want::changed;
    // A rectangle past the window's edges is cut to them (the server reads no pixels outside).
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, win, &attrs)) {
      w.x = std::clamp(w.x, 0, attrs.width);
      w.y = std::clamp(w.y, 0, attrs.height);
      w.w = std::clamp(w.w, 0, attrs.width - w.x);
      w.h = std::clamp(w.h, 0, attrs.height - w.y);
    }
    if (w.want == Want::changed) w.before = pixels(dpy, win, w);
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
