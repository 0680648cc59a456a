// The order of the batch. The list's order is the order sent to the program,
// so a Number rule numbers the files as the user sees them.

/** By what the batch is ordered; "added" keeps the order in which files came. */
export type OrderKey = 'added' | 'name' | 'modified' | 'size' | 'taken';

export interface FileOrder {
  key: OrderKey;
  descending: boolean;
}

export const orderKeys: OrderKey[] = ['added', 'name', 'modified', 'size', 'taken'];

/** What `stat_files` tells about one path; null where the file could not be read. */
export interface FileStat {
  path: string;
  size: number | null;
  modified: number | null;
  /**
   * When the photo was taken, "YYYY-MM-DDTHH:MM:SS" as the camera recorded
   * it; null without one, absent from programs that did not read it.
   */
  taken?: string | null;
}

/** Whether ordering by `key` needs the files' sizes and dates. */
export function needsStats(key: OrderKey): boolean {
  return key === 'modified' || key === 'size' || key === 'taken';
}

// Natural order as file managers show it: letter case is ignored and runs of
// digits compare by value, so "IMG_2" < "img_3" < "IMG_10".
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Compares two names in natural order; equal names fall back to a plain comparison. */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

interface Named {
  path: string;
  name: string;
}

/**
 * `files` (in the order they were added) in `order`. The sort is stable, so
 * equal keys keep the order of adding; a file whose size or date is unknown
 * goes last in either direction.
 */
export function orderFiles<T extends Named>(
  files: readonly T[],
  order: FileOrder,
  stats: ReadonlyMap<string, FileStat>,
): T[] {
  const sorted = [...files];
  if (order.key === 'added') {
    if (order.descending) sorted.reverse();
    return sorted;
  }
  const sign = order.descending ? -1 : 1;
  if (order.key === 'name') {
    return sorted.sort((a, b) => sign * (naturalCompare(a.name, b.name) || naturalCompare(a.path, b.path)));
  }
  const field = order.key;
  const value = (f: T): number | string | null => stats.get(f.path)?.[field] ?? null;
  return sorted.sort((a, b) => {
    const x = value(a);
    const y = value(b);
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    return sign * compareValues(x, y);
  });
}

/**
 * Sizes and times by value; dates taken as texts, which in their fixed
 * "YYYY-MM-DDTHH:MM:SS" form sort as the dates do.
 */
function compareValues(x: number | string, y: number | string): number {
  if (typeof x === 'number' && typeof y === 'number') return x - y;
  const [a, b] = [String(x), String(y)];
  return a < b ? -1 : a > b ? 1 : 0;
}
