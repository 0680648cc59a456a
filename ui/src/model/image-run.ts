// The image chain: its dry run, which decodes and encodes every file as the
// run would, and its run, which writes new files beside the inputs.
import { markRaw, watch } from 'vue';
import { opChain } from './chains';
import { filePaths } from './batch';
import type { ChainRunParts } from './run-progress';

export function createImageRun({ sh, state, say, runner, batch, diskChanged }: ChainRunParts) {
  // Every preview takes the next number; an answer lands only if no preview
  // or change came after it.
  let latest = 0;

  const imageArgs = () => ({ files: filePaths(state.files), ops: opChain(state.imageOps) });

  /** The files or the operations changed: the results shown no longer hold. */
  function invalidate(): void {
    latest += 1;
    state.imageResults = [];
  }

  watch(() => state.imageOps, invalidate, { deep: true, flush: 'sync' });

  async function previewImages(): Promise<void> {
    const ticket = ++latest;
    const answer = await sh.invoke('preview_image_ops', imageArgs());
    if (ticket !== latest) return;
    state.imageResults = markRaw(answer);
    state.imageRun = false;
    state.previewData = null;
  }

  /** "预览": it shows the same progress as the run and holds the buttons meanwhile. */
  function preview(): Promise<void> {
    return runner.preview(() => runner.tracked('image-progress', previewImages, 'preview'));
  }

  async function execute(): Promise<void> {
    if (state.imageOps.length === 0) return say('main.msg.noImageOps');
    return runner.run('image-progress', async () => {
      const results = await sh.invoke('execute_image_ops', imageArgs());
      diskChanged();
      // The run wrote new files beside the inputs and keeps the inputs in
      // the batch; the pictures and details of both are stale.
      batch.relocate([], [], results.flatMap((r) => (r.new_path ? [r.original_path, r.new_path] : [r.original_path])));
      state.imageResults = markRaw(results);
      state.imageRun = true;
      runner.sayDone(results, 'main.msg.imageDone', 'main.msg.imagePartial', 'main.msg.imageAllFailed');
    });
  }

  return { preview, execute, invalidate };
}

export type ImageRun = ReturnType<typeof createImageRun>;
