// The AI-written commit message: the staged diff and file list to the chat's selected model, the
// answer cleaned to one line and checked, one repair ask when it is not a valid subject line.
import { generateText } from "ai";
import { create } from "zustand";

import { buildChatModel, chatModelState, type ChatModelState } from "../assistant";
import { gitDiff } from "../frame/calls";
import type { ChangedFile } from "./model";
import { errorText, setMessage, useScm } from "./state";

const DIFF_LIMIT = 60000;
const TYPES = "feat, fix, docs, style, refactor, perf, test, build, ci, chore, revert";
const VALID = /^(feat|fix|docs|style|refactor|perf|test|build|ci|chore|revert)(\([^()]+\))?: \S.*$/;

export const SYSTEM_PROMPT =
  "You write concise Conventional Commit subject lines in English. Return exactly one complete line, with no markdown, no quotes, no body, and no explanation.";

export const isValidSubject = (line: string) => VALID.test(line);

export function fileLines(files: readonly ChangedFile[]): string[] {
  return files
    .filter((f) => f.staged)
    .map((f) => {
      const code = (f.indexStatus === " " ? f.worktreeStatus : f.indexStatus) || "M";
      return code === "R" && f.originalPath ? `- R ${f.originalPath} -> ${f.path}` : `- ${code} ${f.path}`;
    });
}

export function messagePrompt(files: readonly ChangedFile[], diff: string, truncated: boolean): string {
  return [
    "Generate one complete commit message for the staged changes only.",
    "Format: type(scope): subject",
    `Allowed types: ${TYPES}.`,
    "Examples:",
    "- feat(source-control): generate commit messages",
    "- fix(git): handle staged diff errors",
    "- chore: update project metadata",
    "Use a short lowercase subject in imperative mood. Omit the scope if it would be vague.",
    "Do not stop after the type or an opening parenthesis; the line must include a subject after ': '.",
    truncated ? "The diff below was truncated; infer from the visible staged changes only." : "The full staged diff is included below.",
    "",
    "Staged files:",
    ...fileLines(files),
    "",
    "Staged diff:",
    diff.trim() === "" ? "(No textual diff available.)" : diff,
  ].join("\n");
}

export function repairPrompt(files: readonly ChangedFile[], line: string): string {
  return [
    "Repair this invalid Conventional Commit subject line.",
    `Invalid line: ${line === "" ? "(empty)" : line}`,
    "Return exactly one complete valid line in this format: type(scope): subject",
    `Allowed types: ${TYPES}.`,
    "If the scope is unclear, omit it and use: type: subject",
    "",
    "Staged files:",
    ...fileLines(files),
  ].join("\n");
}

// Trimmed; one fenced block unwrapped; the first non-empty line; quotes and backticks stripped at both ends.
export function cleanAnswer(text: string): string {
  let t = text.trim();
  const fence = /^```[^\n]*\n([\s\S]*?)\n?```$/.exec(t);
  if (fence) t = (fence[1] ?? "").trim();
  const first = t.split("\n").map((l) => l.trim()).find((l) => l !== "") ?? "";
  return first.replace(/^["'`]+/, "").replace(/["'`]+$/, "").trim();
}

export const INVALID_TEXT = "AI returned an invalid commit message. Try again or switch models.";

// The last refusal or failure, kept apart from the panel's own notice line.
export const useGenerate = create<{ error: string | null }>(() => ({ error: null }));

export function generateHint(m: ChatModelState = chatModelState()): string | null {
  const st = useScm.getState().status;
  if (!st || !st.changedFiles.some((f) => f.staged)) return "Stage changes to generate a commit message";
  if (!m.usable) return "Connect an AI provider to generate commit messages";
  if (m.agentBusy) return "Wait for the current AI action to finish";
  return null;
}

export async function generateMessage(): Promise<boolean> {
  const scm = useScm.getState();
  if (scm.panelBusy || scm.busyAction) return false;
  const hint = generateHint();
  useGenerate.setState({ error: hint });
  if (hint) return false;
  const st = scm.status as NonNullable<typeof scm.status>;
  useScm.setState({ panelBusy: "generate-message" });
  try {
    const d = await gitDiff(st.repoRoot, null, true);
    const truncated = d.truncated || d.diffText.length > DIFF_LIMIT;
    const diff = d.diffText.slice(0, DIFF_LIMIT);
    const model = await buildChatModel();
    const temp = chatModelState().acceptsTemperature;
    const ask = async (prompt: string, temperature: number) =>
      cleanAnswer((await generateText({ model, system: SYSTEM_PROMPT, prompt, maxOutputTokens: 1024, ...(temp ? { temperature } : {}) })).text);
    let line = await ask(messagePrompt(st.changedFiles, diff, truncated), 0.2);
    if (!isValidSubject(line)) line = await ask(repairPrompt(st.changedFiles, line), 0);
    if (!isValidSubject(line)) {
      useGenerate.setState({ error: INVALID_TEXT });
      return false;
    }
    setMessage(line);
    return true;
  } catch (e) {
    useGenerate.setState({ error: errorText(e) || "Unknown source control error" });
    return false;
  } finally {
    useScm.setState({ panelBusy: null });
  }
}
