// The known language servers, the custom ones from the preferences, and the choice for a file.
import type { LspActivation, LspCustomServer } from "../prefs/store";

// A custom server's fields (languages: language key to protocol language id) and the built-ins' extras.
export interface Preset extends LspCustomServer {
  initializationOptions?: unknown;
  env?: Record<string, string>;
  maxMemoryMb?: number;
  install?: { command: string; docs: string };
}

const npm = (pkg: string) => `npm install -g ${pkg}`;
const JSON_EXTRACTED = npm("vscode-langservers-extracted");

export const BUILTIN_PRESETS: Preset[] = [
  {
    id: "typescript",
    name: "TypeScript",
    command: "typescript-language-server",
    args: ["--stdio"],
    languages: { ts: "typescript", tsx: "typescriptreact", js: "javascript", jsx: "javascriptreact" },
    rootMarkers: ["tsconfig.json", "jsconfig.json", "package.json"],
    initializationOptions: { maxTsServerMemory: 3072 },
    install: { command: npm("typescript-language-server typescript"), docs: "https://github.com/typescript-language-server/typescript-language-server" },
  },
  {
    id: "rust-analyzer",
    name: "Rust",
    command: "rust-analyzer",
    args: [],
    languages: { rs: "rust" },
    rootMarkers: ["Cargo.toml"],
    initializationOptions: {
      cachePriming: { enable: false },
      lru: { capacity: 32 },
      checkOnSave: false,
      procMacro: { enable: false },
      cargo: { buildScripts: { enable: false } },
      diagnostics: { disabled: ["unresolved-proc-macro", "unresolved-macro-call"] },
    },
    env: { CARGO_BUILD_JOBS: "2" },
    maxMemoryMb: 3072,
    install: { command: "rustup component add rust-analyzer", docs: "https://rust-analyzer.github.io/" },
  },
  {
    id: "pyright",
    name: "Python",
    command: "pyright-langserver",
    args: ["--stdio"],
    languages: { py: "python" },
    rootMarkers: ["pyproject.toml", "setup.py", "requirements.txt", "Pipfile"],
    install: { command: npm("pyright"), docs: "https://github.com/microsoft/pyright" },
  },
  {
    id: "ruff",
    name: "Ruff",
    command: "ruff",
    args: ["server"],
    languages: { py: "python" },
    rootMarkers: ["pyproject.toml", "ruff.toml", ".ruff.toml", "setup.py", "requirements.txt"],
    install: { command: "pip install ruff", docs: "https://docs.astral.sh/ruff/" },
  },
  {
    id: "gopls",
    name: "Go",
    command: "gopls",
    args: [],
    languages: { go: "go" },
    rootMarkers: ["go.mod", "go.work"],
    install: { command: "go install golang.org/x/tools/gopls@latest", docs: "https://pkg.go.dev/golang.org/x/tools/gopls" },
  },
  {
    id: "clangd",
    name: "C/C++",
    command: "clangd",
    args: [],
    languages: { c: "c", h: "c", cpp: "cpp", hpp: "cpp", cc: "cpp" },
    rootMarkers: ["compile_commands.json", "CMakeLists.txt", "Makefile", ".clangd"],
    install: { command: "sudo apt install clangd", docs: "https://clangd.llvm.org/installation" },
  },
  {
    id: "zls",
    name: "Zig",
    command: "zls",
    args: [],
    languages: { zig: "zig" },
    rootMarkers: ["build.zig"],
    // No Debian package: the documentation shows the release downloads.
    install: { command: "", docs: "https://github.com/zigtools/zls" },
  },
  {
    id: "lua-ls",
    name: "Lua",
    command: "lua-language-server",
    args: [],
    languages: { lua: "lua" },
    rootMarkers: [".luarc.json", ".luarc.jsonc"],
    install: { command: "", docs: "https://luals.github.io/" },
  },
  {
    id: "ruby-lsp",
    name: "Ruby",
    command: "ruby-lsp",
    args: [],
    languages: { rb: "ruby" },
    rootMarkers: ["Gemfile"],
    install: { command: "gem install ruby-lsp", docs: "https://shopify.github.io/ruby-lsp/" },
  },
  {
    id: "intelephense",
    name: "PHP",
    command: "intelephense",
    args: ["--stdio"],
    languages: { php: "php" },
    rootMarkers: ["composer.json"],
    install: { command: npm("intelephense"), docs: "https://intelephense.com/" },
  },
  {
    id: "yaml-ls",
    name: "YAML",
    command: "yaml-language-server",
    args: ["--stdio"],
    languages: { yaml: "yaml", yml: "yaml" },
    rootMarkers: [".git"],
    install: { command: npm("yaml-language-server"), docs: "https://github.com/redhat-developer/yaml-language-server" },
  },
  {
    id: "bash-ls",
    name: "Shell",
    command: "bash-language-server",
    args: ["start"],
    languages: { sh: "shellscript", bash: "shellscript", zsh: "shellscript" },
    rootMarkers: [".git"],
    install: { command: npm("bash-language-server"), docs: "https://github.com/bash-lsp/bash-language-server" },
  },
  {
    id: "json-ls",
    name: "JSON",
    command: "vscode-json-language-server",
    args: ["--stdio"],
    languages: { json: "json" },
    rootMarkers: [".git"],
    install: { command: JSON_EXTRACTED, docs: "https://github.com/hrsh7th/vscode-langservers-extracted" },
  },
  {
    id: "css-ls",
    name: "CSS",
    command: "vscode-css-language-server",
    args: ["--stdio"],
    languages: { css: "css", scss: "scss", less: "less" },
    rootMarkers: ["package.json", ".git"],
    install: { command: JSON_EXTRACTED, docs: "https://github.com/hrsh7th/vscode-langservers-extracted" },
  },
  {
    id: "html-ls",
    name: "HTML",
    command: "vscode-html-language-server",
    args: ["--stdio"],
    languages: { html: "html" },
    rootMarkers: ["package.json", ".git"],
    install: { command: JSON_EXTRACTED, docs: "https://github.com/hrsh7th/vscode-langservers-extracted" },
  },
  {
    id: "svelte-ls",
    name: "Svelte",
    command: "svelteserver",
    args: ["--stdio"],
    languages: { svelte: "svelte" },
    rootMarkers: ["svelte.config.js", "package.json"],
    install: { command: npm("svelte-language-server"), docs: "https://github.com/sveltejs/language-tools" },
  },
  {
    id: "vue-ls",
    name: "Vue",
    command: "vue-language-server",
    args: ["--stdio"],
    languages: { vue: "vue" },
    rootMarkers: ["vite.config.ts", "vite.config.js", "package.json"],
    install: { command: npm("@vue/language-server"), docs: "https://github.com/vuejs/language-tools" },
  },
  {
    id: "sourcekit",
    name: "Swift",
    command: "sourcekit-lsp",
    args: [],
    languages: { swift: "swift" },
    rootMarkers: ["Package.swift"],
    install: { command: "", docs: "https://www.swift.org/install/linux/" },
  },
];

export function allPresets(custom: LspCustomServer[]): Preset[] {
  const extra = custom.map((c) => ({
    id: c.id,
    name: c.name,
    command: c.command,
    args: c.args ?? [],
    languages: c.languages ?? {},
    rootMarkers: c.rootMarkers ?? [],
  }));
  return [...BUILTIN_PRESETS, ...extra];
}

// The first enabled preset of the key, else the first not dismissed, else the first.
export function choosePreset(presets: Preset[], key: string, activation: Record<string, LspActivation>): Preset | null {
  const listing = presets.filter((p) => Object.hasOwn(p.languages, key));
  return listing.find((p) => activation[p.id] === "enabled") ?? listing.find((p) => activation[p.id] !== "dismissed") ?? listing[0] ?? null;
}

export const languageIdOf = (p: Preset, key: string) => p.languages[key] || key;
