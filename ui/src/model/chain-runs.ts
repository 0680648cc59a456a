// The three chains' previews and runs, put together: "预览" and "执行" act
// on the section shown, and a result that no longer matches its files or
// the disk does not stay on screen.
import { watch } from 'vue';
import type { Batch } from './batch';
import { createFileOpRun } from './file-op-run';
import { createImageRun } from './image-run';
import type { MainParts } from './main-state';
import { createRenameRun } from './rename-run';
import { createRunner } from './run-progress';

export interface ChainRunsParts extends MainParts {
  batch: Batch;
}

export function createChainRuns(parts: ChainRunsParts) {
  const { state, say } = parts;
  const runParts = { ...parts, runner: createRunner(parts), diskChanged };
  const runs = { rename: createRenameRun(runParts), image: createImageRun(runParts), file: createFileOpRun(runParts) };

  // A result that no longer matches its files must not stay on screen, nor
  // block a run; this runs as the change is made.
  function filesChanged(): void {
    runs.image.invalidate();
    runs.file.invalidate();
    runs.rename.invalidate();
  }
  watch(() => state.files, filesChanged, { flush: 'sync' });

  /** After a run or an undo the disk is not what the results were made from; the rename preview is made anew. */
  function diskChanged(): void {
    filesChanged();
    state.imageRun = false;
  }

  /** "预览" on the section shown. */
  async function preview(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    return runs[state.section].preview();
  }

  /** "执行" on the section shown. */
  async function execute(): Promise<void> {
    if (state.files.length === 0) return say('main.msg.noFiles');
    return runs[state.section].execute();
  }

  return { preview, execute, diskChanged, rename: runs.rename };
}
