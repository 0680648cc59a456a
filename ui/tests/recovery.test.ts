import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../src/i18n';
import { recoveryText, watchRecoveredRuns } from '../src/model/recovery';
import type { RecoveredOperation, RecoveredRun } from '../src/shell/types';
import { fakeShell } from './fake-shell';

const run = (over: Partial<RecoveredRun> = {}): RecoveredRun => ({
  operation: 'rename',
  files: 3,
  recorded: 0,
  failures: [],
  record_id: null,
  ...over,
});

afterEach(() => {
  setLocale('zh-CN');
});

describe('the notice of a recovered run', () => {
  const twoFailures = ['/d/__parvex_tmp_a.txt → /d/a.txt: 文件已存在', '/d/b.txt: 权限不够'];
  it.each([
    ['zh-CN', run(), '上次中断的重命名已恢复：3 个文件回到了原来的名字。'],
    ['en', run(), 'An interrupted rename was put right: 3 files are back under their original names.'],
    [
      'zh-CN',
      run({ operation: 'file_move', files: 2, recorded: 2, record_id: '1700000000000' }),
      '上次中断的文件移动已记录：2 个已移动的文件可以撤销。',
    ],
    [
      'en',
      run({ operation: 'file_move', files: 2, recorded: 2, record_id: '1700000000000' }),
      'An interrupted file move was recorded: 2 moved files can be undone.',
    ],
    [
      'en',
      run({ operation: 'image_process', files: 5 }),
      'An interrupted image run was cleaned up: 5 temporary files were removed.',
    ],
    [
      'zh-CN',
      run({ operation: 'image_process', files: 1, recorded: 4, record_id: '1700000000000' }),
      '上次中断的图片处理已清理：删除了 1 个临时文件，已写入的 4 个文件可以撤销。',
    ],
    [
      'en',
      run({ operation: 'image_process', files: 1, recorded: 4, record_id: '1700000000000' }),
      'An interrupted image run was cleaned up: 1 temporary files were removed, and the 4 files it had already written can be undone.',
    ],
    [
      'zh-CN',
      run({ files: 0, failures: twoFailures }),
      '上次中断的重命名已恢复：0 个文件回到了原来的名字。\n' +
        '未能恢复：/d/__parvex_tmp_a.txt → /d/a.txt: 文件已存在；/d/b.txt: 权限不够',
    ],
    [
      'en',
      run({ operation: 'image_process', files: 1, failures: twoFailures.slice(1) }),
      'An interrupted image run was cleaned up: 1 temporary files were removed.\n' +
        'Could not be put right: /d/b.txt: 权限不够',
    ],
    ['zh-CN', run({ operation: 'undo', files: 2 }), '上次中断的撤销已完成：2 个文件已恢复。'],
    ['en', run({ operation: 'undo', files: 2 }), 'An interrupted undo was finished: 2 files were put back.'],
    // A kind of run the page does not know, as a newer program may name one.
    [
      'en',
      run({ operation: 'archive' as RecoveredOperation, files: 1 }),
      'An interrupted run (archive) was finished.',
    ],
  ] as const)('in %s: %o', (language, recovered, text) => {
    setLocale(language);
    expect(recoveryText(recovered)).toBe(text);
  });
});

describe('watching for recovered runs', () => {
  /** A shell whose "run-recovered" listeners the test fires, with the runs of start-up. */
  function setup(startUp: () => Promise<RecoveredRun[]>) {
    const listeners = new Set<(payload: unknown) => void>();
    const sh = fakeShell(
      {},
      {
        listen: (event, callback) => {
          expect(event).toBe('run-recovered');
          const cb = callback as (payload: unknown) => void;
          listeners.add(cb);
          return () => listeners.delete(cb);
        },
        recoveryNotices: vi.fn(startUp),
      },
    );
    const messages: string[] = [];
    const watch = watchRecoveredRuns(sh, (text) => messages.push(text));
    const announce = (r: RecoveredRun) => listeners.forEach((cb) => cb(r));
    return { sh, messages, watch, announce, listeners };
  }

  it('holds what is announced until ready, then tells it in the language set meanwhile', async () => {
    const moved = run({ operation: 'file_move', files: 2, recorded: 2, record_id: '17' });
    const { sh, messages, watch, announce, listeners } = setup(async () => [moved]);
    announce(run({ files: 1 }));
    expect(messages).toEqual([]);

    setLocale('en'); // the settings arrive
    await watch.ready();
    expect(messages).toEqual([
      'An interrupted rename was put right: 1 files are back under their original names.',
      'An interrupted file move was recorded: 2 moved files can be undone.',
    ]);
    expect(sh.recoveryNotices).toHaveBeenCalledTimes(1);

    announce(run({ operation: 'image_process', files: 4 }));
    expect(messages.slice(2)).toEqual([
      'An interrupted image run was cleaned up: 4 temporary files were removed.',
    ]);
    watch.stop();
    expect(listeners.size).toBe(0);
  });

  it('still tells what was announced when the runs of start-up cannot be read', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { messages, watch, announce } = setup(() => Promise.reject('command not found'));
    announce(run({ failures: ['/d/a.txt: 权限不够'] }));
    await watch.ready();
    expect(messages).toEqual(['上次中断的重命名已恢复：3 个文件回到了原来的名字。\n未能恢复：/d/a.txt: 权限不够']);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
