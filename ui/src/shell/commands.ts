// Every command the page may send through the shell: its name, the keys of
// its arguments and what it answers with. The program's own commands come
// first, in the order of its command table; then the shell's ("shell:...").
// A command answers null when it only does something.
import type { Params } from '../model/chains';
import type { FileStat } from '../model/file-order';
import type {
  AppConfig,
  FileOpPreviewItem,
  FileOpResult,
  ImageResult,
  ListedWatcher,
  Recipe,
  RenamePreview,
  UndoDetails,
  UndoSummary,
} from '../model/records';
import type { ThumbnailRecord } from '../model/thumbnails';
import type { DirListing } from './browser';
import type { FileFilter, RecoveredRun, UpdateOffer } from './types';

/** A command that takes no arguments. */
type NoArgs = Record<string, never>;

/** A file of the batch as the program takes it: its full path and the name shown. */
export type FileRef = [path: string, name: string];

/** A rename as `execute_rename` answers it: the old path and the new one. */
export type RenameMove = [from: string, to: string];

// The arguments are type aliases, not interfaces: an alias fits the bridge's
// plain JSON object, an interface (having no index signature) does not.

/** The rename chain: the files and the rules switched on. */
type RenameArgs = {
  files: FileRef[];
  rules: Params[];
};

/** The image chain: the files by path and every operation. */
type ImageArgs = {
  files: string[];
  ops: Params[];
};

/** The file chain: the files and every operation. */
type FileOpArgs = {
  files: FileRef[];
  ops: Params[];
};

export interface Commands {
  get_config: { args: NoArgs; result: AppConfig };
  save_config: { args: { config: AppConfig }; result: null };
  is_portable_mode: { args: NoArgs; result: boolean };
  enable_autostart: { args: NoArgs; result: null };
  disable_autostart: { args: NoArgs; result: null };
  is_autostart_enabled: { args: NoArgs; result: boolean };
  add_files: { args: { paths: string[] }; result: string[] };
  scan_folder: { args: { folder: string }; result: string[] };
  stat_files: { args: { paths: string[] }; result: FileStat[] };
  preview_rename: { args: RenameArgs; result: RenamePreview };
  execute_rename: { args: RenameArgs; result: RenameMove[] };
  preview_image_ops: { args: ImageArgs; result: ImageResult[] };
  execute_image_ops: { args: ImageArgs; result: ImageResult[] };
  get_thumbnail: { args: { path: string; max_side: number }; result: ThumbnailRecord };
  preview_file_ops: { args: FileOpArgs; result: FileOpPreviewItem[] };
  execute_file_ops: { args: FileOpArgs; result: FileOpResult[] };
  list_undo: { args: NoArgs; result: UndoSummary[] };
  undo_details: { args: { id: string }; result: UndoDetails };
  undo_operation: { args: { id: string }; result: null };
  clear_undo: { args: NoArgs; result: null };
  save_recipe: { args: { recipe: Recipe }; result: null };
  delete_recipe: { args: { id: string }; result: null };
  list_recipes: { args: NoArgs; result: Recipe[] };
  /** The recipe as the text of a recipe file. */
  export_recipe: { args: { recipe: Recipe }; result: string };
  /** `json`: the text of a recipe file. */
  import_recipe: { args: { json: string }; result: Recipe };
  /** Answers the new watcher's id; `keep` is false when left out. */
  start_watcher: { args: { directory: string; recipeName: string; keep?: boolean }; result: string };
  stop_watcher: { args: { id: string }; result: null };
  list_watchers: { args: NoArgs; result: ListedWatcher[] };
  /** The report's text. */
  export_diagnostics: { args: NoArgs; result: string };

  'shell:version': { args: NoArgs; result: string };
  'shell:open_url': { args: { url: string }; result: null };
  /** No path, or an empty one, lists the home folder. */
  'shell:list_dir': { args: { path?: string }; result: DirListing };
  'shell:read_text': { args: { path: string }; result: string };
  'shell:write_text': { args: { path: string; contents: string }; result: null };
  /** Browser mode: the paths the page's picker gave, which may then be read or written. */
  'shell:picked': { args: { paths: string[] }; result: null };
  'shell:check_update': { args: NoArgs; result: UpdateOffer | null };
  /** Sends "update-progress" events while it downloads. */
  'shell:download_update': { args: NoArgs; result: null };
  'shell:install_update': { args: NoArgs; result: null };
  'shell:recovery_notices': { args: NoArgs; result: RecoveredRun[] };
  'shell:relaunch': { args: NoArgs; result: null };
  /** The desktop window: null when cancelled, a path, or the paths when `multiple`. */
  'shell:open_dialog': {
    args: { title?: string; multiple?: boolean; directory?: boolean; filters?: FileFilter[] };
    result: string | string[] | null;
  };
  /** The desktop window: null when cancelled. */
  'shell:save_dialog': {
    args: { title?: string; default_name?: string; filters?: FileFilter[] };
    result: string | null;
  };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];

/** The arguments after the command's name: optional where the command needs none. */
export type ArgsParam<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
