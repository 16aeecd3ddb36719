#pragma once

namespace vorn::lib {

// The application's run function: the notification mode, or the whole desktop application.
// Ends the process itself in every case.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vorn::lib
