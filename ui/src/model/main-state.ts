// The main view's state, which every part of the view reads and writes, and
// what each part is given to reach the program and the user.
import { markRaw, reactive } from 'vue';
import { t, type MessageKey } from '../i18n';
import type { Shell } from '../shell/types';
import type { ChainEntry, Section } from './chains';
import type { FileOrder } from './file-order';
import type { FileOpPreviewItem, FileOpResult, ImageResult, Progress, Recipe, RenamePreview } from './records';

export interface BatchFile {
  path: string;
  name: string;
}

/** The message box and the name prompt, as the view uses them. */
export interface MainDialogs {
  message(text: string): void;
  ask(question: string): string | null | Promise<string | null>;
  /** A yes/no question; without it, nothing that needs a yes is done. */
  confirm?(question: string, confirmLabel?: string): boolean | Promise<boolean>;
}

export interface MainState {
  /**
   * The batch in the order shown, which is the order sent to the program.
   * The list is replaced, never changed in place, and its rows are not made
   * reactive: a batch of ten thousand files costs no deep watching.
   */
  files: BatchFile[];
  /** How the batch is ordered. */
  order: FileOrder;
  rules: ChainEntry[];
  imageOps: ChainEntry[];
  fileOps: ChainEntry[];
  section: Section;
  previewData: RenamePreview | null;
  /** Why the latest rename preview failed, shown in the preview panel. */
  previewError: string | null;
  imageResults: ImageResult[];
  /** The image results came from a run (the outputs exist), not from a preview. */
  imageRun: boolean;
  /** What the file chain would do, from `preview_file_ops`; nothing was done. */
  fileOpPreview: FileOpPreviewItem[];
  fileOpResults: FileOpResult[];
  busy: boolean;
  /** The latest progress event of the run in flight, if any came yet. */
  progress: Progress | null;
  /** What is in flight is a preview (an image dry run), not a run. */
  previewing: boolean;
  recipes: Recipe[];
  recipeBarOpen: boolean;
  /** The entry the entry editor is open on. */
  editing: ChainEntry | null;
  /** Counts the openings of the editor, so each one starts afresh. */
  editorOpenings: number;
  /** Files are being dragged over the window (as the shell reports it). */
  dragOver: boolean;
}

/** A message of the view's texts, said in the message box. */
export type Say = (key: MessageKey, values?: Record<string, string | number>) => void;

/** What every part of the main view works with. */
export interface MainParts {
  sh: Shell;
  state: MainState;
  say: Say;
}

/** The state of a view just opened: no files, no chains, nothing in flight. */
export function createMainState(): MainState {
  return reactive<MainState>({
    files: markRaw([]),
    order: { key: 'added', descending: false },
    rules: [],
    imageOps: [],
    fileOps: [],
    section: 'rename',
    previewData: null,
    previewError: null,
    imageResults: [],
    imageRun: false,
    fileOpPreview: [],
    fileOpResults: [],
    busy: false,
    progress: null,
    previewing: false,
    recipes: [],
    recipeBarOpen: false,
    editing: null,
    editorOpenings: 0,
    dragOver: false,
  });
}

/** The view's `say`: each message put in the page's language, then shown. */
export function sayingTo(dialogs: MainDialogs): Say {
  return (key, values = {}) => dialogs.message(t(key, values));
}
