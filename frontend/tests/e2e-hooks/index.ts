// The end-to-end tests' entry: builds for the tests (VITE_VORN_TEST_HOOKS=1, see vite.config.ts) load
// it after the main window's own, and the tests and benchmarks call these hooks in the page as
// window.__VORN_TEST__. Other builds carry none of it.
import { isInert } from "../../src/frame/bridge";
import { assistantHook } from "./assistant";
import { editorHook } from "./editor";
import { terminalHook } from "./terminal";

if (!isInert()) Object.assign(window, { __VORN_TEST__: { terminal: terminalHook, editor: editorHook, assistant: assistantHook } });
