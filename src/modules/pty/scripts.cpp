/*
 * Holds the shell-integration scripts as raw strings: one for bash, four for zsh's start-up
 * stages, one for fish and one for PowerShell. Each shell's scripts move the mark key from
 * VORN_MARK_KEY into an unexported shell variable and out of the environment. They then install
 * prompt hooks that write OSC 133 marks (D with the last status, A and B around the prompt, C at
 * command start) and an OSC 7 working directory, each with the key right after the number.
 * VORN_BLOCKS replaces the prompt with blank lines, and bash, zsh and PowerShell keep no history
 * under VORN_PRIVATE.
 */
#include "modules/pty/scripts.hpp"

namespace vorn::modules::pty {

// The __VORN_HOOKS_LOADED guard keeps a second load from sourcing the user's files again.
// _vorn_precmd goes first in PROMPT_COMMAND, once, so it saves the finished command's status
// before anything else and returns it for the entries after it. PS1 and PS0 are single-quoted, so
// ${__vorn_mark_key} is expanded only when they are drawn. Without blocks the B mark is prepended
// to PS1 just once. PS0, and with it the C mark, needs bash 4.4. In PS0 the arithmetic subscript
// of the unset array __vorn_unset sets _vorn_block_seen and expands to nothing. _vorn_urlencode
// turns "/tmp/a b" into "/tmp/a%20b".
const std::string_view kBashRc = R"vorn(# vorn-shell-integration (bash)
# Loaded with --rcfile: reads the user's start-up files itself, then adds the terminal marks.
if [ -z "${__VORN_HOOKS_LOADED-}" ]; then
  __VORN_HOOKS_LOADED=1
  # The key every mark carries: kept unexported and out of the environment before anything else runs,
  # so that neither output nor a program started from here can write a mark that counts.
  __vorn_mark_key=${VORN_MARK_KEY-}
  unset VORN_MARK_KEY
  declare +x __vorn_mark_key

  [ -f /etc/profile ] && . /etc/profile
  [ -f /etc/bashrc ] && . /etc/bashrc
  if [ -f "$HOME/.bash_profile" ]; then
    . "$HOME/.bash_profile"
  elif [ -f "$HOME/.bash_login" ]; then
    . "$HOME/.bash_login"
  elif [ -f "$HOME/.profile" ]; then
    . "$HOME/.profile"
  fi
  [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
  # A private terminal keeps no history file, whatever the user's files named.
  if [ -n "${VORN_PRIVATE-}" ]; then unset HISTFILE; fi

  # Without a key no mark would count: a shell Vorn did not start gets no hooks.
  if [ -n "$__vorn_mark_key" ]; then
    # Percent-encodes every byte but letters, digits and / . _ ~ - into _vorn_enc.
    _vorn_urlencode() {
      local LC_ALL=C s=$1 c i
      _vorn_enc=
      for (( i = 0; i < ${#s}; i++ )); do
        c=${s:i:1}
        case $c in
          [a-zA-Z0-9/._~-]) _vorn_enc+=$c ;;
          *) printf -v c '%02X' "'$c"; _vorn_enc+=%${c: -2} ;;
        esac
      done
    }

    # The prompts name the key and expand it as they are drawn: PS1 or PS0 exported by the user's
    # files carry the name, never the key.
    _vorn_precmd() {
      local status=$?
      printf '\033]133;%s;D;%s\033\\' "$__vorn_mark_key" "$status"
      _vorn_urlencode "$PWD"
      printf '\033]7;%s;file://%s%s\033\\' "$__vorn_mark_key" "${HOSTNAME:-$(uname -n)}" "$_vorn_enc"
      if [ -n "${VORN_BLOCKS-}" ]; then
        if [ -n "${_vorn_block_seen-}" ]; then
          PS1='\n\n\[\033]133;${__vorn_mark_key};B\033\\\]'
        else
          PS1='\n\[\033]133;${__vorn_mark_key};B\033\\\]'
        fi
      elif [ -z "${__VORN_PS1_INJECTED-}" ]; then
        __VORN_PS1_INJECTED=1
        PS1='\[\033]133;${__vorn_mark_key};B\033\\\]'"$PS1"
      fi
      printf '\033]133;%s;A\033\\' "$__vorn_mark_key"
      return "$status"
    }

    case ";${PROMPT_COMMAND-};" in
      *";_vorn_precmd;"*) ;;
      ";;") PROMPT_COMMAND=_vorn_precmd ;;
      *) PROMPT_COMMAND="_vorn_precmd;${PROMPT_COMMAND}" ;;
    esac

    if [ "${BASH_VERSINFO[0]}" -gt 4 ] || { [ "${BASH_VERSINFO[0]}" -eq 4 ] && [ "${BASH_VERSINFO[1]}" -ge 4 ]; }; then
      # The expansion goes first: the backslash that ends the mark would quote its "$" and print it.
      if [ -n "${VORN_BLOCKS-}" ]; then
        PS0='${__vorn_unset[_vorn_block_seen=1]}\033]133;${__vorn_mark_key};C\033\\'"${PS0-}"
      else
        PS0='\033]133;${__vorn_mark_key};C\033\\'"${PS0-}"
      fi
    fi

    _vorn_precmd
  fi
fi
:
)vorn";

const std::string_view kZshEnv = R"vorn(# vorn-shell-integration (zsh environment)
# ZDOTDIR points here; the user's own file runs with the user's folder as ZDOTDIR. A .zshenv that
# moves ZDOTDIR names the folder of the user's other files.
# The key every mark carries: kept unexported and out of the environment before the user's files run,
# so that neither output nor a program started from here can write a mark that counts.
if [[ -n "${VORN_MARK_KEY-}" ]]; then
  typeset -g +x __vorn_mark_key=$VORN_MARK_KEY
  unset VORN_MARK_KEY
fi
_vorn_zdotdir=$ZDOTDIR
ZDOTDIR=${VORN_USER_ZDOTDIR:-$HOME}
if [[ -f "$ZDOTDIR/.zshenv" ]]; then
  source "$ZDOTDIR/.zshenv"
  [[ "$ZDOTDIR" != "${VORN_USER_ZDOTDIR:-$HOME}" ]] && export VORN_USER_ZDOTDIR=$ZDOTDIR
fi
ZDOTDIR=$_vorn_zdotdir
unset _vorn_zdotdir
:
)vorn";

// The same ZDOTDIR swap as the environment stage, for the user's .zprofile. It takes
// VORN_USER_ZDOTDIR as .zshenv left it, so a .zshenv that moved ZDOTDIR decides where .zprofile is
// found.
const std::string_view kZshProfile = R"vorn(# vorn-shell-integration (zsh login profile)
# ZDOTDIR points here; the user's own file runs with the user's folder as ZDOTDIR.
_vorn_zdotdir=$ZDOTDIR
ZDOTDIR=${VORN_USER_ZDOTDIR:-$HOME}
if [[ -f "$ZDOTDIR/.zprofile" ]]; then
  source "$ZDOTDIR/.zprofile"
fi
ZDOTDIR=$_vorn_zdotdir
unset _vorn_zdotdir
:
)vorn";

// SAVEHIST=0 joins the unset HISTFILE in a private terminal. Hooks are installed only once and
// only with a key. Without add-zsh-hook none are added, and only the final _vorn_precmd call runs.
// Here $b holds the key itself, not its name, so PS1 carries the key and loses its export flag if
// the user exported it. The B mark is prepended only when PS1 lacks it. %{ %} keep the marks out
// of zsh's width count. _vorn_preexec turns control bytes into spaces and keeps 256 characters, so
// command text cannot end the sequence early.
const std::string_view kZshRc = R"vorn(# vorn-shell-integration (zsh interactive)
# Runs the user's .zshrc, then adds the terminal marks through precmd and preexec hooks.
_vorn_zdotdir=$ZDOTDIR
ZDOTDIR=${VORN_USER_ZDOTDIR:-$HOME}
if [[ -f "$ZDOTDIR/.zshrc" ]]; then
  source "$ZDOTDIR/.zshrc"
fi
ZDOTDIR=$_vorn_zdotdir
unset _vorn_zdotdir
# A private terminal keeps no history file, whatever the user's files named.
if [[ -n "${VORN_PRIVATE-}" ]]; then
  unset HISTFILE
  SAVEHIST=0
fi

# Without a key no mark would count: a shell Vorn did not start gets no hooks.
if [[ -z "${__VORN_HOOKS_LOADED-}" && -n "${__vorn_mark_key-}" ]]; then
  __VORN_HOOKS_LOADED=1
  autoload -Uz +X add-zsh-hook 2>/dev/null

  # Percent-encodes every byte but letters, digits and / . _ ~ - into REPLY.
  _vorn_urlencode() {
    emulate -L zsh
    setopt no_multibyte
    local LC_ALL=C s=$1 c i
    REPLY=
    for (( i = 1; i <= ${#s}; i++ )); do
      c=${s[i]}
      if [[ $c == [a-zA-Z0-9/._~-] ]]; then
        REPLY+=$c
      else
        printf -v c '%02X' "'$c"
        REPLY+=%${c: -2}
      fi
    done
  }

  _vorn_precmd() {
    local ret=$? b=$'\e]133;'$__vorn_mark_key';B'
    printf '\e]133;%s;D;%s\e\\' "$__vorn_mark_key" "$ret"
    _vorn_urlencode "$PWD"
    printf '\e]7;%s;file://%s%s\e\\' "$__vorn_mark_key" "$HOST" "$REPLY"
    if [[ -n "${VORN_BLOCKS-}" ]]; then
      if [[ -n "${_vorn_block_seen-}" ]]; then
        PS1=$'\n\n%{'$b$'\e\\%}'
      else
        PS1=$'\n%{'$b$'\e\\%}'
      fi
      RPROMPT=
    elif [[ "$PS1" != *"$b"* ]]; then
      PS1=$'%{'$b$'\e\\%}'"$PS1"
    fi
    # PS1 now holds the key: a PS1 the user's files exported must not hand it to programs.
    [[ ${(t)PS1} == *export* ]] && typeset -g +x PS1
    printf '\e]133;%s;A\e\\' "$__vorn_mark_key"
    return $ret
  }

  _vorn_preexec() {
    [[ -n "${VORN_BLOCKS-}" ]] && _vorn_block_seen=1
    local cmd=${1//[[:cntrl:]]/ }
    printf '\e]133;%s;C;%s\e\\' "$__vorn_mark_key" "${cmd[1,256]}"
  }

  if (( $+functions[add-zsh-hook] )); then
    add-zsh-hook precmd _vorn_precmd
    add-zsh-hook preexec _vorn_preexec
  fi

  # Alt-f stops at the end of the word, unless the user bound it otherwise.
  if zle -la emacs-forward-word 2>/dev/null && [[ "$(bindkey '\ef')" == '"^[f" forward-word' ]]; then
    bindkey '\ef' emacs-forward-word
  fi

  _vorn_precmd
fi
:
)vorn";

// The last ZDOTDIR swap, for the user's .zlogin, which zsh reads after .zshrc in a login shell.
const std::string_view kZshLogin = R"vorn(# vorn-shell-integration (zsh login end)
# ZDOTDIR points here; the user's own file runs with the user's folder as ZDOTDIR.
_vorn_zdotdir=$ZDOTDIR
ZDOTDIR=${VORN_USER_ZDOTDIR:-$HOME}
if [[ -f "$ZDOTDIR/.zlogin" ]]; then
  source "$ZDOTDIR/.zlogin"
fi
ZDOTDIR=$_vorn_zdotdir
unset _vorn_zdotdir
:
)vorn";

// Fish runs this for every session, so it requires both VORN_TERMINAL and VORN_MARK_KEY and then
// sets __VORN_HOOKS_LOADED. fish_prompt is replaced, and the user's prompt is first copied to
// __vorn_user_prompt unless fish_prompt already calls that name, which keeps the wrapper from
// copying itself. __vorn_restore_status hands the last status back to the user's prompt after the
// printf calls. In blocks mode the user's prompt is not drawn, and the right prompt and greeting
// are emptied. The four backslashes after \e become two inside fish's quotes and one after printf,
// ending each mark with ESC \. Paths are escaped segment by segment, keeping the slashes.
const std::string_view kFishScript = R"vorn(# vorn-shell-integration (fish)
# Loaded from conf.d by every fish session; acts only in a shell Vorn started, once per shell.
if set -q VORN_TERMINAL; and set -q VORN_MARK_KEY; and not set -q __VORN_HOOKS_LOADED
    set -g __VORN_HOOKS_LOADED 1
    # The key every mark carries: kept unexported and out of the environment, so that neither output
    # nor a program started from here can write a mark that counts.
    set -g __vorn_mark_key $VORN_MARK_KEY
    set -e VORN_MARK_KEY

    # A greeting set later in config.fish still wins.
    function fish_greeting
    end

    set -g __VORN_HOST (uname -n 2>/dev/null; or echo localhost)
    test -n "$__VORN_HOST"; or set -g __VORN_HOST localhost

    function __vorn_urlencode_path
        set -l out
        for seg in (string split -- / $argv[1])
            set -a out (string escape --style=url -- $seg)
        end
        string join -- / $out
    end

    function __vorn_restore_status
        return $argv[1]
    end

    function __vorn_capture_user_prompt
        if functions -q fish_prompt; and not functions fish_prompt | string match -q '*__vorn_user_prompt*'
            functions -e __vorn_user_prompt
            functions -c fish_prompt __vorn_user_prompt
        end
    end

    function __vorn_install_prompt
        __vorn_capture_user_prompt
        if set -q VORN_BLOCKS
            function fish_right_prompt
            end
            function fish_greeting
            end
        end
        function fish_prompt
            set -l last $status
            printf '\e]133;%s;D;%d\e\\\\' $__vorn_mark_key $last
            printf '\e]7;%s;file://%s%s\e\\\\' $__vorn_mark_key $__VORN_HOST (__vorn_urlencode_path $PWD)
            printf '\e]133;%s;A\e\\\\' $__vorn_mark_key
            if set -q VORN_BLOCKS
                if set -q __vorn_block_seen
                    printf '\n\n'
                else
                    printf '\n'
                end
                printf '\e]133;%s;B\e\\\\' $__vorn_mark_key
                return
            end
            __vorn_restore_status $last
            if functions -q __vorn_user_prompt
                __vorn_user_prompt
            else
                printf '%s > ' (prompt_pwd)
            end
            printf '\e]133;%s;B\e\\\\' $__vorn_mark_key
        end
    end

    __vorn_install_prompt

    function __vorn_preexec --on-event fish_preexec
        set -g __vorn_block_seen 1
        set -l cmd (string join -- ' ' $argv | string replace -ra '[[:cntrl:]]' ' ')
        printf '\e]133;%s;C;%s\e\\\\' $__vorn_mark_key (string sub -l 256 -- "$cmd")
    end
end
)vorn";

// The key leaves the environment before the check, so it is gone even when hooks are skipped. The
// console and $OutputEncoding are set to UTF-8 without a byte order mark. The line reader is
// wrapped from prompt, on the first prompt where PSConsoleHostReadLine exists. A non-blank line
// writes the C mark with control characters turned to spaces and at most 256 characters; a reader
// that throws is put back and yields an empty line. prompt saves LASTEXITCODE, falling back to $?
// as 0 or 1, and restores it before returning. A drive path gains a leading slash, so C:\Users
// becomes /C%3A/Users.
const std::string_view kPowerShellProfile = R"vorn(# vorn-shell-integration (powershell)
# Run with -NoExit -File: wraps the prompt and the line reader to write the terminal marks.
if ($global:__VORN_HOOKS_LOADED) { return }
$global:__VORN_HOOKS_LOADED = $true
# The key every mark carries: kept in a shell variable and out of the environment, so that neither
# output nor a program started from here can write a mark that counts. Without one, no hooks.
$global:__vorn_mark_key = $env:VORN_MARK_KEY
Remove-Item Env:VORN_MARK_KEY -ErrorAction SilentlyContinue
if (-not $global:__vorn_mark_key) { return }

try {
    $utf8 = New-Object System.Text.UTF8Encoding $false
    [Console]::InputEncoding = $utf8
    [Console]::OutputEncoding = $utf8
    $global:OutputEncoding = $utf8
} catch {}

# A private terminal keeps no history file.
if ($env:VORN_PRIVATE) {
    try { Set-PSReadLineOption -HistorySaveStyle SaveNothing } catch {}
}

if (Test-Path Function:\prompt) {
    Copy-Item Function:\prompt Function:\global:__vorn_user_prompt -Force
}

function global:__vorn_urlencode([string]$text) {
    $sb = New-Object System.Text.StringBuilder
    foreach ($b in [System.Text.Encoding]::UTF8.GetBytes($text)) {
        $c = [char]$b
        if (($b -ge 0x30 -and $b -le 0x39) -or ($b -ge 0x41 -and $b -le 0x5A) -or ($b -ge 0x61 -and $b -le 0x7A) -or
            $c -eq '/' -or $c -eq '.' -or $c -eq '_' -or $c -eq '~' -or $c -eq '-') {
            [void]$sb.Append($c)
        } else {
            [void]$sb.Append('%').Append($b.ToString('X2'))
        }
    }
    $sb.ToString()
}

$global:__vorn_readline_installed = $false
function global:__vorn_install_readline {
    if ($global:__vorn_readline_installed) { return }
    if (-not (Test-Path Function:\PSConsoleHostReadLine)) { return }
    Copy-Item Function:\PSConsoleHostReadLine Function:\global:__vorn_user_readline -Force
    function global:PSConsoleHostReadLine {
        try {
            $line = __vorn_user_readline
        } catch {
            Copy-Item Function:\__vorn_user_readline Function:\global:PSConsoleHostReadLine -Force
            return ''
        }
        if ($line -is [string] -and $line.Trim().Length -gt 0) {
            $global:__vorn_block_seen = $true
            $text = ($line -replace '[\x00-\x1f\x7f]', ' ')
            if ($text.Length -gt 256) { $text = $text.Substring(0, 256) }
            [Console]::Write("$([char]27)]133;$($global:__vorn_mark_key);C;$text$([char]27)\")
        }
        $line
    }
    $global:__vorn_readline_installed = $true
}

function global:prompt {
    try { __vorn_install_readline } catch {}
    $lastExit = $global:LASTEXITCODE
    $status = if ($null -ne $lastExit) { $lastExit } elseif ($?) { 0 } else { 1 }
    $e = [char]27
    $st = "$e\"
    $k = $global:__vorn_mark_key
    $d = "$e]133;$k;D;$status$st"
    $a = "$e]133;$k;A$st"
    $b = "$e]133;$k;B$st"
    $cwd = ''
    $loc = $ExecutionContext.SessionState.Path.CurrentLocation
    if ($loc.Provider.Name -eq 'FileSystem') {
        $path = $loc.ProviderPath -replace '\\', '/'
        if ($path -match '^[A-Za-z]:') { $path = '/' + $path }
        $cwd = "$e]7;$k;file://$([Environment]::MachineName)$(__vorn_urlencode $path)$st"
    }
    if ($env:VORN_BLOCKS) {
        $global:LASTEXITCODE = $lastExit
        $rows = if ($global:__vorn_block_seen) { "`n`n" } else { "`n" }
        return "$d$a$cwd$rows$b"
    }
    $text = $null
    try {
        if (Test-Path Function:\__vorn_user_prompt) { $text = (__vorn_user_prompt) -join '' }
    } catch { $text = $null }
    if ([string]::IsNullOrEmpty($text)) { $text = "PS $($loc.Path)> " }
    $global:LASTEXITCODE = $lastExit
    "$d$a$cwd$text$b"
}
)vorn";

}  // namespace vorn::modules::pty
