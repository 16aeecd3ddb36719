// Workloads timed from inside a terminal's shell: a run script starts the clock, runs the workload,
// then asks the terminal a question (cursor position, device attributes) that a terminal answers
// only once it has parsed everything before it, and writes both times to a result file.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The run script in `dir`: `script out argv...`; `query` is the question as printf writes it, `last`
// the answer's final character. fresh() names a new result file, result(out) waits for it and
// answers the workload's time in ms.
export function timedRuns(dir, query, last) {
  const script = join(dir, "run.sh");
  writeFileSync(
    script,
    `#!/bin/bash
out=$1; shift
t0=$EPOCHREALTIME
"$@"
stty raw -echo
printf '${query}'
IFS= read -rsd ${last} _
stty sane
t1=$EPOCHREALTIME
echo "$t0 $t1" > "$out.tmp" && mv "$out.tmp" "$out"
`,
    { mode: 0o755 },
  );
  let seq = 0;
  return {
    script,
    fresh: () => join(dir, `t${++seq}`),
    async result(out, timeoutMs = 600000) {
      const end = Date.now() + timeoutMs;
      while (!existsSync(out)) {
        if (Date.now() > end) throw new Error(`no result in ${out}`);
        await sleep(20);
      }
      const [t0, t1] = readFileSync(out, "utf8").trim().split(" ").map(Number);
      return (t1 - t0) * 1000;
    },
  };
}
