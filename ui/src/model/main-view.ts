// The main view's state and what its controls do, kept apart from the page so
// that every flow can be driven with a fake shell and fake dialogs.
import { computed, markRaw, reactive, toRaw, watch } from 'vue';
import { t, type MessageKey } from '../i18n';
import type { Shell, Unlisten } from '../shell/types';
import { kinds, newEntry, opChain, ruleChain, type ChainEntry, type Kind, type Section } from './chains';
import { needsStats, orderFiles, type FileOrder, type FileStat } from './file-order';
import { displayName, errorText } from './format';
import { buildRecipe, chainsOf, namedLike, replacing } from './recipes';
import { afterFileOps, afterRename, afterUndo, gone, undoPaths, type NewPlace } from './follow-run';
import { createThumbnails } from './thumbnails';
import { createUndoHistory } from './undo-history';
import { chainProblemText, explainArgumentError, fileChainProblem } from './validation';
import type {
  FileOpPreviewItem,
  FileOpResult,
  ImageResult,
  Progress,
  Recipe,
  RenamePreview,
  UndoDetails,
} from './records';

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

const recipeFilters = [{ name: 'JSON', extensions: ['json'] }];

/** How long the rename preview waits after the last change before it refreshes itself. */
export const LIVE_PREVIEW_DELAY_MS = 300;

/** How many results of a run failed, and of how many. */
export function failures(results: { error: string | null }[]): { failed: number; total: number } {
  return { failed: results.filter((r) => r.error).length, total: results.length };
}

function chainKey(section: Section): 'rules' | 'imageOps' | 'fileOps' {
  return section === 'rename' ? 'rules' : section === 'image' ? 'imageOps' : 'fileOps';
}

export function createMainView(sh: Shell, dialogs: MainDialogs, clock: () => Date = () => new Date()) {
  const state = reactive<MainState>({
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

  const thumbnails = createThumbnails(sh);
  const history = createUndoHistory(sh);

  const hasChain = computed(
    () => state.rules.length > 0 || state.imageOps.length > 0 || state.fileOps.length > 0,
  );
  const canPreview = computed(() => hasChain.value && !state.busy);
  const canExecute = computed(() => hasChain.value && !state.busy);
  const canClear = computed(() => state.files.length > 0);

  const say = (key: MessageKey, values: Record<string, string | number> = {}) =>
    dialogs.message(t(key, values));

  // ---- the batch and its order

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
      const answer = await sh.invoke<FileStat[]>('stat_files', { paths: [...new Set(wanted)] });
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

  function appendPaths(paths: string[]): void {
    if (paths.length === 0) return;
    added = [...added, ...paths.map((path) => markRaw({ path, name: displayName(path) }))];
    void arrange();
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

  /**
   * Files and folders dropped on the window, as "添加文件" and "添加文件夹"
   * would add them: the program answers a file with itself and a folder
   * with its files. A path it cannot read is left out.
   */
  async function addDropped(paths: string[]): Promise<void> {
    const scans = await Promise.all(
      paths.map(async (path) => {
        try {
          return await sh.invoke<string[]>('scan_folder', { folder: path });
        } catch (e) {
          console.error('Scan folder failed:', e);
          return [];
        }
      }),
    );
    appendPaths(scans.flat());
  }

  function removeFile(index: number): void {
    const file = state.files[index];
    if (!file) return;
    added = added.filter((f) => f !== file);
    showFiles(state.files.filter((_, i) => i !== index));
  }

  function clearFiles(): void {
    added = [];
    arranging += 1;
    showFiles([]);
    state.previewData = null;
    state.imageResults = [];
    state.fileOpPreview = [];
    state.fileOpResults = [];
  }

  /**
   * Moves the files of `sent` (the batch as a run was given it) to their new
   * places; a file no longer in the batch is left out. The details and
   * pictures read for the old and the new paths are dropped.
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

  // ---- results follow what they were made from

  // Every request for a rename preview or an image preview takes the next
  // number; an answer lands only if no request or change came after it, so a
  // slow old answer never overwrites a newer one.
  const latest = { rename: 0, image: 0 };
  let live = false;
  let liveTimer: ReturnType<typeof setTimeout> | undefined;

  function stopLivePreview(): void {
    clearTimeout(liveTimer);
    liveTimer = undefined;
  }

  /** While the view is shown, the rename preview refreshes shortly after a change. */
  function scheduleLivePreview(): void {
    stopLivePreview();
    if (!live || state.files.length === 0 || !state.rules.some((r) => r.enabled)) return;
    liveTimer = setTimeout(() => {
      liveTimer = undefined;
      void previewRename('live');
    }, LIVE_PREVIEW_DELAY_MS);
  }

  function renameInputsChanged(): void {
    latest.rename += 1;
    state.previewData = null;
    state.previewError = null;
    scheduleLivePreview();
  }

  // A result that no longer matches its chain or files must not stay on
  // screen, nor block a run; these run as the change is made.
  watch(() => state.rules, renameInputsChanged, { deep: true, flush: 'sync' });
  watch(
    () => state.imageOps,
    () => {
      latest.image += 1;
      state.imageResults = [];
    },
    { deep: true, flush: 'sync' },
  );
  watch(
    () => state.fileOps,
    () => {
      state.fileOpPreview = [];
      state.fileOpResults = [];
    },
    { deep: true, flush: 'sync' },
  );
  watch(
    () => state.files,
    () => {
      latest.image += 1;
      state.imageResults = [];
      state.fileOpPreview = [];
      state.fileOpResults = [];
      renameInputsChanged();
    },
    { flush: 'sync' },
  );

  /**
   * After a run or an undo the disk is not what the previews were made
   * from: they are dropped, and the rename preview is made anew.
   */
  function diskChanged(): void {
    latest.image += 1;
    state.imageResults = [];
    state.imageRun = false;
    state.fileOpPreview = [];
    state.fileOpResults = [];
    renameInputsChanged();
  }

  // ---- preview, execute, undo

  const filePairs = () => state.files.map((f) => [f.path, f.name]);
  const filePaths = () => state.files.map((f) => f.path);
  const renameArgs = () => ({ files: filePairs(), rules: ruleChain(state.rules) });
  const imageArgs = () => ({ files: filePaths(), ops: opChain(state.imageOps) });
  const fileArgs = () => ({ files: filePairs(), ops: opChain(state.fileOps) });

  /**
   * Asks for the rename preview. A failure is shown in the panel; when the
   * user pressed "预览" it is also said in a message.
   */
  async function previewRename(asked: 'button' | 'live'): Promise<void> {
    stopLivePreview();
    const ticket = ++latest.rename;
    // A rule with a wrong field is not sent: the panel names the rule and
    // the field, as the editor does, instead of the program's refusal.
    const problem = chainProblemText(state.rules);
    if (problem) {
      state.previewData = null;
      state.previewError = problem;
      if (asked === 'button') say('main.msg.previewFailed', { e: problem });
      return;
    }
    try {
      const answer = await sh.invoke<RenamePreview>('preview_rename', renameArgs());
      if (ticket !== latest.rename) return;
      state.previewData = markRaw(answer);
      state.previewError = null;
    } catch (e) {
      if (ticket !== latest.rename) return;
      console.error('Preview failed:', e);
      const why = explainArgumentError(errorText(e), state.rules) ?? errorText(e);
      state.previewError = why;
      if (asked === 'button') say('main.msg.previewFailed', { e: why });
    }
  }

  async function previewImages(): Promise<void> {
    const ticket = ++latest.image;
    const answer = await sh.invoke<ImageResult[]>('preview_image_ops', imageArgs());
    if (ticket !== latest.image) return;
    state.imageResults = markRaw(answer);
    state.imageRun = false;
    state.previewData = null;
  }

  /** The file chain's problem said as a message; true when there was one. */
  function refusedFileChain(): boolean {
    const problem = fileChainProblem(state.fileOps);
    if (problem) say(problem);
    return problem !== null;
  }

  async function preview(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    if (state.section === 'rename') {
      if (state.rules.length === 0) return say('main.msg.noRules');
      return previewRename('button');
    }
    if (state.section === 'file' && refusedFileChain()) return;
    try {
      if (state.section === 'image') {
        // The image preview decodes and encodes every file as the run
        // would: it shows the same progress and holds the buttons meanwhile.
        await tracked('image-progress', previewImages, 'preview');
      } else {
        // A dry run: nothing on disk changes.
        state.fileOpPreview = markRaw(await sh.invoke<FileOpPreviewItem[]>('preview_file_ops', fileArgs()));
        state.fileOpResults = [];
        state.previewData = null;
      }
    } catch (e) {
      console.error('Preview failed:', e);
      say('main.msg.previewFailed', { e: errorText(e) });
    }
  }

  /** Runs `work` with busy set and the progress events of `progressEvent` shown. */
  async function tracked(
    progressEvent: string | null,
    work: () => Promise<void>,
    kind: 'run' | 'preview' = 'run',
  ): Promise<void> {
    state.busy = true;
    state.previewing = kind === 'preview';
    state.progress = null;
    const stop: Unlisten | null = progressEvent
      ? sh.listen<Progress>(progressEvent, (p) => {
          state.progress = p;
        })
      : null;
    try {
      await work();
    } finally {
      stop?.();
      state.progress = null;
      state.previewing = false;
      state.busy = false;
    }
  }

  /** Runs `work` with busy set and the run's progress events shown; a failure is said. */
  async function run(progressEvent: string | null, work: () => Promise<void>): Promise<void> {
    try {
      await tracked(progressEvent, work);
    } catch (e) {
      say('main.msg.executeFailed', { e: errorText(e) });
    }
  }

  function previewHasProblems(): boolean {
    const p = state.previewData;
    return p !== null && (p.conflicts > 0 || p.errors.length > 0);
  }

  /** The completion message of a run: the plain one, how many failed, or that all did. */
  function sayDone(
    results: { error: string | null }[],
    done: MessageKey,
    partial: MessageKey,
    all: MessageKey,
  ): void {
    const { failed, total } = failures(results);
    if (failed === 0) say(done);
    else if (failed === total) say(all, { n: total });
    else say(partial, { failed, total });
  }

  async function execute(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    if (state.section === 'rename') {
      if (state.rules.length === 0) return say('main.msg.noRules');
      if (previewHasProblems()) return say('main.msg.unresolved');
      return run(null, async () => {
        const sent = state.files;
        const moves = await sh.invoke<unknown>('execute_rename', renameArgs());
        diskChanged();
        relocate(sent, afterRename(sent, moves));
        say('main.msg.renameDone');
      });
    }
    if (state.section === 'image') {
      if (state.imageOps.length === 0) return say('main.msg.noImageOps');
      return run('image-progress', async () => {
        const results = await sh.invoke<ImageResult[]>('execute_image_ops', imageArgs());
        diskChanged();
        // The run wrote new files beside the inputs and keeps the inputs in
        // the batch; the pictures and details of both are stale.
        relocate([], [], results.flatMap((r) => (r.new_path ? [r.original_path, r.new_path] : [r.original_path])));
        state.imageResults = markRaw(results);
        state.imageRun = true;
        sayDone(results, 'main.msg.imageDone', 'main.msg.imagePartial', 'main.msg.imageAllFailed');
      });
    }
    if (state.fileOps.length === 0) return say('main.msg.noFileOps');
    if (refusedFileChain()) return;
    return run('file-progress', async () => {
      const sent = state.files;
      const results = await sh.invoke<FileOpResult[]>('execute_file_ops', fileArgs());
      diskChanged();
      // Dates and attributes may have changed on every file of the batch.
      relocate(sent, afterFileOps(sent, results), sent.map((f) => f.path));
      state.fileOpResults = markRaw(results);
      sayDone(results, 'main.msg.fileDone', 'main.msg.filePartial', 'main.msg.fileAllFailed');
    });
  }

  /** "撤销": the history in the undo dialog, or a message when it is empty. */
  async function undo(): Promise<void> {
    try {
      if (!(await history.open())) say('main.msg.nothingToUndo');
    } catch (e) {
      say('main.msg.undoFailed', { e: errorText(e) });
    }
  }

  /**
   * Undoes the record chosen in the dialog. Its steps are read before the
   * undo (the record is gone after it, done or not) so that the batch can
   * follow each file back. Only a null answer means every file came back.
   */
  async function confirmUndo(): Promise<void> {
    const h = history.state;
    const id = h.selected;
    if (id === null || h.working) return;
    h.working = true;
    let details: UndoDetails | null = h.details?.id === id ? h.details : null;
    if (!details) {
      try {
        details = await sh.invoke<UndoDetails>('undo_details', { id });
      } catch (e) {
        console.error('Reading the undo record failed:', e);
      }
    }
    let failure: string | null = null;
    try {
      const answer = await sh.invoke<unknown>('undo_operation', { id });
      if (answer != null) failure = typeof answer === 'string' ? answer : JSON.stringify(answer);
    } catch (e) {
      failure = errorText(e);
    }
    history.close();
    diskChanged();
    if (details) await followUndo(details, failure !== null);
    if (failure === null) say('main.msg.undoDone');
    else say('main.msg.undoFailed', { e: failure });
  }

  /**
   * Moves the batch's files back as the undo did. After an undo that failed
   * in part only the steps the disk shows done are followed. A record lists
   * at most 500 steps; files beyond them keep their place in the batch.
   */
  async function followUndo(details: UndoDetails, partial: boolean): Promise<void> {
    const sent = state.files;
    let exists: ((path: string) => boolean | undefined) | undefined;
    if (partial) {
      const paths = [...new Set(undoPaths(details))];
      try {
        const found = new Map(
          (await sh.invoke<FileStat[]>('stat_files', { paths })).map((s) => [s.path, s.size !== null]),
        );
        exists = (path) => found.get(path);
      } catch (e) {
        console.error('Reading file details failed:', e);
        exists = () => undefined;
      }
    }
    relocate(sent, afterUndo(sent, details, exists), undoPaths(details));
  }

  // ---- recipes

  async function loadRecipes(): Promise<void> {
    try {
      state.recipes = await sh.invoke<Recipe[]>('list_recipes');
    } catch (e) {
      console.error('Load recipes failed:', e);
    }
  }

  /**
   * Where a recipe named `name` may go: null when the user keeps the saved
   * one of that name, else the recipe it replaces (undefined for none), by
   * the list read when the view was shown and after each change made here.
   */
  async function placeFor(name: string): Promise<{ old: Recipe | undefined; others: Recipe[] } | null> {
    const [old, ...others] = namedLike(state.recipes, name);
    if (!old) return { old: undefined, others: [] };
    const yes = dialogs.confirm
      ? await dialogs.confirm(t('main.recipe.replaceAsk', { name: name.trim() }), t('main.recipe.replace'))
      : false;
    return yes ? { old, others } : null;
  }

  /** Saves `recipe` in the place of `old` (if any); recipes of the same name besides it go. */
  async function store(recipe: Recipe, old: Recipe | undefined, others: Recipe[]): Promise<void> {
    await sh.invoke('save_recipe', { recipe: old ? replacing(recipe, old) : recipe });
    for (const other of others) await sh.invoke('delete_recipe', { id: other.id });
  }

  /** Saves the chains under a name; a name already saved is replaced only when the user says so. */
  async function saveRecipe(): Promise<void> {
    const typed = await dialogs.ask(t('main.recipe.namePrompt'));
    const name = typed?.trim();
    if (!name) return;
    const place = await placeFor(name);
    if (!place) return;
    try {
      await store(buildRecipe(name, state, clock()), place.old, place.others);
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
      const place = await placeFor(recipe.name);
      if (!place) return;
      await store(recipe, place.old, place.others);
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

  /** When the view is shown: the recipe list, drops on the window, the live preview. */
  function attach(): Promise<void> {
    live = true;
    stops = [
      sh.onFileDrop((paths) => void addDropped(paths)),
      sh.onDragHover((inside) => {
        state.dragOver = inside;
      }),
    ];
    return loadRecipes();
  }

  function detach(): void {
    live = false;
    stopLivePreview();
    for (const stop of stops) stop();
    stops = [];
  }

  /**
   * A drop on the file list itself. The desktop window already delivers the
   * same drop with real paths through the shell, so there the page's own
   * event adds nothing. A browser gives only names, no place on the disk,
   * so nothing can be added: the user is pointed to "添加文件".
   */
  function dropOnList(names: string[]): void {
    if (sh.mode === 'desktop' || names.length === 0) return;
    say('main.drop.browser');
  }

  return {
    state,
    thumbnails,
    history,
    hasChain,
    canPreview,
    canExecute,
    canClear,
    kinds,
    appendPaths,
    setOrder,
    addFiles,
    addFolder,
    addDropped,
    removeFile,
    clearFiles,
    addEntry,
    removeEntry,
    edit,
    preview,
    execute,
    undo,
    confirmUndo,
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
