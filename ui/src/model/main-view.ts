// The main view's state and what its controls do, kept apart from the page so
// that every flow can be driven with a fake shell and fake dialogs.
import { computed, reactive, toRaw } from 'vue';
import { t } from '../i18n';
import type { Shell, Unlisten } from '../shell/types';
import { kinds, newEntry, opChain, ruleChain, type ChainEntry, type Kind, type Section } from './chains';
import { displayName } from './format';
import { buildRecipe, chainsOf } from './recipes';
import type {
  FileOpResult,
  ImageResult,
  Progress,
  Recipe,
  RenamePreview,
  UndoSummary,
} from './records';

export interface BatchFile {
  path: string;
  name: string;
}

/** The message box and the name prompt, as the view uses them. */
export interface MainDialogs {
  message(text: string): void;
  ask(question: string): string | null | Promise<string | null>;
}

export interface MainState {
  files: BatchFile[];
  rules: ChainEntry[];
  imageOps: ChainEntry[];
  fileOps: ChainEntry[];
  section: Section;
  previewData: RenamePreview | null;
  imageResults: ImageResult[];
  fileOpResults: FileOpResult[];
  busy: boolean;
  /** The latest progress event of the run in flight, if any came yet. */
  progress: Progress | null;
  recipes: Recipe[];
  recipeBarOpen: boolean;
  /** The entry the entry editor is open on. */
  editing: ChainEntry | null;
  /** Counts the openings of the editor, so each one starts afresh. */
  editorOpenings: number;
  /** Files are being dragged over the window (as the shell reports it). */
  dragOver: boolean;
}

const recipeFilters = [{ name: 'JSON', extensions: ['json'] }];

/** The text of a failed command: the shells reject with the program's text. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function chainKey(section: Section): 'rules' | 'imageOps' | 'fileOps' {
  return section === 'rename' ? 'rules' : section === 'image' ? 'imageOps' : 'fileOps';
}

export function createMainView(sh: Shell, dialogs: MainDialogs, clock: () => Date = () => new Date()) {
  const state = reactive<MainState>({
    files: [],
    rules: [],
    imageOps: [],
    fileOps: [],
    section: 'rename',
    previewData: null,
    imageResults: [],
    fileOpResults: [],
    busy: false,
    progress: null,
    recipes: [],
    recipeBarOpen: false,
    editing: null,
    editorOpenings: 0,
    dragOver: false,
  });

  const hasChain = computed(
    () => state.rules.length > 0 || state.imageOps.length > 0 || state.fileOps.length > 0,
  );
  const canPreview = computed(() => hasChain.value && !state.busy);
  const canExecute = computed(() => hasChain.value && !state.busy);
  const canClear = computed(() => state.files.length > 0);

  const say = (key: string, values: Record<string, string | number> = {}) =>
    dialogs.message(t(key, values));

  // ---- the batch

  function appendPaths(paths: string[]): void {
    for (const path of paths) state.files.push({ path, name: displayName(path) });
  }

  async function addFiles(): Promise<void> {
    const paths = await sh.open({ multiple: true });
    if (paths) appendPaths(paths);
  }

  async function addFolder(): Promise<void> {
    const chosen = await sh.open({ directory: true });
    if (!chosen || chosen.length === 0) return;
    try {
      appendPaths(await sh.invoke<string[]>('scan_folder', { folder: chosen[0] }));
    } catch (e) {
      console.error('Scan folder failed:', e);
    }
  }

  function removeFile(index: number): void {
    state.files.splice(index, 1);
  }

  function clearFiles(): void {
    state.files = [];
    state.previewData = null;
    state.imageResults = [];
    state.fileOpResults = [];
  }

  // ---- the chains

  /** Appends a new entry of `kind` to the shown section and opens the editor on it. */
  function addEntry(kind: Kind, section: Section = state.section): void {
    const chain = state[chainKey(section)];
    chain.push(newEntry(kind));
    edit(chain[chain.length - 1]);
  }

  function removeEntry(section: Section, index: number): void {
    const chain = state[chainKey(section)];
    if (state.editing === chain[index]) state.editing = null;
    chain.splice(index, 1);
  }

  function edit(entry: ChainEntry | null): void {
    state.editing = entry;
    if (entry) state.editorOpenings += 1;
  }

  // ---- preview, execute, undo

  const filePairs = () => state.files.map((f) => [f.path, f.name]);
  const filePaths = () => state.files.map((f) => f.path);
  const renameArgs = () => ({ files: filePairs(), rules: ruleChain(state.rules) });
  const imageArgs = () => ({ files: filePaths(), ops: opChain(state.imageOps) });
  const fileArgs = () => ({ files: filePairs(), ops: opChain(state.fileOps) });

  async function preview(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    try {
      if (state.section === 'rename') {
        if (state.rules.length === 0) return say('main.msg.noRules');
        state.previewData = await sh.invoke<RenamePreview>('preview_rename', renameArgs());
      } else if (state.section === 'image') {
        state.imageResults = await sh.invoke<ImageResult[]>('preview_image_ops', imageArgs());
        state.previewData = null;
      } else {
        // The file section has no dry run: its preview performs the operations.
        state.fileOpResults = await sh.invoke<FileOpResult[]>('execute_file_ops', fileArgs());
        state.previewData = null;
      }
    } catch (e) {
      console.error('Preview failed:', e);
    }
  }

  /** Runs `work` with busy set and the run's progress events shown. */
  async function run(progressEvent: string | null, work: () => Promise<void>): Promise<void> {
    state.busy = true;
    state.progress = null;
    const stop: Unlisten | null = progressEvent
      ? sh.listen<Progress>(progressEvent, (p) => {
          state.progress = p;
        })
      : null;
    try {
      await work();
    } catch (e) {
      say('main.msg.executeFailed', { e: errorText(e) });
    } finally {
      stop?.();
      state.progress = null;
      state.busy = false;
    }
  }

  function previewHasProblems(): boolean {
    const p = state.previewData;
    return p !== null && (p.conflicts > 0 || p.errors.length > 0);
  }

  async function execute(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    if (state.section === 'rename') {
      if (state.rules.length === 0) return say('main.msg.noRules');
      if (previewHasProblems()) return say('main.msg.unresolved');
      return run(null, async () => {
        await sh.invoke('execute_rename', renameArgs());
        say('main.msg.renameDone');
      });
    }
    if (state.section === 'image') {
      if (state.imageOps.length === 0) return say('main.msg.noImageOps');
      return run('image-progress', async () => {
        state.imageResults = await sh.invoke<ImageResult[]>('execute_image_ops', imageArgs());
        say('main.msg.imageDone');
      });
    }
    if (state.fileOps.length === 0) return say('main.msg.noFileOps');
    return run('file-progress', async () => {
      state.fileOpResults = await sh.invoke<FileOpResult[]>('execute_file_ops', fileArgs());
      say('main.msg.fileDone');
    });
  }

  async function undo(): Promise<void> {
    try {
      const history = await sh.invoke<UndoSummary[]>('list_undo');
      if (history.length === 0) return say('main.msg.nothingToUndo');
      await sh.invoke('undo_operation', { id: history[0].id });
      say('main.msg.undoDone');
    } catch (e) {
      say('main.msg.undoFailed', { e: errorText(e) });
    }
  }

  // ---- recipes

  async function loadRecipes(): Promise<void> {
    try {
      state.recipes = await sh.invoke<Recipe[]>('list_recipes');
    } catch (e) {
      console.error('Load recipes failed:', e);
    }
  }

  async function saveRecipe(): Promise<void> {
    const name = await dialogs.ask(t('main.recipe.namePrompt'));
    if (!name) return;
    const recipe = buildRecipe(name, state, clock());
    try {
      await sh.invoke('save_recipe', { recipe });
    } catch (e) {
      return say('main.msg.saveFailed', { e: errorText(e) });
    }
    say('main.msg.saved', { name });
    await loadRecipes();
  }

  function loadRecipe(recipe: Recipe): void {
    const chains = chainsOf(toRaw(recipe));
    state.rules = chains.rules;
    state.imageOps = chains.imageOps;
    state.fileOps = chains.fileOps;
    state.editing = null;
    state.recipeBarOpen = false;
  }

  async function exportRecipe(recipe: Recipe): Promise<void> {
    try {
      const text = await sh.invoke<string>('export_recipe', { recipe: toRaw(recipe) });
      const path = await sh.save({ defaultName: `${recipe.name}.json`, filters: recipeFilters });
      if (path === null) return;
      await sh.writeText(path, text);
      say('main.msg.exported', { path });
    } catch (e) {
      say('main.msg.exportFailed', { e: errorText(e) });
    }
  }

  async function importRecipe(): Promise<void> {
    try {
      const chosen = await sh.open({ filters: recipeFilters });
      if (!chosen || chosen.length === 0) return;
      const text = await sh.readText(chosen[0]);
      const recipe = await sh.invoke<Recipe>('import_recipe', { json: text });
      await sh.invoke('save_recipe', { recipe });
      await loadRecipes();
      say('main.msg.imported', { name: recipe.name });
    } catch (e) {
      say('main.msg.importFailed', { e: errorText(e) });
    }
  }

  async function deleteRecipe(recipe: Recipe): Promise<void> {
    try {
      await sh.invoke('delete_recipe', { id: recipe.id });
    } catch (e) {
      return say('main.msg.deleteFailed', { e: errorText(e) });
    }
    await loadRecipes();
  }

  // ---- life of the view

  let stops: Unlisten[] = [];

  /** When the view is shown: the recipe list, and drops on the window. */
  function attach(): Promise<void> {
    stops = [
      sh.onFileDrop((paths) => appendPaths(paths)),
      sh.onDragHover((inside) => {
        state.dragOver = inside;
      }),
    ];
    return loadRecipes();
  }

  function detach(): void {
    for (const stop of stops) stop();
    stops = [];
  }

  /**
   * A drop on the file list itself. The desktop window already delivers the
   * same drop with real paths through the shell, so there the page's own
   * event adds nothing; a browser gives only names, and those are added.
   */
  function dropOnList(names: string[]): void {
    if (sh.mode === 'desktop') return;
    appendPaths(names);
  }

  return {
    state,
    hasChain,
    canPreview,
    canExecute,
    canClear,
    kinds,
    appendPaths,
    addFiles,
    addFolder,
    removeFile,
    clearFiles,
    addEntry,
    removeEntry,
    edit,
    preview,
    execute,
    undo,
    loadRecipes,
    saveRecipe,
    loadRecipe,
    exportRecipe,
    importRecipe,
    deleteRecipe,
    attach,
    detach,
    dropOnList,
  };
}

export type MainView = ReturnType<typeof createMainView>;
