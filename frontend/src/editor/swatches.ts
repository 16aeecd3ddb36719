// Colour swatches before the hex colours of a theme file.
import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";

import { visibleDecorations } from "./decorations";

class Swatch extends WidgetType {
  constructor(readonly colour: string) {
    super();
  }
  eq(other: Swatch) {
    return other.colour === this.colour;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "cm-swatch";
    el.style.backgroundColor = this.colour;
    return el;
  }
}

const HEX = /#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3,4})\b/g;

function build(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.doc.sliceString(from, to);
    for (const m of text.matchAll(HEX)) {
      const at = from + (m.index as number);
      b.add(at, at, Decoration.widget({ widget: new Swatch(m[0]), side: -1 }));
    }
  }
  return b.finish();
}

export function colourSwatches(): Extension {
  return [
    visibleDecorations(build),
    EditorView.baseTheme({
      ".cm-swatch": {
        display: "inline-block",
        width: "0.8em",
        height: "0.8em",
        marginRight: "3px",
        border: "1px solid #8888",
        borderRadius: "2px",
        verticalAlign: "middle",
      },
    }),
  ];
}
