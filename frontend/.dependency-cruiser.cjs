// The front end's import rules, checked by `npm run lint` (part of the build).
// Layers, lowest first: frame/ and lib/ (the bridge, the call table, pure helpers), prefs/, ui/
// (shared widgets), workbench/ (layout, models, registries); every other folder is a feature, and
// app/ holds the page entries that wire features into the workbench.
const SHARED = "(?:frame|lib|prefs|ui|workbench|styles)";
const NOT_FEATURE = "(?:app|frame|lib|prefs|ui|workbench|styles)";

module.exports = {
  forbidden: [
    {
      name: "feature-through-index",
      comment: "A feature reaches another feature only through that feature's index.ts.",
      severity: "error",
      from: { path: `^src/(?!${NOT_FEATURE}/)([^/]+)/` },
      to: {
        path: `^src/(?!${NOT_FEATURE}/)[^/]+/`,
        pathNot: ["^src/$1/", "^src/[^/]+/index\\.tsx?$"],
      },
    },
    {
      name: "shared-below-features",
      comment: "The workbench, ui/, prefs/, frame/ and lib/ never import a feature or a page entry: features register themselves.",
      severity: "error",
      from: { path: `^src/${SHARED}/` },
      to: { path: "^src/", pathNot: `^src/${SHARED}/` },
    },
    {
      name: "ui-below-workbench",
      comment: "Shared widgets know nothing of the workbench.",
      severity: "error",
      from: { path: "^src/(?:frame|lib|prefs|ui)/" },
      to: { path: "^src/workbench/" },
    },
    {
      name: "prefs-below-ui",
      severity: "error",
      from: { path: "^src/(?:frame|lib|prefs)/" },
      to: { path: "^src/ui/" },
    },
    {
      name: "frame-at-the-bottom",
      severity: "error",
      from: { path: "^src/(?:frame|lib)/" },
      to: { path: "^src/prefs/" },
    },
    {
      name: "entries-are-leaves",
      comment: "Nothing imports a page entry.",
      severity: "error",
      from: { path: "^src/", pathNot: "^src/app/" },
      to: { path: "^src/app/" },
    },
    {
      name: "no-circular",
      severity: "error",
      from: { path: "^src/" },
      to: { circular: true },
    },
  ],
  options: {
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    doNotFollow: { path: "node_modules" },
    exclude: { path: "node_modules" },
  },
};
