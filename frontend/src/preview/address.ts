// The preview's address bar: what typed text becomes, and which addresses a frame may show.
export type Address = { url: string } | { error: string };

export const EMPTY_ADDRESS = "Enter a URL or pick a port preset.";
export const NOT_WEB = "Only http:// and https:// addresses can be previewed.";

const LOCAL = /^(?:localhost|\d{1,3}(?:\.\d{1,3}){3})(?=[:/]|$)/i;
const DOMAIN = /^[A-Za-z0-9._-]+\.[A-Za-z]{2,}(?=[:/?#]|$)/;

// Typed text as an address: web addresses as they are, local hosts over http, domain-shaped names
// over https, anything else unchanged.
export function normalizeAddress(text: string): Address {
  const t = text.trim();
  if (!t) return { error: EMPTY_ADDRESS };
  if (/^https?:\/\//i.test(t)) return { url: t };
  if (LOCAL.test(t)) return { url: `http://${t}` };
  if (DOMAIN.test(t)) return { url: `https://${t}` };
  return { url: t };
}

// Only an absolute http(s) address goes into the frame: anything else would resolve against the
// program's own origin and load its page there.
export function frameable(url: string): boolean {
  if (!/^https?:\/\//i.test(url)) return false;
  try {
    const u = new URL(url);
    return (u.protocol === "http:" || u.protocol === "https:") && u.host !== "";
  } catch {
    return false;
  }
}

export function isLoopback(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === "localhost" || host === "127.0.0.1" || host === "0.0.0.0" || host === "[::1]" || host.endsWith(".localhost");
}

export interface PortPreset {
  label: string;
  port: number;
  hint: string;
}

export const PORT_PRESETS: readonly PortPreset[] = [
  { label: "Vite", port: 5173, hint: "vite, sveltekit" },
  { label: "Vite (alt)", port: 5174, hint: "second vite instance" },
  { label: "Next.js", port: 3000, hint: "next, express, rails" },
  { label: "Next.js (alt)", port: 3001, hint: "second next instance" },
  { label: "Vite preview", port: 4173, hint: "vite preview" },
  { label: "Angular", port: 4200, hint: "angular cli" },
  { label: "Astro", port: 4321, hint: "astro" },
  { label: "Live Server", port: 5500, hint: "vscode live server" },
  { label: "Storybook", port: 6006, hint: "storybook" },
  { label: "Webpack", port: 8080, hint: "webpack, vue cli" },
  { label: "Metro", port: 8081, hint: "react native metro" },
  { label: "Django / FastAPI", port: 8000, hint: "django, fastapi" },
  { label: "Jupyter", port: 8888, hint: "jupyter notebook" },
  { label: "Flask", port: 5000, hint: "flask" },
  { label: "Gradio", port: 7860, hint: "gradio" },
  { label: "Ollama", port: 11434, hint: "ollama api" },
];
