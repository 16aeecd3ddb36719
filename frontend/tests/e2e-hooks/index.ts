// The end-to-end tests' entry: builds for the tests (VITE_VORN_TEST_HOOKS=1, see vite.config.ts) load
// it after the main window's own, and the tests and benchmarks call these hooks in the page as
// window.__VORN_TEST__. Other builds carry none of it. The hooks are there once the window's later
// features are installed: the editor's and the assistant's load with those.
import { isInert } from "../../src/frame/bridge";
import { startSettled } from "../../src/frame/startup";
import { terminalHook } from "./terminal";

if (!isInert())
  void startSettled()
    .then(() => Promise.all([import("./assistant"), import("./editor"), import("../../src/app/features")]))
    .then(([{ assistantHook }, { editorHook }]) => Object.assign(window, { __VORN_TEST__: { terminal: terminalHook, editor: editorHook, assistant: assistantHook } }));
