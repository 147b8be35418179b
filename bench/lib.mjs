// Shared by the benchmarks written for Node (the counterpart of bench/lib.sh): the load average printed with the
// figures, the two sides timed in turns, and a loud failure when the two sides did not give the same answer.
import { cpus, loadavg } from "node:os";

// "load average 1.02 0.87 0.80 on 8 cores"
export function printLoad() {
  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(" ")} on ${cpus().length} cores`);
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Stops the benchmark (status 1) when two answers differ; answers are compared as JSON.
export function sameResults(what, ours, reference) {
  const a = JSON.stringify(ours);
  const b = JSON.stringify(reference);
  if (a === b) return;
  console.error(`FAILED: ${what}: the two sides gave different answers\n  ours:      ${a}\n  reference: ${b}`);
  process.exit(1);
}

// Runs the two sides in turns, `runs` times each, A first (A B A B ...); each side is an async function returning
// its measurements. Returns [measurements of A, measurements of B].
export async function interleave(runs, a, b) {
  const as = [];
  const bs = [];
  for (let i = 0; i < runs; i++) {
    as.push(await a(i));
    bs.push(await b(i));
  }
  return [as, bs];
}
