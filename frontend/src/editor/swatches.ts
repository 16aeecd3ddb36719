// Colour swatches before the colour literals of a theme file; a hex colour's swatch carries a picker
// whose choice replaces the literal and keeps its alpha.
import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";

import { visibleDecorations } from "./decorations";

// "#rgb" and "#rgba" widened to the picker's "#rrggbb".
export function pickerValue(hex: string): string {
  const d = hex.slice(1);
  if (d.length === 3 || d.length === 4) return "#" + [...d.slice(0, 3)].map((c) => c + c).join("").toLowerCase();
  return "#" + d.slice(0, 6).toLowerCase();
}

// The literal that replaces `hex` for a picked "#rrggbb": 8 digits keep their last two, 4 digits
// their alpha digit written twice.
export function pickedLiteral(hex: string, picked: string): string {
  const d = hex.slice(1);
  if (d.length === 8) return picked + d.slice(6);
  if (d.length === 4) return picked + d[3]! + d[3]!;
  return picked;
}

class Swatch extends WidgetType {
  constructor(
    readonly colour: string,
    readonly from: number,
  ) {
    super();
  }
  eq(other: Swatch) {
    return other.colour === this.colour && other.from === this.from;
  }
  toDOM(view: EditorView) {
    const el = document.createElement("span");
    el.className = "cm-swatch";
    el.style.backgroundColor = this.colour;
    if (this.colour.startsWith("#")) {
      const input = document.createElement("input");
      input.type = "color";
      input.value = pickerValue(this.colour);
      input.setAttribute("aria-label", `Pick colour ${this.colour}`);
      input.addEventListener("change", () => {
        const to = this.from + this.colour.length;
        if (view.state.doc.sliceString(this.from, to) !== this.colour) return;
        view.dispatch({ changes: { from: this.from, to, insert: pickedLiteral(this.colour, input.value) } });
      });
      el.appendChild(input);
    }
    return el;
  }
  ignoreEvent() {
    return true;
  }
}

export const COLOUR_LITERAL = /#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3,4})\b|\b(?:rgba?|hsla?)\([^()]*\)/g;

function build(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.doc.sliceString(from, to);
    for (const m of text.matchAll(COLOUR_LITERAL)) {
      const at = from + (m.index as number);
      b.add(at, at, Decoration.widget({ widget: new Swatch(m[0], at), side: -1 }));
    }
  }
  return b.finish();
}

export function colourSwatches(): Extension {
  return [
    visibleDecorations(build),
    EditorView.baseTheme({
      ".cm-swatch": {
        position: "relative",
        display: "inline-block",
        width: "0.8em",
        height: "0.8em",
        marginRight: "3px",
        border: "1px solid #8888",
        borderRadius: "2px",
        verticalAlign: "middle",
        overflow: "hidden",
      },
      ".cm-swatch input": { position: "absolute", inset: 0, width: "100%", height: "100%", opacity: 0, cursor: "pointer", border: 0, padding: 0 },
    }),
  ];
}
