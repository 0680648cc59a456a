// The file chain: its dry run, which changes nothing on disk, and its run.
import { markRaw, watch } from 'vue';
import { opChain } from './chains';
import { afterFileOps } from './follow-run';
import { fileRefs } from './batch';
import type { ChainRunParts } from './run-progress';
import { fileChainProblem } from './validation';

export function createFileOpRun({ sh, state, say, runner, batch, diskChanged }: ChainRunParts) {
  const fileArgs = () => ({ files: fileRefs(state.files), ops: opChain(state.fileOps) });

  /** The files or the operations changed: the results shown no longer hold. */
  function invalidate(): void {
    state.fileOpPreview = [];
    state.fileOpResults = [];
  }

  watch(() => state.fileOps, invalidate, { deep: true, flush: 'sync' });

  /** The file chain's problem said as a message; true when there was one. */
  function refused(): boolean {
    const problem = fileChainProblem(state.fileOps);
    if (problem) say(problem);
    return problem !== null;
  }

  /** "预览": what the chain would do to each file. */
  async function preview(): Promise<void> {
    if (refused()) return;
    return runner.preview(async () => {
      state.fileOpPreview = markRaw(await sh.invoke('preview_file_ops', fileArgs()));
      state.fileOpResults = [];
      state.previewData = null;
    });
  }

  async function execute(): Promise<void> {
    if (state.fileOps.length === 0) return say('main.msg.noFileOps');
    if (refused()) return;
    return runner.run('file-progress', async () => {
      const sent = state.files;
      const results = await sh.invoke('execute_file_ops', fileArgs());
      diskChanged();
      // Dates and attributes may have changed on every file of the batch.
      batch.relocate(sent, afterFileOps(sent, results), sent.map((f) => f.path));
      state.fileOpResults = markRaw(results);
      runner.sayDone(results, 'main.msg.fileDone', 'main.msg.filePartial', 'main.msg.fileAllFailed');
    });
  }

  return { preview, execute, invalidate };
}

export type FileOpRun = ReturnType<typeof createFileOpRun>;
