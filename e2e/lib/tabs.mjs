// The main window's tabs as a person finds them: by the label in the tab strip, and the lines an
// editor in one shows.

// The selector of a tab's view.
export const tabView = (id) => `[data-tab-id="${id}"]`;

// The id of the strip's tab with this label, or null.
export function tabIdOf(s, label) {
  return s.execute(
    `const el = [...document.querySelectorAll("[data-strip-tab]")].find((t) => t.querySelector(".wb-tab-label")?.textContent === arguments[0]);
     return el ? Number(el.dataset.stripTab) : null;`,
    [label],
  );
}

// Chooses the tab in the strip with a real click and waits until its view shows; answers its id.
export async function chooseTab(s, label) {
  const id = await s.waitFor(() => tabIdOf(s, label));
  await s.execute(`document.querySelector('[data-strip-tab="${id}"]').scrollIntoView({ inline: "nearest" }); return true;`);
  await s.click(`[data-strip-tab="${id}"]`);
  await s.waitFor(() => s.execute(`const v = document.querySelector(arguments[0]); return !!v && !v.hidden;`, [tabView(id)]));
  return id;
}

// The lines the editor in a tab shows, joined by line feeds.
export function editorText(s, id) {
  return s.execute(`return [...document.querySelectorAll(arguments[0] + " .cm-line")].map((l) => l.textContent).join("\\n");`, [tabView(id)]);
}
