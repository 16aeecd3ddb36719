#pragma once
// The shell-integration scripts, written to disk before a shell starts. Each wraps the user's own
// start-up files and prompt and makes the shell write OSC 7 (working directory) and OSC 133 A/B/C/D
// (prompt start and end, command start and end), every sequence ended by ESC "\".
#include <string_view>

namespace vorn::modules::pty {

extern const std::string_view kBashRc;             // "bashrc", loaded through --rcfile
// The four zsh files live in the folder ZDOTDIR points at; each sources the user's file of the same name.
extern const std::string_view kZshEnv;             // ".zshenv"
extern const std::string_view kZshProfile;         // ".zprofile"
extern const std::string_view kZshRc;              // ".zshrc"
extern const std::string_view kZshLogin;           // ".zlogin"
extern const std::string_view kFishScript;         // "vorn.fish" in fish's conf.d
extern const std::string_view kPowerShellProfile;  // "profile.ps1", run through -File

}  // namespace vorn::modules::pty
