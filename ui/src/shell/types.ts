// The one interface through which views reach the program and the platform.
// Two implementations: the desktop window's bridge and browser mode.
import type { ArgsParam, CommandName, ResultOf } from './commands';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title?: string;
  defaultName?: string;
  filters?: FileFilter[];
}

export interface UpdateOffer {
  version: string;
  current_version: string;
  notes: string;
}

// The updater's download events: the total length once, then each chunk.
export type DownloadEvent =
  | { event: 'Started'; content_length: number | null }
  | { event: 'Progress'; chunk_length: number }
  | { event: 'Finished' };

/**
 * A run that a crash or a kill cut short, as the program put it right (at
 * its start, or before a later run): the "run-recovered" event's payload.
 * `files` counts files put back under their original names ("rename"),
 * temporary files removed ("image_process") or moves made ("file_move");
 * `recorded` the files the undo record `record_id` holds, the files an
 * image run had already written or the moves, so that they can be undone.
 */
/** What a run that was cut short was: one of the three runs, or an undo. */
export type RecoveredOperation = 'rename' | 'image_process' | 'file_move' | 'undo';

export interface RecoveredRun {
  operation: RecoveredOperation;
  files: number;
  recorded: number;
  failures: string[];
  record_id: string | null;
}

export type Unlisten = () => void;

export interface Shell {
  readonly mode: 'desktop' | 'browser';
  /** Runs a command of the program or the shell (see commands.ts); rejects with its error text. */
  invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<ResultOf<K>>;
  /** Subscribes to an event of the program; returns the function that stops it. */
  listen<T = unknown>(event: string, callback: (payload: T) => void): Unlisten;
  /** Files or a folder; null when cancelled. */
  open(options: OpenOptions): Promise<string[] | null>;
  /** Where to save; null when cancelled. */
  save(options: SaveOptions): Promise<string | null>;
  readText(path: string): Promise<string>;
  writeText(path: string, contents: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  version(): Promise<string>;
  checkUpdate(): Promise<UpdateOffer | null>;
  downloadUpdate(onEvent: (event: DownloadEvent) => void): Promise<void>;
  installUpdate(): Promise<void>;
  relaunch(): Promise<void>;
  /** The runs recovered before the page listened for "run-recovered"; each is handed out once. */
  recoveryNotices(): Promise<RecoveredRun[]>;
  /** Paths of files dropped on the window (desktop only; a browser gives no paths). */
  onFileDrop(callback: (paths: string[]) => void): Unlisten;
  /** Whether files are being dragged over the window. */
  onDragHover(callback: (inside: boolean) => void): Unlisten;
}

/**
 * What the desktop window and browser mode put on window.parvex: the wire,
 * which knows no command; the shell gives its answers their types.
 */
export interface Bridge {
  mode: 'desktop' | 'browser';
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    parvex?: Bridge;
  }
}
