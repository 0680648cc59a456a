// Small pictures of image files for the result rows. They are asked for only
// by rows on screen, at most a few at a time, and kept in the page so that
// scrolling back does not ask again. A run that rewrites files forgets them.
import { shallowReactive } from 'vue';
import type { Shell } from '../shell/types';
import { errorText } from './format';

/** What `get_thumbnail` answers: the image's own size and a small JPEG. */
export interface ThumbnailRecord {
  width: number;
  height: number;
  data_url: string;
}

export type Thumbnail =
  | { state: 'loading' }
  | ({ state: 'ready' } & ThumbnailRecord)
  | { state: 'failed'; error: string };

export interface ThumbnailOptions {
  /** The longer side of the JPEG asked for, in pixels. */
  maxSide?: number;
  /** How many requests may be in flight at once. */
  concurrency?: number;
  /** How many finished pictures are kept before the oldest are dropped. */
  limit?: number;
}

export function createThumbnails(sh: Shell, options: ThumbnailOptions = {}) {
  const maxSide = options.maxSide ?? 96;
  const concurrency = options.concurrency ?? 2;
  const limit = options.limit ?? 400;

  // Read by the rows while they render, so each path is tracked on its own.
  const cache = shallowReactive(new Map<string, Thumbnail>());
  // How many rows on screen show each path.
  const shown = new Map<string, number>();
  // Paths to ask for, newest last; taken from the end so the rows the user
  // just scrolled to come first.
  const queue: string[] = [];
  // Each path's generation: a forgotten path's answer in flight is dropped.
  const generation = new Map<string, number>();
  let active = 0;

  function get(path: string): Thumbnail | undefined {
    return cache.get(path);
  }

  function ask(path: string): void {
    if (cache.has(path) || queue.includes(path)) return;
    queue.push(path);
    pump();
  }

  /** A row showing `path` came on screen. */
  function want(path: string): void {
    shown.set(path, (shown.get(path) ?? 0) + 1);
    ask(path);
  }

  /** A row showing `path` left the screen; unasked, its picture is no longer wanted. */
  function release(path: string): void {
    const rows = (shown.get(path) ?? 0) - 1;
    if (rows > 0) {
      shown.set(path, rows);
      return;
    }
    shown.delete(path);
    const at = queue.indexOf(path);
    if (at >= 0) queue.splice(at, 1);
  }

  /**
   * Drops what is known of `paths`: their files have changed. A path still
   * on screen is asked for again.
   */
  function forget(paths: Iterable<string>): void {
    for (const path of paths) {
      generation.set(path, (generation.get(path) ?? 0) + 1);
      cache.delete(path);
      if (shown.has(path)) ask(path);
    }
  }

  function pump(): void {
    while (active < concurrency && queue.length > 0) {
      load(queue.pop()!);
    }
  }

  async function load(path: string): Promise<void> {
    const asked = generation.get(path) ?? 0;
    active += 1;
    cache.set(path, { state: 'loading' });
    let result: Thumbnail;
    try {
      const record = await sh.invoke('get_thumbnail', { path, max_side: maxSide });
      result = { state: 'ready', ...record };
    } catch (e) {
      result = { state: 'failed', error: errorText(e) };
    }
    active -= 1;
    if ((generation.get(path) ?? 0) === asked) {
      cache.set(path, result);
      trim();
    }
    pump();
  }

  // Drops the oldest finished pictures beyond the limit; a Map keeps the
  // order in which keys were set.
  function trim(): void {
    for (const [path, thumb] of cache) {
      if (cache.size <= limit) break;
      if (thumb.state !== 'loading') cache.delete(path);
    }
  }

  return { get, want, release, forget, maxSide };
}

export type Thumbnails = ReturnType<typeof createThumbnails>;
