// The lane graph of a history list: each commit's lane, colour and the edges drawn above and below
// its node. The state after the last commit is kept so that the next page continues the graph.
export type LaneState = (string | null)[];

export interface Edge {
  from: number;
  to: number;
  kind: "straight" | "merge" | "branch";
}

export interface LaneRow {
  lane: number;
  colour: string;
  lanes: number;
  top: Edge[];
  bottom: Edge[];
}

export const LANE_COLOURS = ["#60a5fa", "#c084fc", "#34d399", "#fbbf24", "#f472b6", "#22d3ee", "#fb923c", "#a3e635"];
export const laneColour = (lane: number) => LANE_COLOURS[lane % LANE_COLOURS.length] as string;

function freeSlot(state: LaneState): number {
  const i = state.indexOf(null);
  return i < 0 ? state.length : i;
}

// One commit against the lane state (changed in place); answers its row.
function place(state: LaneState, sha: string, parents: readonly string[]): LaneRow {
  const widthBefore = state.length;
  const expecting: number[] = [];
  state.forEach((s, i) => s === sha && expecting.push(i));
  const lane = expecting[0] ?? freeSlot(state);
  const top: Edge[] = [];
  state.forEach((s, i) => {
    if (s === null) return;
    top.push(s === sha && i !== lane ? { from: i, to: lane, kind: "merge" } : { from: i, to: i, kind: "straight" });
  });
  for (const i of expecting) state[i] = null;
  while (state.length <= lane) state.push(null);
  state[lane] = null;
  const opened = new Set<number>();
  const bottom: Edge[] = [];
  parents.forEach((p, k) => {
    if (k === 0) {
      state[lane] = p;
      return;
    }
    let at = state.indexOf(p);
    if (at < 0) {
      at = freeSlot(state);
      if (at === state.length) state.push(null);
      state[at] = p;
      opened.add(at);
    }
    if (at !== lane) bottom.push({ from: lane, to: at, kind: "branch" });
  });
  state.forEach((s, i) => {
    if (s !== null && !opened.has(i)) bottom.push({ from: i, to: i, kind: "straight" });
  });
  while (state.length > 0 && state[state.length - 1] === null) state.pop();
  return { lane, colour: laneColour(lane), lanes: Math.max(widthBefore, state.length, lane + 1), top, bottom };
}

// Rows for the commits in order, from the given state (empty for the first page); answers the
// rows and the state after the last commit.
export function assignLanes(
  commits: readonly { sha: string; parents: readonly string[] }[],
  from: LaneState = [],
): { rows: LaneRow[]; state: LaneState } {
  const state = from.slice();
  const rows = commits.map((c) => place(state, c.sha, c.parents));
  return { rows, state };
}

// Drawing measures of the graph column.
export const LANE_STEP = 14;
export const laneX = (lane: number) => 8 + LANE_STEP * lane;
export const graphWidth = (maxLanes: number) => 16 + LANE_STEP * (Math.min(Math.max(maxLanes, 1), 6) - 1) + 6;
