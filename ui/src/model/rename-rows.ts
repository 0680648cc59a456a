// How the rename preview reads: which part of a new name changed, what a row
// will do, and the counts over all rows.
import type { RenamePreviewItem } from './records';

/** A new name cut in three: the part kept at the start, the changed middle, the part kept at the end. */
export interface NameDiff {
  head: string;
  changed: string;
  tail: string;
}

/**
 * The changed part of `after` against `before`, by the longest common start
 * and then the longest common end of what is left. Characters are compared
 * whole (a surrogate pair is never split).
 */
export function nameDiff(before: string, after: string): NameDiff {
  const a = Array.from(before);
  const b = Array.from(after);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (
    end < a.length - start &&
    end < b.length - start &&
    a[a.length - 1 - end] === b[b.length - 1 - end]
  ) {
    end++;
  }
  return {
    head: b.slice(0, start).join(''),
    changed: b.slice(start, b.length - end).join(''),
    tail: b.slice(b.length - end).join(''),
  };
}

/** What a row will do: be renamed, stay as it is, or stop the run (a clash or an error). */
export type RowFate = 'rename' | 'same' | 'problem';

export function rowFate(item: RenamePreviewItem): RowFate {
  if (item.conflict || item.error) return 'problem';
  return item.new_name === item.original_name ? 'same' : 'rename';
}

export interface RenameCounts {
  rename: number;
  same: number;
  /** Rows with a clash or an error: exactly the rows marked. */
  problems: number;
}

export function renameCounts(items: readonly RenamePreviewItem[]): RenameCounts {
  const counts: RenameCounts = { rename: 0, same: 0, problems: 0 };
  for (const item of items) {
    const fate = rowFate(item);
    if (fate === 'rename') counts.rename++;
    else if (fate === 'same') counts.same++;
    else counts.problems++;
  }
  return counts;
}
