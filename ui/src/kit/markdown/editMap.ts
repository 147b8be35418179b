// micromark's list of edits to its events (`micromark-util-edit-map`, which micromark imports by that name: the
// build resolves the name to this file); micromark is react-markdown's parser, the tests' reference. The same edits
// with the same result, applied from the first edit on: the package's own version copies every event of the
// document on each call, and the parser calls it each time it
// closes a list item, a list or a quote, so an answer of many lists cost time in the square of its length (a 400 KB
// answer a minute, 2 MB past its time limit).
import type { Event } from "micromark-util-types";

export type Change = [number, number, Event[]];

function addImplementation(map: EditMap, at: number, remove: number, add: Event[], before: boolean): void {
  if (remove === 0 && add.length === 0) return;
  const existing = map.index.get(at);
  if (existing) {
    existing[1] += remove;
    if (before) {
      for (const event of existing[2]) add.push(event);
      existing[2] = add;
    } else for (const event of add) existing[2].push(event);
    return;
  }
  const change: Change = [at, remove, add];
  map.map.push(change);
  map.index.set(at, change);
}

export class EditMap {
  index = new Map<number, Change>();
  map: Change[] = [];

  add(index: number, remove: number, add: Event[]): undefined {
    addImplementation(this, index, remove, add, false);
  }

  addBefore(index: number, remove: number, add: Event[]): undefined {
    addImplementation(this, index, remove, add, true);
  }

  consume(events: Event[]): undefined {
    this.map.sort((a, b) => a[0] - b[0]);
    if (this.map.length === 0) return;
    const first = Math.min(this.map[0][0], events.length);
    const rest: Event[] = [];
    // Where the events after the last edit resume (as the package does, even where a removal reaches past the next).
    let at = first;
    for (const [index, remove, add] of this.map) {
      for (let i = at; i < Math.min(index, events.length); i++) rest.push(events[i]);
      for (const event of add) rest.push(event);
      at = index + remove;
    }
    for (let i = at; i < events.length; i++) rest.push(events[i]);
    events.length = first;
    for (const event of rest) events.push(event);
    this.map.length = 0;
    this.index.clear();
  }
}
