// The switch between a markdown file rendered and as text; "Rendered" waits while the text is unsaved.
export function ViewToggle({ mode, dirty, onChoose }: { mode: "raw" | "rendered"; dirty: boolean; onChoose(v: "raw" | "rendered"): void }) {
  const blocked = mode === "raw" && dirty;
  return (
    <div className="ed-viewtoggle" role="group">
      <button
        type="button"
        className={`ed-toggle${mode === "rendered" ? " ed-toggle-on" : ""}`}
        disabled={blocked}
        title={blocked ? "Save to preview" : undefined}
        onClick={() => mode !== "rendered" && onChoose("rendered")}
      >
        Rendered
      </button>
      <button type="button" className={`ed-toggle${mode === "raw" ? " ed-toggle-on" : ""}`} onClick={() => mode !== "raw" && onChoose("raw")}>
        Raw
      </button>
    </div>
  );
}
