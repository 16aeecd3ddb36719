// Text shown on an approval card with its control characters written out as named marks (<ESC>,
// <CR>), so what a prompt holds besides its words can be seen before it is typed anywhere.
const C0 = "NUL SOH STX ETX EOT ENQ ACK BEL BS HT LF VT FF CR SO SI DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN EM SUB ESC FS GS RS US".split(" ");

export function visibleControls(text: string): string {
  return text.replace(/[\x00-\x08\x0b-\x1f\x7f-\x9f]/g, (c) => {
    const n = c.charCodeAt(0);
    if (n < 0x20) return `<${C0[n]}>`;
    if (n === 0x7f) return "<DEL>";
    return `<U+${n.toString(16).toUpperCase().padStart(4, "0")}>`;
  });
}

const TEXT_OF: Record<string, string> = { spawn_coding_agent: "prompt", send_to_agent: "instruction" };

// The body of a tool's approval card: the text an agent would be given, else the call's input.
export function approvalBody(tool: string, input: unknown): string {
  const field = TEXT_OF[tool];
  const text = field ? (input as Record<string, unknown> | null)?.[field] : undefined;
  return typeof text === "string" ? visibleControls(text) : JSON.stringify(input, null, 2);
}
