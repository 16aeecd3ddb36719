// A persona's icon, drawn with the shared glyphs.
import { Glyph, type GlyphName } from "../../ui/glyphs";
import type { AgentIconName } from "./store";

const GLYPHS: Record<AgentIconName, GlyphName> = {
  coder: "terminal",
  architect: "layers",
  reviewer: "diff",
  security: "shield",
  designer: "edit",
  spark: "sparkle",
};

export function PersonaIcon({ icon, size = 16 }: { icon: AgentIconName; size?: number }) {
  return (
    <span className="ai-persona-icon" data-icon={icon}>
      <Glyph name={GLYPHS[icon] ?? "sparkle"} size={size} />
    </span>
  );
}
