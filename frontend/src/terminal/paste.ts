// Framing of untrusted text that goes to a shell as one paste. Clipboard text can be set by any
// program's output (OSC 52), so an embedded end-of-paste mark or other escape sequence would let the
// rest of the text run as keystrokes. Every place that frames a paste goes through here.

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";

// ESC-introduced sequences: CSI (parameters, intermediates, final byte), OSC/DCS/SOS/PM/APC strings up
// to their terminator, and two-byte escapes; then any C1 control left (an 8-bit CSI among them).
const ESCAPES =
  /\x1b(?:\[[0-?]*[ -/]*[@-~]?|[\]PX^_][^\x07\x1b\x9c]*(?:\x07|\x1b\\|\x9c)?|[ -/]*[0-~]?)|[\x80-\x9f]/g;

// The text without escape sequences and C1 controls.
export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, "");
}

// Pasted text as a terminal sends it: line ends as CR, and, when the program asked for bracketed
// paste, framed by the paste marks. Escape sequences are removed in both cases.
export function framePaste(text: string, bracketed: boolean): string {
  const clean = stripEscapes(text).replace(/\r?\n/g, "\r");
  return bracketed ? PASTE_START + clean + PASTE_END : clean;
}

// A command line submitted on the user's behalf: a line holding a line feed goes as one bracketed
// paste followed by CR, anything else as typed followed by CR.
export function commandLineInput(line: string): string {
  if (line.includes("\n")) return PASTE_START + stripEscapes(line) + PASTE_END + "\r";
  return line + "\r";
}
