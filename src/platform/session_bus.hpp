#pragma once
// The desktop's session bus. The program's own calls (notifications, the file manager) take a
// connection of the program's own, which never ends the program when the bus goes away and is made
// again by the first call after that; GLib's shared one, which libraries use, is kept as harmless.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vorn::platform {

inline constexpr std::string_view kNoSessionBus = "The desktop's session bus is not available";

// A new reference to an open connection (the caller unrefs it), or kNoSessionBus. Never starts a
// bus. May wait for the bus to answer: not for the GTK thread.
Result<GDBusConnection*> session_bus();

// The error text of a call that failed on `bus`: kNoSessionBus once the connection has closed.
std::string bus_call_error(GDBusConnection* bus, const GError* e);

// GLib's connection shared by the libraries in the process (libsecret's among them) ends the
// process when its bus goes away. Takes it, opening it if need be, without that default, and holds
// it until it closes; then lets it go, so that the next user gets one to a bus that came back, and
// looks for one now and then meanwhile. Fails with kNoSessionBus when there is none to be had.
// May wait for the bus to answer: not for the GTK thread.
Status hold_shared_bus();

}  // namespace vorn::platform
