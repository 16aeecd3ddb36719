// The Editor page: font size, editing, saving and formatting, and the language servers.
import { useEffect, useState } from "react";
import { create } from "zustand";

import { lspDetect } from "../frame/calls";
import { BUILTIN_PRESETS } from "../lsp";
import { usePrefs } from "../prefs/state";
import { useEscape } from "../ui/dialog";
import { EDITOR_FONT_SIZES, setLspActivation, type LspCustomServer } from "../prefs/store";
import { FormattingRows } from "./formatting";
import { NumberBox, PageHeader, Row, Section, Select, Switch, save, writePref } from "./controls";

// ---- language servers

// A command's detection: its full path, null when it is not on PATH, absent while being looked up.
const useDetected = create<{ paths: Record<string, string | null> }>(() => ({ paths: {} }));
const detecting = new Set<string>();

export function detect(command: string, again = false): void {
  if (detecting.has(command) || (!again && command in useDetected.getState().paths)) return;
  detecting.add(command);
  useDetected.setState((s) => {
    const paths = { ...s.paths };
    delete paths[command];
    return { paths };
  });
  lspDetect(command)
    .then(
      (p) => (typeof p === "string" && p !== "" ? p : null),
      () => null,
    )
    .then((path) => {
      detecting.delete(command);
      useDetected.setState((s) => ({ paths: { ...s.paths, [command]: path } }));
    });
}

export interface ServerForm {
  name: string;
  command: string;
  args: string;
  extensions: string;
  languageId: string;
  rootMarkers: string;
}

const splitList = (text: string) =>
  text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");

export const formComplete = (f: ServerForm) => f.name.trim() !== "" && f.command.trim() !== "" && serverExtensions(f.extensions).length > 0;

export const serverExtensions = (text: string) =>
  splitList(text)
    .map((e) => e.replace(/^\./, "").toLowerCase())
    .filter((e) => e !== "");

// The stored record of a custom server from the dialog's fields.
export function customServerRecord(f: ServerForm): LspCustomServer {
  const command = f.command.trim();
  const extensions = serverExtensions(f.extensions);
  const languageId = f.languageId.trim() || (extensions[0] as string);
  return {
    id: `custom-${command}`,
    name: f.name.trim(),
    command,
    args: f.args.split(/\s+/).filter((a) => a !== ""),
    languages: Object.fromEntries(extensions.map((e) => [e, languageId])),
    rootMarkers: splitList(f.rootMarkers),
  };
}

async function addServer(list: LspCustomServer[], record: LspCustomServer): Promise<void> {
  await writePref("lspCustomServers", [...list.filter((s) => s.id !== record.id), record]);
  await setLspActivation(record.id, "enabled");
}

async function removeServer(list: LspCustomServer[], id: string): Promise<void> {
  await setLspActivation(id, null);
  await writePref("lspCustomServers", list.filter((s) => s.id !== id));
}

const logged = (p: Promise<unknown>) => void p.catch((e) => console.error("[vorn] language server setting not saved:", e));

function ServerRow({ server, custom, list }: { server: LspCustomServer; custom: boolean; list: LspCustomServer[] }) {
  const activation = usePrefs((p) => p.lspActivation[server.id]);
  const path = useDetected((s) => s.paths[server.command]);
  useEffect(() => detect(server.command), [server.command]);
  const status = path === undefined ? "checking..." : path === null ? "not found on PATH" : path;
  const exts = Object.keys(server.languages).join(", ");
  return (
    <Row title={server.name} description={`${server.command} (${exts}) - ${status}`}>
      <button type="button" className="st-textbtn" onClick={() => detect(server.command, true)}>
        Detect again
      </button>
      {custom ? (
        <button type="button" className="st-textbtn" onClick={() => logged(removeServer(list, server.id))}>
          Remove server
        </button>
      ) : null}
      <Switch label={server.name} checked={activation === "enabled"} onChange={(on) => logged(setLspActivation(server.id, on ? "enabled" : "dismissed"))} />
    </Row>
  );
}

const FIELDS: [keyof ServerForm, string, string][] = [
  ["name", "Name", "Zig"],
  ["command", "Command", "zls"],
  ["args", "Arguments", "--stdio"],
  ["extensions", "File extensions", "zig, zon"],
  ["languageId", "LSP language id", "zig"],
  ["rootMarkers", "Root markers", "build.zig"],
];

const EMPTY_FORM: ServerForm = { name: "", command: "", args: "", extensions: "", languageId: "", rootMarkers: "" };

function ServerDialog({ list, onClose }: { list: LspCustomServer[]; onClose(): void }) {
  const [form, setForm] = useState(EMPTY_FORM);
  useEscape(onClose);
  const add = () => {
    if (!formComplete(form)) return;
    logged(addServer(list, customServerRecord(form)));
    onClose();
  };
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wb-dialog st-dialog" role="dialog" aria-modal="true" aria-labelledby="st-server-title">
        <h2 id="st-server-title">Custom language server</h2>
        {FIELDS.map(([key, label, placeholder]) => (
          <label key={key} className="st-field">
            <span>{label}</span>
            <input
              className="st-input st-mono"
              value={form[key]}
              placeholder={placeholder}
              spellCheck={false}
              autoFocus={key === "name"}
              onChange={(e) => setForm({ ...form, [key]: e.target.value })}
              onKeyDown={(e) => e.key === "Enter" && add()}
            />
          </label>
        ))}
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="wb-btn wb-btn-primary" disabled={!formComplete(form)} onClick={add}>
            Add server
          </button>
        </div>
      </div>
    </div>
  );
}

function LanguageServers() {
  const custom = usePrefs((p) => p.lspCustomServers);
  const list = Array.isArray(custom) ? custom : [];
  const [adding, setAdding] = useState(false);
  return (
    <Section
      title="Language servers"
      action={
        <button type="button" className="st-textbtn" onClick={() => setAdding(true)}>
          Add custom server
        </button>
      }
    >
      {BUILTIN_PRESETS.map((s) => (
        <ServerRow key={s.id} server={s} custom={false} list={list} />
      ))}
      {list.map((s) => (
        <ServerRow key={s.id} server={s} custom list={list} />
      ))}
      {adding ? <ServerDialog list={list} onClose={() => setAdding(false)} /> : null}
    </Section>
  );
}

// ---- the page

export function EditorPage() {
  const p = usePrefs();
  return (
    <div className="st-page">
      <PageHeader title="Editor" description="Editing behavior, saving, and language servers." />
      <Section title="Editing">
        <Row title="Font size" description="Size of editor text.">
          <Select
            label="Editor font size"
            value={String(p.editorFontSize)}
            choices={[...new Set([...EDITOR_FONT_SIZES, p.editorFontSize])].sort((a, b) => a - b).map((n) => ({ value: String(n), label: `${n} px` }))}
            onChange={(v) => save("editorFontSize", Number(v))}
          />
        </Row>
        <Row title="Vim mode" description="Vim key bindings in editor tabs.">
          <Switch label="Vim mode" checked={p.vimMode} onChange={(v) => save("vimMode", v)} />
        </Row>
        <Row title="Word wrap" description="Wrap long lines at the edge of the editor.">
          <Switch label="Word wrap" checked={p.editorWordWrap} onChange={(v) => save("editorWordWrap", v)} />
        </Row>
      </Section>
      <Section title="Saving and formatting">
        <Row title="Auto save" description="Save files shortly after you stop typing.">
          <Switch label="Auto save" checked={p.editorAutoSave} onChange={(v) => save("editorAutoSave", v)} />
        </Row>
        {p.editorAutoSave ? (
          <Row title="Auto save delay" description="Quiet time before a file is saved.">
            <NumberBox label="Auto save delay" value={p.editorAutoSaveDelay} min={100} max={60000} step={100} onCommit={(v) => writePref("editorAutoSaveDelay", v)} />
            <span className="st-unit">ms</span>
          </Row>
        ) : null}
        <Row title="Format on save" description="Format a file each time it is saved.">
          <Switch label="Format on save" checked={p.editorFormatOnSave} onChange={(v) => save("editorFormatOnSave", v)} />
        </Row>
        {p.editorFormatOnSave ? <FormattingRows /> : null}
      </Section>
      <LanguageServers />
    </div>
  );
}
