// The panel of a language feature (the rename input, a list of locations): a tooltip at the caret
// that takes the keys until it closes. Features that open one include the field.
import { StateEffect, StateField } from "@codemirror/state";
import { showTooltip, type EditorView, type Tooltip } from "@codemirror/view";

export type PanelMaker = (close: () => void) => { dom: HTMLElement; focus(): void };
const setPanel = StateEffect.define<{ pos: number; make: PanelMaker } | null>();

export const panelField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setPanel)) {
        if (!e.value) return null;
        const { pos, make } = e.value;
        return {
          pos,
          above: false,
          create: (view) => {
            const close = () => {
              view.dispatch({ effects: setPanel.of(null) });
              view.focus();
            };
            const p = make(close);
            return { dom: p.dom, mount: () => p.focus() };
          },
        };
      }
    return value && tr.docChanged ? null : value;
  },
  provide: (f) => showTooltip.from(f),
});

export function openPanel(view: EditorView, make: PanelMaker): void {
  view.dispatch({ effects: setPanel.of({ pos: view.state.selection.main.head, make }) });
}
