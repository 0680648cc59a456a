// The main view's state and what its controls do, kept apart from the page so
// that every flow can be driven with a fake shell and fake dialogs. Each
// concern has its own file; this one puts them together.
import { computed } from 'vue';
import type { Shell, Unlisten } from '../shell/types';
import { createBatch, type Batch } from './batch';
import { createChainEditing } from './chain-editing';
import { createChainRuns } from './chain-runs';
import { kinds } from './chains';
import { createMainState, sayingTo, type MainDialogs, type MainParts } from './main-state';
import { createRecipeActions } from './recipe-actions';
import type { RenameRun } from './rename-run';
import { createThumbnails } from './thumbnails';
import { createUndoFlow } from './undo-flow';
import { createUndoHistory } from './undo-history';

export type { BatchFile, MainDialogs, MainState } from './main-state';
export { LIVE_PREVIEW_DELAY_MS } from './rename-run';
export { failures } from './run-progress';

export interface LifeParts extends MainParts {
  batch: Batch;
  rename: RenameRun;
  loadRecipes(): Promise<void>;
}

/** While the view is shown: drops on the window, the live preview, the recipe list read. */
function createLife({ sh, state, say, batch, rename, loadRecipes }: LifeParts) {
  let stops: Unlisten[] = [];

  /** When the view is shown: the recipe list, drops on the window, the live preview. */
  function attach(): Promise<void> {
    rename.setLive(true);
    stops = [
      sh.onFileDrop((paths) => void batch.addDropped(paths)),
      sh.onDragHover((inside) => {
        state.dragOver = inside;
      }),
    ];
    return loadRecipes();
  }

  function detach(): void {
    rename.setLive(false);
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

  return { attach, detach, dropOnList };
}

/** The main view over shell `sh`; `clock` gives the moment a recipe is saved at. */
export function createMainView(sh: Shell, dialogs: MainDialogs, clock: () => Date = () => new Date()) {
  const state = createMainState();
  const parts: MainParts = { sh, state, say: sayingTo(dialogs) };
  const thumbnails = createThumbnails(sh);
  const history = createUndoHistory(sh);
  const batch = createBatch(sh, state, thumbnails);
  const runs = createChainRuns({ ...parts, batch });
  const recipes = createRecipeActions({ ...parts, dialogs, clock });
  const hasChain = computed(() => state.rules.length > 0 || state.imageOps.length > 0 || state.fileOps.length > 0);
  const { appendPaths, setOrder, addFiles, addFolder, addDropped, removeFile, clearFiles } = batch;
  return {
    state,
    thumbnails,
    history,
    hasChain,
    canPreview: computed(() => hasChain.value && !state.busy),
    canExecute: computed(() => hasChain.value && !state.busy),
    canClear: computed(() => state.files.length > 0),
    kinds,
    appendPaths,
    setOrder,
    addFiles,
    addFolder,
    addDropped,
    removeFile,
    clearFiles,
    ...createChainEditing(state),
    preview: runs.preview,
    execute: runs.execute,
    ...createUndoFlow({ ...parts, batch, history, diskChanged: runs.diskChanged }),
    ...recipes,
    ...createLife({ ...parts, batch, rename: runs.rename, loadRecipes: recipes.loadRecipes }),
  };
}

export type MainView = ReturnType<typeof createMainView>;
