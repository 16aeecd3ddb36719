import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, test } from "vitest";

import { colourSwatches, pickedLiteral, pickerValue } from "../../src/editor/swatches";

describe("colour swatches", () => {
  test("every colour literal of the text gets a swatch; hex ones carry a picker", () => {
    const doc = '{"a": "#abc", "b": "#11223344", "c": "rgba(1, 2, 3, 0.5)", "d": "hsl(10 20% 30%)", "e": "#12", "f": "#abcdefg"}';
    const view = new EditorView({ state: EditorState.create({ doc, extensions: colourSwatches() }), parent: document.body });
    const swatches = [...view.dom.querySelectorAll<HTMLElement>(".cm-swatch")];
    expect(swatches).toHaveLength(4);
    expect(swatches.map((s) => !!s.querySelector("input[type=color]"))).toEqual([true, true, false, false]);
    expect(swatches[0]!.querySelector("input")!.value).toBe("#aabbcc");
    const picker = swatches[1]!.querySelector("input")!;
    picker.value = "#ff0000";
    picker.dispatchEvent(new Event("change"));
    expect(view.state.doc.toString()).toContain('"b": "#ff000044"');
    view.destroy();
  });

  test.each([
    ["#abc", "#aabbcc", "#102030", "#102030"],
    ["#abcd", "#aabbcc", "#102030", "#102030dd"],
    ["#A1B2C3", "#a1b2c3", "#102030", "#102030"],
    ["#a1b2c3d4", "#a1b2c3", "#102030", "#102030d4"],
  ])("%s opens the picker at %s and a pick of %s writes %s", (hex, shown, picked, written) => {
    expect(pickerValue(hex)).toBe(shown);
    expect(pickedLiteral(hex, picked)).toBe(written);
  });
});
