// What the program's commands answer with.

export interface RenamePreviewItem {
  original_name: string;
  new_name: string;
  path: string;
  conflict: boolean;
  error: string | null;
  /** What the file lacked for a rule ("no_date_taken", "no_metadata"); the row is renamed all the same. */
  notes?: string[];
}

export interface RenamePreview {
  items: RenamePreviewItem[];
  conflicts: number;
  errors: string[];
}

export interface ImageResult {
  original_path: string;
  new_path: string | null;
  error: string | null;
  original_size: number;
  new_size: number | null;
  /** The output's format ("jpeg", "png", ...); absent from programs before the dry run. */
  format?: string | null;
  /** The output's pixel size. */
  width?: number | null;
  height?: number | null;
  /** Whether the output carries the input's metadata; null for a failure. */
  metadata?: MetadataStatus | null;
}

/** "kept": the input's metadata is written into the output; "removed": StripExif took it out; "none": there was none. */
export type MetadataStatus = 'kept' | 'removed' | 'none';

export interface FileOpResult {
  path: string;
  new_path: string | null;
  error: string | null;
  checksum: string | null;
  /** As in the dry run: a sort by date taken that fell back to the modified date. */
  notes?: string[];
}

/** One attribute or date a file operation would change, as `preview_file_ops` tells it. */
export interface FileOpChange {
  field: 'read_only' | 'hidden' | 'modified' | 'created' | string;
  before: boolean | string | null;
  after: boolean | string | null;
}

/** What one operation of the file chain would do to one file; nothing is done. */
export interface FileOpPreviewItem {
  path: string;
  operation: 'classify_move' | 'checksum' | 'modify_attributes' | string;
  /** classify_move: where the run would put the file. */
  new_path: string | null;
  /** checksum: the algorithm the run would compute. */
  checksum: string | null;
  /** modify_attributes: only what would change. */
  changes: FileOpChange[];
  error: string | null;
  /** "no_date_taken": a sort by date taken used the modified date. */
  notes?: string[];
}

/** Who made an undo record: this page, a folder watcher, or `parvex apply`. */
export type UndoSource = 'page' | 'watcher' | 'apply';

export interface UndoSummary {
  id: string;
  /** "YYYY-MM-DD HH:MM:SS" in UTC. */
  timestamp: string;
  operation: string;
  file_count: number;
  description: string;
  /** Absent from programs that did not tell the source. */
  source?: UndoSource | string;
  /** The watcher's folder when the source is a watcher. */
  folder?: string | null;
}

/** One thing an undo would do; `path` is the file as it is now. */
export interface UndoStep {
  action: 'move_back' | 'remove' | 'restore_bytes' | 'restore_attributes' | 'remove_folder' | string;
  path: string;
  /** Where a moved file goes back to. */
  to: string | null;
}

export interface UndoDetails extends UndoSummary {
  steps: UndoStep[];
  /** Steps not listed. */
  more: number;
}

export interface Recipe {
  id: string;
  name: string;
  rules: unknown[];
  image_ops: unknown[];
  file_ops: unknown[];
  created_at: string;
  updated_at: string;
}

/** One file a watcher handled: where it ended up, and its failure if any. */
export interface WatcherActivity {
  path: string;
  final_path: string;
  error: string | null;
  /** "YYYY-MM-DD HH:MM:SS" in UTC. */
  time: string;
}

export interface WatcherRecord {
  id: string;
  directory: string;
  recipe_name: string;
  active: boolean;
  /** Kept in the program's watcher list and started again with the program. */
  keep: boolean;
  /** Files handled since the watcher started. */
  handled: number;
  /** The latest files handled, newest first. */
  recent: WatcherActivity[];
}

/** A watcher as `list_watchers` answers; programs before file handling leave out the last three members. */
export type ListedWatcher = Omit<WatcherRecord, 'keep' | 'handled' | 'recent'> &
  Partial<Pick<WatcherRecord, 'keep' | 'handled' | 'recent'>>;

/** The "scheduler-file-processed" event's payload: one file a watcher has handled. */
export interface WatcherFileProcessed {
  directory: string;
  error: string | null;
  path: string;
  recipe: string;
  results: {
    file_ops: unknown[];
    final_path: string;
    image: Record<string, unknown> | null;
    renamed_to: string | null;
  };
}

export interface AppConfig {
  general: { theme: string; language: string; auto_start: boolean; [key: string]: unknown };
  [section: string]: unknown;
}

export interface Progress {
  done: number;
  total: number;
  path: string;
}
