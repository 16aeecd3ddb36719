#pragma once
// The application's run events, which the shell reports to its owner on the GTK thread.
namespace vorn::webview {

enum class RunEvent { Ready, ExitRequested, Exit, WindowEvent, WebviewEvent, Resumed, MainEventsCleared, MenuEvent };

}  // namespace vorn::webview
