// The batch: the files added, the order they are shown and sent in, and
// where they are after a run or an undo moved them.
import { markRaw } from 'vue';
import type { FileRef } from '../shell/commands';
import type { Shell } from '../shell/types';
import { needsStats, orderFiles, type FileOrder, type FileStat } from './file-order';
import { gone, type NewPlace } from './follow-run';
import { displayName } from './format';
import type { BatchFile, MainState } from './main-state';
import type { Thumbnails } from './thumbnails';

/** The files as the rename and file commands take them: path and shown name. */
export function fileRefs(files: readonly BatchFile[]): FileRef[] {
  return files.map((f) => [f.path, f.name]);
}

/** The files by path, as the image commands take them. */
export function filePaths(files: readonly BatchFile[]): string[] {
  return files.map((f) => f.path);
}

/** The batch of `state.files`; the pictures of files that move are forgotten in `thumbnails`. */
export function createBatch(sh: Shell, state: MainState, thumbnails: Thumbnails) {
  // The files in the order they were added; state.files is this list put in
  // state.order. Sizes and dates are read once per path, when an order needs them.
  let added: BatchFile[] = [];
  const stats = new Map<string, FileStat>();
  let arranging = 0;

  function showFiles(list: BatchFile[]): void {
    state.files = markRaw(list);
  }

  /**
   * Puts the batch in its order at once, with what is known; when the order
   * needs sizes or dates that are not known yet (or, with `fresh`, any at
   * all), asks for them and orders again. Only the latest arrangement lands.
   */
  async function arrange(fresh = false): Promise<void> {
    const ticket = ++arranging;
    showFiles(orderFiles(added, state.order, stats));
    if (!needsStats(state.order.key)) return;
    const wanted = added.filter((f) => fresh || !stats.has(f.path)).map((f) => f.path);
    if (wanted.length === 0) return;
    try {
      const answer = await sh.invoke('stat_files', { paths: [...new Set(wanted)] });
      for (const stat of answer) stats.set(stat.path, stat);
    } catch (e) {
      console.error('Reading file details failed:', e);
      return;
    }
    if (ticket !== arranging) return;
    const ordered = orderFiles(added, state.order, stats);
    // Unchanged, the list is left alone so that its preview is not redone.
    if (ordered.some((f, i) => f !== state.files[i])) showFiles(ordered);
  }

  /** Orders the batch anew; sizes and dates are read afresh, since files change. */
  function setOrder(order: Partial<FileOrder>): Promise<void> {
    Object.assign(state.order, order);
    return arrange(true);
  }

  /** Adds files at the end of the batch, by path. */
  function appendPaths(paths: string[]): void {
    if (paths.length === 0) return;
    added = [...added, ...paths.map((path) => markRaw({ path, name: displayName(path) }))];
    void arrange();
  }

  /** The files the program finds at `path`: a file itself, a folder's files; none when it cannot read it. */
  async function scan(path: string): Promise<string[]> {
    try {
      return await sh.invoke('scan_folder', { folder: path });
    } catch (e) {
      console.error('Scan folder failed:', e);
      return [];
    }
  }

  /** "添加文件": the files chosen in the open dialog. */
  async function addFiles(): Promise<void> {
    const paths = await sh.open({ multiple: true });
    if (paths) appendPaths(paths);
  }

  /** "添加文件夹": the files of the folder chosen. */
  async function addFolder(): Promise<void> {
    const chosen = await sh.open({ directory: true });
    if (!chosen || chosen.length === 0) return;
    appendPaths(await scan(chosen[0]));
  }

  /**
   * Files and folders dropped on the window, as "添加文件" and "添加文件夹"
   * would add them: the program answers a file with itself and a folder
   * with its files. A path it cannot read is left out.
   */
  async function addDropped(paths: string[]): Promise<void> {
    const scans = await Promise.all(paths.map(scan));
    appendPaths(scans.flat());
  }

  /** Takes the file shown at `index` out of the batch. */
  function removeFile(index: number): void {
    const file = state.files[index];
    if (!file) return;
    added = added.filter((f) => f !== file);
    showFiles(state.files.filter((_, i) => i !== index));
  }

  /** Empties the batch; an ordering still in flight does not land. */
  function clearFiles(): void {
    added = [];
    arranging += 1;
    showFiles([]);
  }

  /**
   * Moves the files of `sent` (the batch as a run was given it) to their new
   * places; a file no longer in the batch is left out. The details and
   * pictures read for the old and the new paths, and for `stale`, are dropped.
   */
  function relocate(sent: readonly BatchFile[], places: readonly NewPlace[], stale: Iterable<string> = []): void {
    const moves = new Map<BatchFile, string | typeof gone>();
    const changed = new Set<string>(stale);
    sent.forEach((file, i) => {
      const place = places[i];
      if (place === null || place === undefined) return;
      moves.set(file, place);
      changed.add(file.path);
      if (place !== gone) changed.add(place);
    });
    for (const path of changed) stats.delete(path);
    thumbnails.forget(changed);
    // Unmoved files keep the list as it is, unless its order needs the details just dropped.
    if (moves.size === 0 && (changed.size === 0 || !needsStats(state.order.key))) return;
    added = added.flatMap((file) => {
      const place = moves.get(file);
      if (place === undefined) return [file];
      if (place === gone) return [];
      return [markRaw({ path: place, name: displayName(place) })];
    });
    void arrange();
  }

  return { appendPaths, setOrder, addFiles, addFolder, addDropped, removeFile, clearFiles, relocate };
}

export type Batch = ReturnType<typeof createBatch>;
