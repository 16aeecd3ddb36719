// The language-server client: sessions per server and project root, the protocol client, and the
// editor features built on it.
export { installLsp } from "./install";
export { BUILTIN_PRESETS } from "./presets";
