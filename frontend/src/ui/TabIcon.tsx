// The icon at the head of a tab (strip, switcher, spaces overview): a glyph, a file-type image or
// a coding agent's state.
import { Glyph, type GlyphName } from "./glyphs";

export type AgentState = "attention" | "finished" | "working";

export type TabIconSpec = { glyph: GlyphName } | { image: string } | { agent: AgentState };

export function TabIcon({ spec }: { spec: TabIconSpec }) {
  if ("image" in spec) return <img className="wb-tabicon" src={spec.image} alt="" width={14} height={14} />;
  if ("agent" in spec) return <span className={`wb-agent wb-agent-${spec.agent}`} title={spec.agent} />;
  return <Glyph name={spec.glyph} size={14} className="wb-tabicon" />;
}
