// Where the files of a batch are after a run or an undo, worked out from what
// the program answered: the batch then lists each file where it now is.
// Each function answers, per file of the batch as it was sent, its new path
// (null: it stays where it was; for an undo, `gone` when the undo removed it).
import type { FileOpResult, UndoDetails } from './records';

/** A file the undo deleted (an output of the run undone). */
export const gone = Symbol('gone');

export type NewPlace = string | null | typeof gone;

/**
 * After a rename. `execute_rename` answers the moves it made as
 * [old path, new path] pairs, one per file in batch order: those are the names
 * the run really wrote (it works them out itself and refuses a batch whose
 * names clash), so the batch follows them rather than an older preview. A
 * pair that does not name the file sent at its place is not trusted.
 */
export function afterRename(sent: readonly { path: string }[], answer: unknown): NewPlace[] {
  const moves = Array.isArray(answer) ? answer : [];
  return sent.map((file, i) => {
    const move: unknown = moves[i];
    if (!Array.isArray(move) || move[0] !== file.path || typeof move[1] !== 'string') return null;
    return move[1] === file.path ? null : move[1];
  });
}

/**
 * After a file-operation run. The results come one block per operation, in
 * chain order, each block in batch order, and every operation is given the
 * paths as sent: so result k is about file k mod n, and a file that an
 * operation moved has that result's new_path. Should the answer not have
 * that shape, a moved path is matched by its text instead.
 */
export function afterFileOps(sent: readonly { path: string }[], results: readonly FileOpResult[]): NewPlace[] {
  const places: NewPlace[] = sent.map(() => null);
  const n = sent.length;
  const blocks = n > 0 && results.length % n === 0;
  results.forEach((result, k) => {
    if (!result.new_path || result.error) return;
    if (blocks) {
      if (sent[k % n].path === result.path) places[k % n] = result.new_path;
      return;
    }
    sent.forEach((file, i) => {
      if (file.path === result.path && places[i] === null) places[i] = result.new_path;
    });
  });
  return places;
}

/**
 * After an undo, from the record's steps read before it: a file moved back
 * goes to where it came from, a file the undo deleted leaves the batch.
 * `exists` (path → whether it is there now) is given after an undo that
 * failed in part: a step is then followed only where the disk shows it done.
 */
export function afterUndo(
  sent: readonly { path: string }[],
  details: UndoDetails,
  exists?: (path: string) => boolean | undefined,
): NewPlace[] {
  const back = new Map<string, string>();
  const removed = new Set<string>();
  for (const step of details.steps) {
    if (step.action === 'move_back' && step.to) {
      if (!exists || (exists(step.to) === true && exists(step.path) === false)) back.set(step.path, step.to);
    } else if (step.action === 'remove') {
      if (!exists || exists(step.path) === false) removed.add(step.path);
    }
  }
  return sent.map((file) => back.get(file.path) ?? (removed.has(file.path) ? gone : null));
}

/** The paths an undo touches: their cached details and pictures are stale. */
export function undoPaths(details: UndoDetails): string[] {
  return details.steps.flatMap((s) => (s.to ? [s.path, s.to] : [s.path]));
}
