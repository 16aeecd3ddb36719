// The view of an editor tab: the file's editor once it has loaded, or what stands in its place
// (loading, a failure, a media preview, a binary or too-large file).
import { useEffect, useRef, useState, type ComponentType } from "react";
import { useStore } from "zustand";

import { media } from "../frame/shell";
import { prefs, usePrefs } from "../prefs/state";
import { registerEditorHandle } from "../workbench/editors";
import { isMarkdownName, setMarkdownView, updateTab, type EditorTab } from "../workbench/tabs";
import { requestCloseTab } from "../workbench/actions";
import { setTabs, wb } from "../workbench/store";
import { setSearchTarget, type TabViewProps } from "../workbench/views";
import { mediaKind } from "./media";
import { addSession } from "./registry";
import { EditorSession, FORCE_LIMIT } from "./session";
import { sizeLabel } from "./text";
import { editorThemeId, useEditorPalette } from "./theme";
import { ViewToggle } from "./ViewToggle";
import "./editor.css";

const tabOf = (id: number) => wb().tabs.tabs.find((t): t is EditorTab => t.id === id && t.kind === "editor");

function newSession(tabId: number, initialPath: string): EditorSession {
  return new EditorSession({
    tabId,
    path: () => tabOf(tabId)?.path ?? initialPath,
    override: () => tabOf(tabId)?.overrideLanguage ?? null,
    setDirty: (dirty) => setTabs((s) => (tabOf(tabId)?.dirty === dirty ? s : updateTab(s, tabId, { dirty }))),
    setRealPath: (realPath) => setTabs((s) => (tabOf(tabId)?.realPath === realPath ? s : updateTab(s, tabId, { realPath }))),
    close: () => void requestCloseTab(tabId),
    prefs: () => prefs(),
    palette: () => editorThemeId(prefs().editorTheme),
  });
}

function EditorTabView({ tab, visible }: TabViewProps<EditorTab>) {
  const [session] = useState(() => newSession(tab.id, tab.path));
  const doc = useStore(session.store, (s) => s.doc);
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const offs = [
      addSession(tab.id, session),
      registerEditorHandle(tab.id, {
        setQuery: (t) => session.setQuery(t),
        findNext: () => session.findNext(),
        findPrevious: () => session.findPrevious(),
        clearQuery: () => session.clearQuery(),
        openSearch: () => session.openSearch(),
        focus: () => session.focus(),
        getSelection: () => session.getSelection(),
        getPath: () => session.path,
        reload: () => session.reload(),
        gotoLine: (n) => session.gotoLine(n),
        undo: () => session.undo(),
        redo: () => session.redo(),
        triggerAiComplete: () => aiComplete(session),
        triggerCodeComplete: () => session.triggerCodeComplete(),
      }),
    ];
    setSearchTarget(tab.id, {
      find: (text, o) => (o.incremental ? session.setQuery(text) : o.backwards ? session.findPrevious() : session.findNext()),
      clear: () => session.clearQuery(),
    });
    void session.load();
    return () => {
      offs.forEach((off) => off());
      setSearchTarget(tab.id, null);
      session.destroy();
    };
  }, [session, tab.id]);

  // The editor's element goes into this tab's area once there is one.
  useEffect(() => {
    const view = session.view;
    if (doc.kind !== "ready" || !view || !host.current) return;
    if (view.dom.parentElement !== host.current) host.current.appendChild(view.dom);
  }, [doc, session]);
  useEffect(() => {
    if (visible && session.view) session.view.requestMeasure();
  }, [visible, session]);

  // Preferences reach the open editor at once.
  const vim = usePrefs((p) => p.vimMode);
  const wrap = usePrefs((p) => p.editorWordWrap);
  const palette = useEditorPalette();
  const ready = doc.kind === "ready";
  useEffect(() => void (ready && session.setVim(vim)), [vim, ready, session]);
  useEffect(() => void (ready && session.setWrap(wrap)), [wrap, ready, session]);
  useEffect(() => void (ready && session.setPalette(palette)), [palette, ready, session]);
  useEffect(() => void (ready && session.applyLanguage()), [tab.overrideLanguage, ready, session]);

  return (
    <div className="ed-tab">
      {isMarkdownName(tab.path) ? (
        <ViewToggle mode="raw" dirty={tab.dirty} onChoose={(v) => setTabs((s) => setMarkdownView(s, tab.id, v))} />
      ) : null}
      {doc.kind === "loading" ? <div className="ed-center">Loading…</div> : null}
      {doc.kind === "error" ? <div className="ed-center ed-error">{doc.message}</div> : null}
      {doc.kind === "binary" || doc.kind === "toolarge" ? (
        <Unshown path={tab.path} kind={doc.kind} size={doc.size} onOpenAnyway={() => void session.load(true)} />
      ) : null}
      <div ref={host} className="ed-host" hidden={doc.kind !== "ready"} />
    </div>
  );
}

// Inline AI completion is a later feature's; it installs its trigger here.
let aiComplete: (s: EditorSession) => void = () => {};
export function setAiCompleteTrigger(fn: ((s: EditorSession) => void) | null): void {
  aiComplete = fn ?? (() => {});
}

function Unshown({ path, kind, size, onOpenAnyway }: { path: string; kind: "binary" | "toolarge"; size: number; onOpenAnyway(): void }) {
  const m = mediaKind(path);
  if (m) return <MediaPreview path={path} kind={m} />;
  const openable = kind === "toolarge" && size <= FORCE_LIMIT;
  return (
    <div className="ed-center ed-unshown">
      <div className="ed-unshown-title">{kind === "binary" ? "Binary file" : "File too large"}</div>
      <div className="ed-unshown-detail">
        {sizeLabel(size)} · {openable ? "syntax features disabled" : "preview not supported"}
      </div>
      {openable ? (
        <button type="button" className="wb-btn" onClick={onOpenAnyway}>
          Open anyway
        </button>
      ) : null}
    </div>
  );
}

// A media file, served by the back end only while this preview holds its grant.
function MediaPreview({ path, kind }: { path: string; kind: ReturnType<typeof mediaKind> & string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let granted: string | null = null;
    let gone = false;
    media.grant(path).then(
      (u) => {
        if (gone) void media.revoke(u).catch(() => {});
        else setUrl((granted = u));
      },
      (e) => !gone && setError(String(e)),
    );
    return () => {
      gone = true;
      if (granted) void media.revoke(granted).catch(() => {});
    };
  }, [path]);
  if (error) return <div className="ed-center ed-error">{error}</div>;
  if (!url) return <div className="ed-center">Loading…</div>;
  const name = path.split("/").pop() ?? path;
  return (
    <div className={`ed-media ed-media-${kind}`}>
      {kind === "image" ? <img src={url} alt={name} /> : null}
      {kind === "video" ? <video src={url} controls /> : null}
      {kind === "audio" ? <audio src={url} controls /> : null}
      {kind === "pdf" ? <iframe src={url} title={name} /> : null}
    </div>
  );
}

export const EditorTabViewComponent = EditorTabView as ComponentType<TabViewProps>;
