#pragma once
// What the back end and the web process's page extension (page_extension.cpp) say to each other.
// Channel bytes reach a page through a ring of shared memory that the view and its web process map
// once: a delivery script names a span of the ring, and the page copies it out into a Uint8Array.
// Large messages of WebKit's own IPC go through new shared memory each time, whose first touch
// costs more than the copy (far more on a virtual machine); the ring's pages stay mapped.
#include <cstddef>

namespace vorn::webview::ring {

// UI process -> page: the ring's descriptor (the message's only fd) and its size, "(t)". The page
// answers with the same name and "(b)": whether it mapped the ring. The name changes with the form
// of the messages or the function, so a program never relies on an extension of another form.
inline constexpr const char* kOffer = "vorn-ring.1";
// The function the top document of vorn://localhost gets: (offset, length) -> Uint8Array.
inline constexpr const char* kFunction = "__VORN_RING__";
// The page's own pages only.
inline constexpr const char* kOrigin = "vorn://localhost/";
// The library's folder and file name, next to the program.
inline constexpr const char* kFolder = "web-extension";

}  // namespace vorn::webview::ring
