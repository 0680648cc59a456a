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

export interface WatcherRecord {
  id: string;
  directory: string;
  recipe_name: string;
  active: boolean;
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
