// What the program's commands answer with.

export interface RenamePreviewItem {
  original_name: string;
  new_name: string;
  path: string;
  conflict: boolean;
  error: string | null;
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
}

export interface FileOpResult {
  path: string;
  new_path: string | null;
  error: string | null;
  checksum: string | null;
}

export interface UndoSummary {
  id: string;
  timestamp: string;
  operation: string;
  file_count: number;
  description: string;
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
