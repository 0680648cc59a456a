import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kinds, type ChainEntry, type Section } from '../src/model/chains';
import { createMainView, type MainDialogs } from '../src/model/main-view';
import type { Progress, Recipe, RenamePreview } from '../src/model/records';
import type { Shell } from '../src/shell/types';
import { flushPromises, mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { dialogs } from '../src/dialogs';
import { main } from '../src/i18n/messages/main';
import { DEFAULT_SIZES, SIZES_KEY } from '../src/model/panel-sizes';
import { useShell } from '../src/shell';
import MainView from '../src/views/MainView.vue';
import { answer, eventHub, fail, fakeShell, type Handler, type Handlers } from './fake-shell';

// ---- helpers

function fakeDialogs(answers: (string | null)[] = []) {
  const messages: string[] = [];
  const questions: string[] = [];
  const dialogs: MainDialogs = {
    message: (text) => {
      messages.push(text);
    },
    ask: (question) => {
      questions.push(question);
      return answers.shift() ?? null;
    },
  };
  return { dialogs, messages, questions };
}

const kind = (section: Section, type: string) => kinds[section].find((k) => k.type === type)!;
const entry = (type: string, params: Record<string, unknown>, enabled = true): ChainEntry => ({
  type,
  params,
  enabled,
});

const NOW = new Date(Date.UTC(2026, 11, 13, 9, 15, 30, 250));

function setup(
  handlers: Handlers = {},
  overrides: Partial<Shell> = {},
  answers: (string | null)[] = [],
) {
  const hub = eventHub();
  const sh = fakeShell(handlers, { listen: hub.listen, ...overrides });
  const d = fakeDialogs(answers);
  const view = createMainView(sh, d.dialogs, () => NOW);
  return { sh, hub, view, state: view.state, ...d };
}

const cleanPreview: RenamePreview = {
  items: [{ original_name: 'a.txt', new_name: 'x_a.txt', path: '/d/a.txt', conflict: false, error: null }],
  conflicts: 0,
  errors: [],
};

const recipe = (over: Partial<Recipe> = {}): Recipe => ({
  id: '1700000000000',
  name: '照片整理',
  rules: [
    { type: 'insert', params: { text: 'p_', position: 0 }, enabled: false },
    { type: 'date', params: { format: 'YYYY' } },
  ],
  image_ops: [{ type: 'rotate', params: { degrees: 180 } }],
  file_ops: [{ type: 'checksum', params: { algorithm: 'md5' } }],
  created_at: '2026-11-02T08:00:00.000Z',
  updated_at: '2026-11-02T08:00:00.000Z',
  ...over,
});

// ---- the enable rules

describe('toolbar enable rules', () => {
  it.each([
    // files, rules, image ops, file ops, section, busy -> preview/execute enabled, clear enabled
    [0, 0, 0, 0, 'rename', false, false, false],
    [2, 0, 0, 0, 'rename', false, false, true],
    [0, 1, 0, 0, 'rename', false, true, false],
    [2, 0, 1, 0, 'rename', false, true, true],
    [2, 0, 0, 1, 'image', false, true, true],
    [2, 1, 0, 0, 'file', false, true, true],
    [2, 1, 1, 1, 'rename', true, false, true],
  ] as const)(
    'files %i, chains %i/%i/%i in %s, busy %s: run buttons %s, clear %s',
    (files, rules, imageOps, fileOps, section, busy, runEnabled, clearEnabled) => {
      const { view, state } = setup();
      view.appendPaths(Array.from({ length: files }, (_, i) => `/d/f${i}.txt`));
      state.rules = Array.from({ length: rules }, () => entry('date', { format: 'YYYYMMDD' }));
      state.imageOps = Array.from({ length: imageOps }, () => entry('rotate', { degrees: 90 }));
      state.fileOps = Array.from({ length: fileOps }, () => entry('checksum', { algorithm: 'md5' }));
      state.section = section;
      state.busy = busy;
      expect(view.hasChain.value).toBe(rules + imageOps + fileOps > 0);
      expect(view.canPreview.value).toBe(runEnabled);
      expect(view.canExecute.value).toBe(runEnabled);
      expect(view.canClear.value).toBe(clearEnabled);
    },
  );
});

// ---- the batch

describe('adding and removing files', () => {
  it('appends chosen files in dialog order with their display names; a cancel changes nothing', async () => {
    const answers: (string[] | null)[] = [['/p/b.jpg', 'C:\\x\\a.png'], null];
    const options: unknown[] = [];
    const { view, state } = setup({}, {
      open: async (o) => {
        options.push(o);
        return answers.shift() ?? null;
      },
    });
    await view.addFiles();
    await view.addFiles();
    expect(options).toEqual([{ multiple: true }, { multiple: true }]);
    expect(state.files).toEqual([
      { path: '/p/b.jpg', name: 'b.jpg' },
      { path: 'C:\\x\\a.png', name: 'a.png' },
    ]);
  });

  it('scans a chosen folder and adds the same folder twice without a duplicate check', async () => {
    const { view, state, sh } = setup(
      { scan_folder: answer(['/pics/2.jpg', '/pics/sub/1.jpg']) },
      { open: async () => ['/pics'] },
    );
    await view.addFolder();
    await view.addFolder();
    expect(sh.callsOf('scan_folder')).toEqual([{ folder: '/pics' }, { folder: '/pics' }]);
    expect(state.files.map((f) => f.path)).toEqual([
      '/pics/2.jpg',
      '/pics/sub/1.jpg',
      '/pics/2.jpg',
      '/pics/sub/1.jpg',
    ]);
  });

  it('does not scan when the folder dialog is cancelled', async () => {
    const { view, sh } = setup({ scan_folder: answer([]) }, { open: async () => null });
    await view.addFolder();
    expect(sh.calls).toEqual([]);
  });

  it('removes one row, and clearing empties the batch and every result', () => {
    const { view, state } = setup();
    view.appendPaths(['/a', '/b', '/c']);
    view.removeFile(1);
    expect(state.files.map((f) => f.path)).toEqual(['/a', '/c']);
    state.previewData = cleanPreview;
    state.imageResults = [{ original_path: '/a', new_path: null, error: 'x', original_size: 1, new_size: null }];
    state.fileOpResults = [{ path: '/a', new_path: null, error: null, checksum: 'ab' }];
    view.clearFiles();
    expect(state.files).toEqual([]);
    expect(state.previewData).toBeNull();
    expect(state.imageResults).toEqual([]);
    expect(state.fileOpResults).toEqual([]);
  });
});

describe('drops', () => {
  it('appends the paths the shell delivers and follows its drag hover until detached', async () => {
    let drop: (paths: string[]) => void = () => {};
    let hover: (inside: boolean) => void = () => {};
    const stopped: string[] = [];
    const { view, state } = setup({ list_recipes: answer([]), scan_folder: (args) => [args.folder] }, {
      onFileDrop: (cb) => {
        drop = cb;
        return () => stopped.push('drop');
      },
      onDragHover: (cb) => {
        hover = cb;
        return () => stopped.push('hover');
      },
    });
    await view.attach();
    hover(true);
    expect(state.dragOver).toBe(true);
    drop(['/in/one.txt', '/in/two.txt']);
    hover(false);
    await flushPromises();
    expect(state.dragOver).toBe(false);
    expect(state.files.map((f) => f.name)).toEqual(['one.txt', 'two.txt']);
    view.detach();
    expect(stopped.sort()).toEqual(['drop', 'hover']);
  });

  it.each([
    ['desktop', 0],
    ['browser', 1],
  ] as const)('a drop on the list itself in %s mode adds nothing (%i messages)', (mode, said) => {
    // The desktop window delivers the same drop with paths; a browser gives
    // only names, which no run could use, so the page says to pick the files.
    const { view, state, messages } = setup({}, { mode });
    view.dropOnList(['a.txt', 'b.txt']);
    expect(state.files).toEqual([]);
    expect(messages).toHaveLength(said);
    if (said) expect(messages[0]).toContain('添加文件');
  });
});

// ---- chains

describe('chain entries', () => {
  it('appends the kind to the shown section with its defaults and opens the editor on that entry', () => {
    const { view, state } = setup();
    state.section = 'image';
    view.addEntry(kind('image', 'watermark'));
    expect(state.imageOps).toEqual([
      entry('watermark', { text: '', font_size: 24, color: '#FFFFFF80', position: 'center' }),
    ]);
    expect(state.rules).toEqual([]);
    // The editor edits the chain's own entry, not a copy.
    state.editing!.params.text = '©';
    expect(state.imageOps[0].params.text).toBe('©');
  });

  it('removing the entry being edited closes the editor', () => {
    const { view, state } = setup();
    view.addEntry(kind('rename', 'insert'));
    view.addEntry(kind('rename', 'number'));
    view.removeEntry('rename', 1);
    expect(state.editing).toBeNull();
    expect(state.rules.map((r) => r.type)).toEqual(['insert']);
  });
});

// ---- preview

describe('preview', () => {
  function withChains(s: ReturnType<typeof setup>) {
    s.view.appendPaths(['/d/a.txt', '/d/b.jpg']);
    s.state.rules = [entry('insert', { text: 'x_', position: 0 }), entry('date', { format: 'YYYY' }, false)];
    s.state.imageOps = [entry('resize', { width: 10, height: null, keep_aspect: true })];
    s.state.fileOps = [entry('checksum', { algorithm: 'sha1' })];
    s.state.previewData = cleanPreview;
  }

  const pairs = [['/d/a.txt', 'a.txt'], ['/d/b.jpg', 'b.jpg']];
  const imageResult = [{ original_path: '/d/b.jpg', new_path: '/d/b_1.jpg', error: null, original_size: 2048, new_size: 1024 }];
  const filePreview = [{ path: '/d/a.txt', operation: 'checksum', new_path: null, checksum: 'sha1', changes: [], error: null }];

  it.each([
    ['rename', 'preview_rename', { files: pairs, rules: [{ type: 'insert', text: 'x_', position: 0 }] }, 'previewData', { ...cleanPreview, conflicts: 1 }],
    ['image', 'preview_image_ops', { files: ['/d/a.txt', '/d/b.jpg'], ops: [{ type: 'resize', width: 10, height: null, keep_aspect: true }] }, 'imageResults', imageResult],
    // The file section's preview is a dry run: execute_file_ops is never called.
    ['file', 'preview_file_ops', { files: pairs, ops: [{ type: 'checksum', algorithm: 'sha1' }] }, 'fileOpPreview', filePreview],
  ] as const)('in the %s section calls %s and stores the answer', async (section, command, args, field, result) => {
    const s = setup({ [command]: answer(result) });
    withChains(s);
    s.state.section = section;
    await s.view.preview();
    expect(s.sh.calls).toEqual([{ command, args }]);
    expect(s.state[field]).toEqual(result);
    // Image and file previews drop the rename preview; busy is never set.
    expect(s.state.previewData).toEqual(section === 'rename' ? result : null);
    expect(s.messages).toEqual([]);
    expect(s.state.busy).toBe(false);
  });

  it.each([
    ['rename', 'preview_rename'],
    ['image', 'preview_image_ops'],
    ['file', 'preview_file_ops'],
  ] as const)('a failing preview in the %s section says why and leaves the results as they were', async (section, command) => {
    const s = setup({ [command]: fail('规则错误: bad') });
    withChains(s);
    s.state.section = section;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.view.preview();
    error.mockRestore();
    expect(s.messages).toEqual(['预览失败: 规则错误: bad']);
    expect(s.state.previewData).toEqual(cleanPreview);
    // The rename panel shows the failure too, until the next answer.
    expect(s.state.previewError).toBe(section === 'rename' ? '规则错误: bad' : null);
  });

  it.each([
    ['an empty batch', [], [entry('date', {})], '请先添加文件'],
    ['rules missing though an image operation exists', ['/d/a'], [], '请先添加规则'],
  ])('with %s says so and calls nothing', async (_, files, rules, message) => {
    const s = setup();
    s.view.appendPaths(files);
    s.state.rules = rules;
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    await s.view.preview();
    expect(s.messages).toEqual([message]);
    expect(s.sh.calls).toEqual([]);
  });
});

// ---- execute

describe('execute', () => {
  it.each<[Section, string, boolean, RenamePreview | null, string]>([
    ['rename', 'empty batch', false, null, '请先添加文件'],
    ['rename', 'no rules', true, null, '请先添加规则'],
    ['rename', 'a preview with a conflict', true, { ...cleanPreview, conflicts: 1 }, '存在冲突或错误，请先在预览中解决'],
    ['rename', 'a preview with an error', true, { ...cleanPreview, errors: ['路径过长'] }, '存在冲突或错误，请先在预览中解决'],
    ['image', 'no image operations', true, null, '请先添加图片处理操作'],
    ['file', 'no file operations', true, null, '请先添加文件操作'],
  ])('in the %s section with %s refuses locally', async (section, _, withFiles, previewData, message) => {
    const s = setup();
    if (withFiles) s.view.appendPaths(['/d/a.txt']);
    if (message !== '请先添加规则') s.state.rules = [entry('insert', { text: 'a', position: 0 })];
    if (section === 'rename') s.state.imageOps = [entry('rotate', { degrees: 90 })];
    else s.state.fileOps = section === 'image' ? [entry('checksum', {})] : [];
    s.state.section = section;
    s.state.previewData = previewData;
    await s.view.execute();
    expect(s.messages).toEqual([message]);
    expect(s.sh.calls).toEqual([]);
  });

  const results = {
    execute_rename: [['/d/a.txt', '/d/an.txt']],
    execute_image_ops: [{ original_path: '/d/a.txt', new_path: '/d/a_1.png', error: null, original_size: 5, new_size: 4 }],
    execute_file_ops: [{ path: '/d/a.txt', new_path: '/d/文档/a.txt', error: null, checksum: null }],
  };

  it.each([
    ['rename', 'execute_rename', null, '执行成功！可点击撤销恢复', '/d/an.txt'],
    ['image', 'execute_image_ops', 'imageResults', '图片处理完成！', '/d/a.txt'],
    ['file', 'execute_file_ops', 'fileOpResults', '文件操作完成！', '/d/文档/a.txt'],
  ] as const)(
    'in the %s section runs %s with busy set, stores and reports',
    async (section, command, field, message, where) => {
    let busyDuringRun: boolean | null = null;
    const s = setup({
      [command]: () => {
        busyDuringRun = s.state.busy;
        return structuredClone(results[command]);
      },
    });
    s.view.appendPaths(['/d/a.txt']);
    s.state.rules = [entry('insert', { text: 'n', position: 1 })];
    s.state.imageOps = [entry('convert', { format: 'png', quality: 85 })];
    s.state.fileOps = [entry('classify_move', { by: 'type', destination: '/archive' })];
    s.state.previewData = section === 'rename' ? cleanPreview : null;
    s.state.section = section;
    await s.view.execute();
    expect(busyDuringRun).toBe(true);
    expect(s.state.busy).toBe(false);
    expect(s.sh.calls.map((c) => c.command)).toEqual([command]);
    if (field) expect(s.state[field]).toEqual(results[command]);
    expect(s.messages).toEqual([message]);
    // The batch lists the file where the run left it; an image run keeps its input.
    expect(s.state.files).toEqual([{ path: where, name: where.split('/').pop() }]);
  });

  it.each(['rename', 'image', 'file'] as const)(
    'in the %s section reports a failure and clears busy',
    async (section) => {
    const s = setup({
      execute_rename: fail('规则错误: 存在冲突'),
      execute_image_ops: fail('规则错误: 存在冲突'),
      execute_file_ops: fail('规则错误: 存在冲突'),
    });
    s.view.appendPaths(['/d/a.txt']);
    s.state.rules = [entry('insert', { text: 'n', position: 1 })];
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' })];
    s.state.section = section;
    await s.view.execute();
    expect(s.messages).toEqual(['执行失败: 规则错误: 存在冲突']);
    expect(s.state.busy).toBe(false);
  });

  it.each([
    ['image', 'image-progress', 'execute_image_ops'],
    ['file', 'file-progress', 'execute_file_ops'],
  ] as const)(
    'shows the %s run progress while it is in flight, then stops listening',
    async (section, event, command) => {
    const seen: (Progress | null)[] = [];
    const s = setup({
      [command]: () => {
        seen.push(s.state.progress);
        s.hub.emit(event, { done: 1, total: 3, path: '/d/a' });
        seen.push(s.state.progress);
        s.hub.emit(event, { done: 3, total: 3, path: '/d/c' });
        seen.push(s.state.progress);
        return [];
      },
    });
    s.view.appendPaths(['/d/a', '/d/b', '/d/c']);
    s.state.imageOps = [entry('strip_exif', {})];
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' })];
    s.state.section = section;
    await s.view.execute();
    expect(seen).toEqual([null, { done: 1, total: 3, path: '/d/a' }, { done: 3, total: 3, path: '/d/c' }]);
    expect(s.state.progress).toBeNull();
    expect(s.hub.count(event)).toBe(0);
  });

  it('shows the image preview\'s progress as a preview, not as a run, and holds the buttons', async () => {
    const seen: { previewing: boolean; busy: boolean; progress: Progress | null }[] = [];
    const s = setup({
      preview_image_ops: () => {
        s.hub.emit('image-progress', { done: 1, total: 2, path: '/d/a.png' });
        seen.push({ previewing: s.state.previewing, busy: s.state.busy, progress: s.state.progress });
        return [];
      },
    });
    s.view.appendPaths(['/d/a.png', '/d/b.png']);
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    s.state.section = 'image';
    await s.view.preview();
    expect(seen).toEqual([{ previewing: true, busy: true, progress: { done: 1, total: 2, path: '/d/a.png' } }]);
    expect(s.state).toMatchObject({ previewing: false, busy: false, progress: null });
    expect(s.hub.count('image-progress')).toBe(0);
  });

  it('stops listening to progress when the run fails too', async () => {
    const s = setup({ execute_image_ops: fail('IO错误: 磁盘已满') });
    s.view.appendPaths(['/d/a']);
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    s.state.section = 'image';
    await s.view.execute();
    expect(s.hub.count('image-progress')).toBe(0);
    expect(s.messages).toEqual(['执行失败: IO错误: 磁盘已满']);
  });
});

// ---- results follow their chain and files

/** A command whose answers wait until released by hand, in any order. */
function held() {
  const answers: { args: Record<string, unknown>; resolve: (v: unknown) => void }[] = [];
  const handler: Handler = (args) => new Promise((resolve) => answers.push({ args, resolve }));
  return { answers, handler };
}

const previewOf = (...names: string[]): RenamePreview => ({
  items: names.map((n) => ({ original_name: n, new_name: `x_${n}`, path: `/d/${n}`, conflict: false, error: null })),
  conflicts: 0,
  errors: [],
});

describe('stale results', () => {
  const imageResult = { original_path: '/d/a.jpg', new_path: null, error: null, original_size: 5, new_size: null };
  const fileResult = { path: '/d/a.jpg', new_path: null, error: null, checksum: 'ab' };

  // change, then whether it clears the rename preview, the image results, the file results
  it.each<[string, (s: ReturnType<typeof setup>) => unknown, boolean, boolean, boolean]>([
    ['a rule parameter edited', (s) => (s.state.rules[0].params.text = 'y_'), true, false, false],
    ['a rule switched off', (s) => (s.state.rules[0].enabled = false), true, false, false],
    ['a rule added', (s) => s.view.addEntry(kind('rename', 'date')), true, false, false],
    ['a rule removed', (s) => s.view.removeEntry('rename', 0), true, false, false],
    ['a recipe loaded', (s) => s.view.loadRecipe(recipe()), true, true, true],
    ['an image operation edited', (s) => (s.state.imageOps[0].params.degrees = 180), false, true, false],
    ['a file operation removed', (s) => s.view.removeEntry('file', 0), false, false, true],
    ['a file added', (s) => s.view.appendPaths(['/d/c.jpg']), true, true, true],
    ['a file removed', (s) => s.view.removeFile(0), true, true, true],
    ['the list ordered by name', (s) => s.view.setOrder({ key: 'name' }), true, true, true],
  ])('%s: clears at once the results made before', (_, change, rename, image, file) => {
    const s = setup();
    s.view.appendPaths(['/d/b.jpg', '/d/a.jpg']);
    s.state.rules = [entry('insert', { text: 'x_', position: 0 })];
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' })];
    s.state.previewData = { ...cleanPreview, conflicts: 1 };
    s.state.imageResults = [imageResult];
    s.state.fileOpResults = [fileResult];
    change(s);
    expect(s.state.previewData).toEqual(rename ? null : { ...cleanPreview, conflicts: 1 });
    expect(s.state.imageResults).toEqual(image ? [] : [imageResult]);
    expect(s.state.fileOpResults).toEqual(file ? [] : [fileResult]);
  });

  it('a preview with a conflict no longer blocks the run once the rules changed', async () => {
    const s = setup({ execute_rename: answer([]) });
    s.view.appendPaths(['/d/a.txt']);
    s.state.rules = [entry('insert', { text: 'x_', position: 0 })];
    s.state.previewData = { ...cleanPreview, conflicts: 1 };
    await s.view.execute();
    expect(s.messages).toEqual(['存在冲突或错误，请先在预览中解决']);
    s.state.rules[0].params.text = 'y_';
    await s.view.execute();
    expect(s.sh.callsOf('execute_rename')).toHaveLength(1);
    expect(s.messages[1]).toBe('执行成功！可点击撤销恢复');
  });

  it('an image preview answered after the chain changed is dropped', async () => {
    const h = held();
    const s = setup({ preview_image_ops: h.handler });
    s.view.appendPaths(['/d/a.jpg']);
    s.state.imageOps = [entry('rotate', { degrees: 90 })];
    s.state.section = 'image';
    const asked = s.view.preview();
    s.state.imageOps[0].params.degrees = 270;
    h.answers[0].resolve([imageResult]);
    await asked;
    expect(s.state.imageResults).toEqual([]);
  });
});

describe('live rename preview', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function live(handlers: Handlers) {
    const s = setup({ list_recipes: answer([]), ...handlers });
    await s.view.attach();
    return s;
  }

  it('refreshes once, 300 ms after the last of several quick changes, without a click', async () => {
    const s = await live({ preview_rename: (args) => previewOf(...args.files.map((f) => f[1])) });
    s.view.appendPaths(['/d/a.txt']);
    s.state.rules = [entry('insert', { text: 'x', position: 0 })];
    await vi.advanceTimersByTimeAsync(200);
    s.state.rules[0].params.text = 'x_';
    s.view.appendPaths(['/d/b.txt']);
    await vi.advanceTimersByTimeAsync(299);
    expect(s.sh.callsOf('preview_rename')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sh.callsOf('preview_rename')).toEqual([
      { files: [['/d/a.txt', 'a.txt'], ['/d/b.txt', 'b.txt']], rules: [{ type: 'insert', text: 'x_', position: 0 }] },
    ]);
    expect(s.state.previewData).toEqual(previewOf('a.txt', 'b.txt'));
    expect(s.messages).toEqual([]);
  });

  it.each<[string, (s: ReturnType<typeof setup>) => void]>([
    ['no files', (s) => (s.state.rules = [entry('insert', { text: 'x', position: 0 })])],
    ['only rules switched off', (s) => {
      s.view.appendPaths(['/d/a.txt']);
      s.state.rules = [entry('insert', { text: 'x', position: 0 }, false)];
    }],
    ['the view left', (s) => {
      s.view.appendPaths(['/d/a.txt']);
      s.state.rules = [entry('insert', { text: 'x', position: 0 })];
      s.view.detach();
    }],
  ])('asks nothing with %s', async (_, change) => {
    const s = await live({ preview_rename: answer(cleanPreview) });
    change(s);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.sh.callsOf('preview_rename')).toEqual([]);
  });

  it('lets only the latest answer land, whichever arrives first', async () => {
    const h = held();
    const s = await live({ preview_rename: h.handler });
    s.view.appendPaths(['/d/a.txt']);
    s.state.rules = [entry('insert', { text: 'x', position: 0 })];
    await vi.advanceTimersByTimeAsync(300);
    s.state.rules[0].params.text = 'y';
    await vi.advanceTimersByTimeAsync(300);
    expect(h.answers).toHaveLength(2);
    h.answers[1].resolve(previewOf('new'));
    await vi.advanceTimersByTimeAsync(0);
    h.answers[0].resolve(previewOf('old'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state.previewData).toEqual(previewOf('new'));
    // The button's answer wins over a live one asked before it, and stops the one pending.
    s.state.rules[0].params.text = 'z';
    await vi.advanceTimersByTimeAsync(300);
    s.state.rules[0].params.text = 'w';
    const clicked = s.view.preview();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.answers).toHaveLength(4);
    h.answers[3].resolve(previewOf('button'));
    await clicked;
    h.answers[2].resolve(previewOf('stale'));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state.previewData).toEqual(previewOf('button'));
  });

  it('shows a live failure in the panel without a message box', async () => {
    const s = await live({ preview_rename: fail('规则错误: 正则表达式无效') });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    s.view.appendPaths(['/d/a.txt']);
    // The page's own check takes a look-behind; the program's engine refuses it.
    s.state.rules = [entry('regex', { pattern: '(?<=a)b', capture_group: 1 })];
    await vi.advanceTimersByTimeAsync(300);
    error.mockRestore();
    expect(s.state.previewError).toBe('规则错误: 正则表达式无效');
    expect(s.messages).toEqual([]);
    s.state.rules[0].params.pattern = '(a)';
    expect(s.state.previewError).toBeNull();
  });
});

describe('the order of the batch', () => {
  const stat = (path: string, size: number | null, modified: number | null = 0) => ({ path, size, modified });

  it('orders by size through stat_files, and numbering follows the list', async () => {
    const s = setup({
      stat_files: (args) => args.paths.map((p) => stat(p, { '/d/big': 900, '/d/small': 10, '/d/mid': 50 }[p] ?? null)),
      preview_rename: answer(cleanPreview),
    });
    s.view.appendPaths(['/d/big', '/d/small', '/d/gone', '/d/mid']);
    await s.view.setOrder({ key: 'size' });
    expect(s.sh.callsOf('stat_files')).toEqual([{ paths: ['/d/big', '/d/small', '/d/gone', '/d/mid'] }]);
    expect(s.state.files.map((f) => f.name)).toEqual(['small', 'mid', 'big', 'gone']);
    // Turned at once with the sizes known, then checked against fresh ones.
    const turning = s.view.setOrder({ descending: true });
    expect(s.state.files.map((f) => f.name)).toEqual(['big', 'mid', 'small', 'gone']);
    await turning;
    expect(s.state.files.map((f) => f.name)).toEqual(['big', 'mid', 'small', 'gone']);
    expect(s.sh.callsOf('stat_files')).toHaveLength(2);
    // What is sent is the list as shown.
    s.state.rules = [entry('number', { start: 1, step: 1, digits: 3, prefix: '', suffix: '' })];
    await s.view.preview();
    expect(s.sh.callsOf('preview_rename')[0].files).toEqual([
      ['/d/big', 'big'], ['/d/mid', 'mid'], ['/d/small', 'small'], ['/d/gone', 'gone'],
    ]);
    // Back to the order of adding.
    await s.view.setOrder({ key: 'added', descending: false });
    expect(s.state.files.map((f) => f.name)).toEqual(['big', 'small', 'gone', 'mid']);
  });

  it('sorts files added later into place, asking only for their details', async () => {
    const sizes: Record<string, number> = { '/d/b': 2, '/d/a': 1, '/d/c': 3, '/d/0': 0 };
    const s = setup({ stat_files: (args) => args.paths.map((p) => stat(p, sizes[p])) });
    s.view.appendPaths(['/d/b', '/d/a']);
    await s.view.setOrder({ key: 'size' });
    s.view.appendPaths(['/d/c', '/d/0']);
    // Shown at once, at the end until their sizes are known.
    expect(s.state.files.map((f) => f.name)).toEqual(['a', 'b', 'c', '0']);
    await flushPromises();
    expect(s.state.files.map((f) => f.name)).toEqual(['0', 'a', 'b', 'c']);
    expect(s.sh.callsOf('stat_files')).toEqual([{ paths: ['/d/b', '/d/a'] }, { paths: ['/d/c', '/d/0'] }]);
  });

  it('orders by name naturally and keeps removing and clearing in step', async () => {
    const s = setup();
    s.view.appendPaths(['/p/IMG_10.jpg', '/p/img_3.jpg', '/q/IMG_2.jpg']);
    await s.view.setOrder({ key: 'name' });
    expect(s.state.files.map((f) => f.name)).toEqual(['IMG_2.jpg', 'img_3.jpg', 'IMG_10.jpg']);
    s.view.removeFile(1);
    await s.view.setOrder({ key: 'added' });
    expect(s.state.files.map((f) => f.path)).toEqual(['/p/IMG_10.jpg', '/q/IMG_2.jpg']);
    s.view.clearFiles();
    s.view.appendPaths(['/z']);
    expect(s.state.files.map((f) => f.path)).toEqual(['/z']);
  });

  it('keeps the order it has when the details cannot be read', async () => {
    const s = setup({ stat_files: fail('no answer') });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    s.view.appendPaths(['/d/b', '/d/a']);
    await s.view.setOrder({ key: 'modified' });
    error.mockRestore();
    expect(s.state.files.map((f) => f.name)).toEqual(['b', 'a']);
  });
});

describe('runs that partly fail, and chains that cannot run', () => {
  const image = (error: string | null) => ({ original_path: '/d/a.png', new_path: error ? null : '/d/a.jpg', error, original_size: 5, new_size: error ? null : 4 });
  const file = (error: string | null) => ({ path: '/d/a.txt', new_path: null, error, checksum: error ? null : 'ab' });

  it.each<[Section, string, string, unknown[]]>([
    ['image', '图片处理完成！', 'execute_image_ops', [image(null), image(null)]],
    ['image', '图片处理完成，2/3 个文件失败', 'execute_image_ops', [image('图片错误: 无法解码'), image(null), image('图片错误: x')]],
    ['image', '图片处理失败：全部 1 个文件失败', 'execute_image_ops', [image('图片错误: 无法解码')]],
    ['image', '图片处理失败：全部 2 个文件失败', 'execute_image_ops', [image('图片错误: 无法解码'), image('图片错误: x')]],
    ['image', '图片处理完成！', 'execute_image_ops', []],
    ['file', '文件操作完成！', 'execute_file_ops', [file(null)]],
    ['file', '文件操作完成，1/2 项失败', 'execute_file_ops', [file(null), file('文件操作错误: 拒绝访问')]],
    ['file', '文件操作失败：全部 2 项失败', 'execute_file_ops', [file('文件操作错误: 拒绝访问'), file('文件操作错误: x')]],
  ])('a %s run says %s', async (section, message, command, results) => {
    const s = setup({ [command]: answer(results) });
    s.view.appendPaths(['/d/a.png']);
    s.state.imageOps = [entry('convert', { format: 'jpeg', quality: 85 })];
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' })];
    s.state.section = section;
    await s.view.execute();
    expect(s.messages).toEqual([message]);
  });

  it('has both partial-failure and all-failed texts in English too', () => {
    expect(main.en['main.msg.imagePartial']).toBe('Image processing finished: {failed} of {total} files failed');
    expect(main.en['main.msg.filePartial']).toBe('File operations finished: {failed} of {total} steps failed');
    expect(main.en['main.msg.imageAllFailed']).toBe('Image processing failed: all {n} files failed');
    expect(main.en['main.msg.fileAllFailed']).toBe('File operations failed: all {n} steps failed');
  });

  it.each([
    ['an empty destination', '', '请为"分类移动"选择目标目录'],
    ['a relative destination', 'archive', '"分类移动"的目标目录必须是完整路径（如 D:\\归档）'],
  ])('with %s, Preview and Run of the file section refuse and call nothing', async (_, destination, message) => {
    const s = setup({ execute_file_ops: answer([]) });
    s.view.appendPaths(['/d/a.txt']);
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' }), entry('classify_move', { by: 'type', destination })];
    s.state.section = 'file';
    await s.view.preview();
    await s.view.execute();
    expect(s.messages).toEqual([message, message]);
    expect(s.sh.calls).toEqual([]);
  });

  it('takes fresh pictures of the files a run wrote', async () => {
    let side = 8;
    const s = setup({
      execute_image_ops: () => {
        side = 16;
        return [image(null)];
      },
      get_thumbnail: (args) => ({ width: side, height: side, data_url: `data:${args.path}` }),
    });
    for (const path of ['/d/a.png', '/d/a.jpg', '/d/other.jpg']) s.view.thumbnails.want(path);
    await flushPromises();
    s.view.appendPaths(['/d/a.png']);
    s.state.imageOps = [entry('convert', { format: 'jpeg', quality: 85 })];
    s.state.section = 'image';
    await s.view.execute();
    await flushPromises();
    const width = (path: string) => {
      const thumb = s.view.thumbnails.get(path);
      return thumb?.state === 'ready' ? thumb.width : null;
    };
    expect([width('/d/a.png'), width('/d/a.jpg'), width('/d/other.jpg')]).toEqual([16, 16, 8]);
  });
});

describe('drops on the window', () => {
  it('adds a dropped folder as its files and a dropped file as itself, in drop order', async () => {
    let drop: (paths: string[]) => void = () => {};
    const s = setup(
      {
        list_recipes: answer([]),
        scan_folder: (args) => {
          if (args.folder === '/in/pics') return ['/in/pics/1.jpg', '/in/pics/sub/2.jpg'];
          if (args.folder === '/in/locked') throw 'IO错误: 拒绝访问';
          return [args.folder];
        },
      },
      { mode: 'desktop', onFileDrop: (cb) => ((drop = cb), () => {}) },
    );
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.view.attach();
    drop(['/in/a.txt', '/in/pics', '/in/locked', '/in/b.txt']);
    await flushPromises();
    error.mockRestore();
    expect(s.sh.callsOf('scan_folder').map((a) => a.folder)).toEqual(['/in/a.txt', '/in/pics', '/in/locked', '/in/b.txt']);
    expect(s.state.files.map((f) => f.path)).toEqual(['/in/a.txt', '/in/pics/1.jpg', '/in/pics/sub/2.jpg', '/in/b.txt']);
  });
});

// ---- undo

describe('undo', () => {
  const summary = (id: string) => ({
    id,
    timestamp: '2026-12-13 09:00:00',
    operation: 'rename',
    file_count: 1,
    description: '',
    source: 'page',
    folder: null,
  });
  const details = (id: string) => ({ ...summary(id), steps: [], more: 0 });

  it('says so when nothing can be undone, and opens no dialog', async () => {
    const s = setup({ list_undo: answer([]) });
    await s.view.undo();
    expect(s.messages).toEqual(['没有可撤销的操作']);
    expect(s.view.history.state.open).toBe(false);
    expect(s.sh.callsOf('undo_operation')).toEqual([]);
  });

  it('opens on the newest record and undoes only the one chosen, once confirmed', async () => {
    const s = setup({
      list_undo: answer([summary('newest'), summary('older')]),
      undo_details: (args) => details(args.id),
      undo_operation: answer(null),
    });
    await s.view.undo();
    expect(s.view.history.state.selected).toBe('newest');
    expect(s.sh.callsOf('undo_operation')).toEqual([]);
    await s.view.history.select('older');
    await s.view.confirmUndo();
    expect(s.sh.callsOf('undo_operation')).toEqual([{ id: 'older' }]);
    expect(s.messages).toEqual(['撤销成功']);
    expect(s.view.history.state.open).toBe(false);
  });

  it.each([
    ['list_undo', { list_undo: fail('内部错误: x') }, '撤销失败: 内部错误: x'],
    ['undo_operation', { list_undo: answer([summary('a')]), undo_details: answer(details('a')), undo_operation: fail('1 个文件未能恢复: /d/a.txt (目标已存在)') }, '撤销失败: 1 个文件未能恢复: /d/a.txt (目标已存在)'],
    ['undo_operation answering other than null', { list_undo: answer([summary('a')]), undo_details: answer(details('a')), undo_operation: answer('有文件未恢复') }, '撤销失败: 有文件未恢复'],
  ])('reports a failure of %s', async (_, handlers, message) => {
    const s = setup(handlers);
    await s.view.undo();
    if (s.view.history.state.open) await s.view.confirmUndo();
    expect(s.messages).toEqual([message]);
  });
});

// ---- recipes

describe('recipes', () => {
  let consoleError: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => consoleError.mockRestore());

  it('loads the list when attached; a failed load only goes to the console', async () => {
    const ok = setup({ list_recipes: answer([recipe()]) });
    await ok.view.attach();
    expect(ok.state.recipes.map((r) => r.name)).toEqual(['照片整理']);
    const bad = setup({ list_recipes: fail('IO错误: x') });
    await bad.view.attach();
    expect(bad.state.recipes).toEqual([]);
    expect(bad.messages).toEqual([]);
    expect(consoleError).toHaveBeenCalledWith('Load recipes failed:', 'IO错误: x');
  });

  it('saves the current chains under the given name and reloads the list', async () => {
    const s = setup({ save_recipe: answer(null), list_recipes: answer([recipe()]) }, {}, ['周报']);
    s.state.rules = [entry('date', { format: 'YYYY' }, false)];
    s.state.imageOps = [entry('rotate', { degrees: 270 })];
    s.state.fileOps = [entry('checksum', { algorithm: 'md5' })];
    await s.view.saveRecipe();
    expect(s.questions).toEqual(['请输入配方名称：']);
    expect(s.sh.calls).toEqual([
      {
        command: 'save_recipe',
        args: {
          recipe: {
            id: String(NOW.getTime()),
            name: '周报',
            rules: [{ type: 'date', params: { format: 'YYYY' }, enabled: false }],
            image_ops: [{ type: 'rotate', params: { degrees: 270 } }],
            file_ops: [{ type: 'checksum', params: { algorithm: 'md5' } }],
            created_at: '2026-12-13T09:15:30.250Z',
            updated_at: '2026-12-13T09:15:30.250Z',
          },
        },
      },
      { command: 'list_recipes', args: {} },
    ]);
    expect(s.messages).toEqual(['配方「周报」已保存']);
    expect(s.state.recipes).toHaveLength(1);
  });

  it.each([
    ['a cancelled prompt', null],
    ['an empty name', ''],
  ])('stops on %s', async (_, name) => {
    const s = setup({ save_recipe: answer(null) }, {}, [name]);
    await s.view.saveRecipe();
    expect(s.sh.calls).toEqual([]);
    expect(s.messages).toEqual([]);
  });

  it('reports a failed save', async () => {
    const s = setup({ save_recipe: fail('IO错误: 只读') }, {}, ['x']);
    await s.view.saveRecipe();
    expect(s.messages).toEqual(['保存失败: IO错误: 只读']);
  });

  it('loading replaces the three chains, closes the panel, keeps the batch and drops the stale previews', async () => {
    const s = setup({ list_recipes: answer([recipe()]) });
    await s.view.attach();
    s.view.appendPaths(['/d/a']);
    s.state.previewData = cleanPreview;
    s.state.rules = [entry('regex', { pattern: '', capture_group: 1 })];
    s.state.recipeBarOpen = true;
    s.view.loadRecipe(s.state.recipes[0]);
    expect(s.state.rules).toEqual([
      entry('insert', { text: 'p_', position: 0 }, false),
      entry('date', { format: 'YYYY' }),
    ]);
    expect(s.state.imageOps).toEqual([entry('rotate', { degrees: 180 })]);
    expect(s.state.fileOps).toEqual([entry('checksum', { algorithm: 'md5' })]);
    expect(s.state.recipeBarOpen).toBe(false);
    expect(s.state.files).toHaveLength(1);
    // The old preview was made with other rules.
    expect(s.state.previewData).toBeNull();
    // Editing a loaded chain does not change the listed recipe.
    s.state.imageOps[0].params.degrees = 90;
    expect(s.state.recipes[0].image_ops).toEqual([{ type: 'rotate', params: { degrees: 180 } }]);
  });

  it('exports through the save dialog and the text writer', async () => {
    const written: [string, string][] = [];
    const saveOptions: unknown[] = [];
    const s = setup({ export_recipe: answer('{"name":"照片整理"}') }, {
      save: async (o) => {
        saveOptions.push(o);
        return '/out/照片整理.json';
      },
      writeText: async (path, text) => {
        written.push([path, text]);
      },
    });
    await s.view.exportRecipe(recipe());
    expect(s.sh.callsOf('export_recipe')).toEqual([{ recipe: recipe() }]);
    expect(saveOptions).toEqual([
      { defaultName: '照片整理.json', filters: [{ name: 'JSON', extensions: ['json'] }] },
    ]);
    expect(written).toEqual([['/out/照片整理.json', '{"name":"照片整理"}']]);
    expect(s.messages).toEqual(['配方已导出到: /out/照片整理.json']);
  });

  it.each<[string, Handlers, Shell['save'], Shell['writeText'], string[]]>([
    ['a cancelled dialog ends silently', { export_recipe: answer('{}') }, async () => null, async () => {}, []],
    ['a failed export command', { export_recipe: fail('内部错误: x') }, async () => '/o.json', async () => {}, ['导出失败: 内部错误: x']],
    ['a failed write', { export_recipe: answer('{}') }, async () => '/o.json', async () => Promise.reject('IO错误: 拒绝访问'), ['导出失败: IO错误: 拒绝访问']],
  ])('export: %s', async (_, handlers, save, writeText, messages) => {
    const s = setup(handlers, { save, writeText });
    await s.view.exportRecipe(recipe());
    expect(s.messages).toEqual(messages);
  });

  it('imports a chosen file: read, import, save, reload, report', async () => {
    const imported = recipe({ id: '42', name: '导入的' });
    const opened: unknown[] = [];
    const s = setup(
      { import_recipe: answer(imported), save_recipe: answer(null), list_recipes: answer([imported]) },
      {
        open: async (o) => {
          opened.push(o);
          return ['/in/r.json'];
        },
        readText: async (path) => `text of ${path}`,
      },
    );
    await s.view.importRecipe();
    expect(opened).toEqual([{ filters: [{ name: 'JSON', extensions: ['json'] }] }]);
    expect(s.sh.calls).toEqual([
      { command: 'import_recipe', args: { json: 'text of /in/r.json' } },
      { command: 'save_recipe', args: { recipe: imported } },
      { command: 'list_recipes', args: {} },
    ]);
    expect(s.state.recipes.map((r) => r.id)).toEqual(['42']);
    expect(s.messages).toEqual(['配方「导入的」已导入']);
  });

  it.each<[string, Handlers, Shell['open'], Shell['readText'], string[]]>([
    ['a cancelled dialog', {}, async () => null, async () => '', []],
    ['an unreadable file', {}, async () => ['/r.json'], async () => Promise.reject('IO错误: 不存在'), ['导入失败: IO错误: 不存在']],
    ['a bad recipe text', { import_recipe: fail('配方格式错误: x') }, async () => ['/r.json'], async () => '{', ['导入失败: 配方格式错误: x']],
    ['a failed save', { import_recipe: answer(recipe()), save_recipe: fail('IO错误: 只读') }, async () => ['/r.json'], async () => '{}', ['导入失败: IO错误: 只读']],
  ])('import: %s', async (_, handlers, open, readText, messages) => {
    const s = setup(handlers, { open, readText });
    await s.view.importRecipe();
    expect(s.messages).toEqual(messages);
    expect(s.sh.callsOf('list_recipes')).toEqual([]);
  });

  it('deletes by id without asking and reloads; a failure is reported', async () => {
    const ok = setup({ delete_recipe: answer(null), list_recipes: answer([]) });
    await ok.view.deleteRecipe(recipe());
    expect(ok.sh.calls).toEqual([
      { command: 'delete_recipe', args: { id: '1700000000000' } },
      { command: 'list_recipes', args: {} },
    ]);
    expect(ok.questions).toEqual([]);
    const bad = setup({ delete_recipe: fail('未找到配方') });
    await bad.view.deleteRecipe(recipe());
    expect(bad.messages).toEqual(['删除失败: 未找到配方']);
  });
});

// ---- the page

describe('main view page', () => {
  let messages: string[] = [];
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    messages = [];
    vi.spyOn(dialogs, 'message').mockImplementation((text) => {
      messages.push(text);
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    useShell(null);
  });

  async function mountWith(handlers: Handlers, overrides: Partial<Shell> = {}) {
    const hub = eventHub();
    const sh = fakeShell({ list_recipes: answer([recipe()]), ...handlers }, { listen: hub.listen, ...overrides });
    useShell(sh);
    const wrapper = mount(MainView, { attachTo: document.body });
    await flushPromises();
    const el = (id: string) => wrapper.get(`[data-testid="${id}"]`);
    const all = (id: string) => wrapper.findAll(`[data-testid="${id}"]`);
    return { wrapper, sh, hub, el, all };
  }

  it('starts empty with the hints word for word, the run buttons disabled and the recipes loaded', async () => {
    const { el, wrapper } = await mountWith({});
    expect(el('file-list-empty').element.textContent).toBe(' 拖入文件或点击"添加文件" ');
    expect(el('preview-empty').findAll('div').map((d) => d.element.textContent)).toEqual([
      ' 添加规则后点击"预览"',
      '查看新旧文件名对照 ',
    ]);
    expect(el('chain-empty').text()).toBe('点击上方按钮添加规则');
    for (const id of ['preview', 'execute', 'clear-files']) {
      expect(el(id).attributes('disabled')).toBeDefined();
    }
    expect(wrapper.find('[data-testid="file-count"]').exists()).toBe(false);
    await el('recipe-toggle').trigger('click');
    expect(el('recipe-name').text()).toBe('照片整理');
    expect(el('recipe-date').text()).toBe('2026-11-02');
    wrapper.unmount();
  });

  it('opens the entry editor on an added entry and again from the row label', async () => {
    const { el, all, wrapper } = await mountWith({});
    await el('section-image').trigger('click');
    expect(all('add-bar-image')[0].findAll('button').map((b) => b.text())).toEqual([
      '+ 改尺寸', '+ 转格式', '+ 压缩', '+ 旋转', '+ 去EXIF', '+ 水印', '+ 图片水印', '+ 圆角', '+ 边框', '+ 裁剪',
    ]);
    await el('add-compress').trigger('click');
    expect(all('editor-veil')).toHaveLength(1);
    await el('editor-done').trigger('click');
    expect(all('editor-veil')).toHaveLength(0);
    expect(el('chain-label').text()).toBe('压缩质量');
    expect(el('chain-params').attributes('data-params')).toBe('{"quality":85}');
    expect(all('chain-enabled')).toHaveLength(0);
    await el('chain-label').trigger('click');
    expect(all('editor-veil')).toHaveLength(1);
    wrapper.unmount();
  });

  it('shows the run progress in the execute button while an image run is in flight', async () => {
    let finish: (value: unknown) => void = () => {};
    const { el, all, hub, wrapper } = await mountWith(
      { execute_image_ops: () => new Promise((resolve) => (finish = resolve)) },
      { open: async () => ['/d/a.png', '/d/b.png', '/d/c.png', '/d/d.png'] },
    );
    await el('add-files').trigger('click');
    await flushPromises();
    expect(el('file-count').text()).toBe('4 个文件');
    expect(all('file-row').map((r) => r.attributes('title'))).toEqual(['/d/a.png', '/d/b.png', '/d/c.png', '/d/d.png']);
    await el('section-image').trigger('click');
    await el('add-rotate').trigger('click');
    await el('editor-done').trigger('click');
    expect(el('execute').text()).toBe('执行');
    await el('execute').trigger('click');
    expect(el('execute').text()).toBe('执行中...');
    expect(el('preview').attributes('disabled')).toBeDefined();
    hub.emit('image-progress', { done: 1, total: 4, path: '/d/b.png' });
    await nextTick();
    expect(el('execute-progress').text()).toBe('1/4');
    expect(el('execute-progress').attributes('aria-valuenow')).toBe('1');
    finish([{ original_path: '/d/b.png', new_path: '/d/b_1.png', error: null, original_size: 1536, new_size: 1023 }]);
    await flushPromises();
    expect(all('execute-progress')).toHaveLength(0);
    expect(el('execute').text()).toBe('执行');
    expect(el('image-result-size').text()).toBe('1.5 KB → 1023 B');
    expect(messages).toEqual(['图片处理完成！']);
    wrapper.unmount();
  });

  it('shows a rename preview with its summary, tags, marked rows and error lines', async () => {
    const { el, all, wrapper } = await mountWith(
      {
        preview_rename: answer({
          items: [
            { original_name: 'a.txt', new_name: 'x.txt', path: '/d/a.txt', conflict: true, error: null },
            { original_name: 'b.txt', new_name: 'x.txt', path: '/d/b.txt', conflict: true, error: null },
            { original_name: 'c.txt', new_name: 'c?.txt', path: '/d/c.txt', conflict: false, error: '非法字符' },
            { original_name: 'd.txt', new_name: 'y.txt', path: '/d/d.txt', conflict: false, error: null },
          ],
          conflicts: 2,
          errors: ['c.txt: 非法字符'],
        }),
      },
      { open: async () => ['/d/a.txt', '/d/b.txt', '/d/c.txt', '/d/d.txt'] },
    );
    await el('add-files').trigger('click');
    await flushPromises();
    await el('add-replace').trigger('click');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    expect(el('preview-items').element.textContent).toBe('4 项 ');
    expect(el('preview-conflicts').text()).toBe('2 冲突');
    expect(el('preview-errors').text()).toBe('1 错误');
    expect(all('preview-row').map((r) => r.classes('marked'))).toEqual([true, true, true, false]);
    expect(all('preview-conflict-tag').map((t) => t.text())).toEqual(['冲突', '冲突']);
    expect(el('preview-error-tag').text()).toBe('非法字符');
    expect(el('preview-error-line').text()).toBe('c.txt: 非法字符');
    wrapper.unmount();
  });

  it('shows file results with the new path and a cut checksum', async () => {
    const sum = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
    const { el, all, wrapper } = await mountWith(
      {
        execute_file_ops: answer([
          { path: '/d/a.txt', new_path: null, error: null, checksum: sum },
          { path: '/d/b.txt', new_path: '/d/文档/b.txt', error: null, checksum: null },
          { path: '/d/c.txt', new_path: null, error: '拒绝访问', checksum: null },
        ]),
      },
      { open: async () => ['/d/a.txt'] },
    );
    await el('add-files').trigger('click');
    await el('section-file').trigger('click');
    expect(el('preview-empty').element.textContent).toBe(' 点击"预览"查看文件操作结果 ');
    await el('add-checksum').trigger('click');
    await el('editor-done').trigger('click');
    await el('execute').trigger('click');
    await flushPromises();
    expect(all('file-result-row')).toHaveLength(3);
    expect(el('file-result-checksum').text()).toBe(`${sum.slice(0, 24)}...`);
    expect(el('file-result-new-path').text()).toBe('/d/文档/b.txt');
    expect(el('file-result-error').text()).toBe('拒绝访问');
    wrapper.unmount();
  });

  it('renders only a screenful of a batch of ten thousand files, and scrolls to any of them', async () => {
    const paths = Array.from({ length: 10000 }, (_, i) => `/big/f${i}.txt`);
    const { el, all, wrapper } = await mountWith({}, { open: async () => paths });
    await el('add-files').trigger('click');
    await flushPromises();
    expect(el('file-count').text()).toBe('10000 个文件');
    const rows = all('file-row');
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.length).toBeLessThan(100);
    const list = el('file-rows').element as HTMLElement;
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${10000 * 32}px`);
    list.scrollTop = 32 * 5000;
    await el('file-rows').trigger('scroll');
    expect(all('file-row').map((r) => r.attributes('title'))).toContain('/big/f5000.txt');
    expect(all('file-row').length).toBeLessThan(100);
    wrapper.unmount();
  });

  it('shows image rows with their thumbnail and size, and a failed row with its name and the whole error on hover', async () => {
    const long = `图片错误: 无法解码 ${'很长的原因 '.repeat(30)}`;
    const { el, all, wrapper } = await mountWith(
      {
        execute_image_ops: answer([
          { original_path: '/d/ok.png', new_path: '/d/ok.jpg', error: null, original_size: 2048, new_size: 1024 },
          { original_path: '/d/bad.png', new_path: null, error: long, original_size: 10, new_size: null },
        ]),
        get_thumbnail: (args) => ({ width: 1920, height: 1080, data_url: `data:image/jpeg;base64,${args.path}` }),
      },
      { open: async () => ['/d/ok.png', '/d/bad.png'] },
    );
    await el('add-files').trigger('click');
    await el('section-image').trigger('click');
    await el('add-rotate').trigger('click');
    await el('editor-done').trigger('click');
    await el('execute').trigger('click');
    await flushPromises();
    expect(messages).toEqual(['图片处理完成，1/2 个文件失败']);
    const [ok, bad] = all('image-result-row');
    // After a run the row shows the file written, with its pixel size.
    expect(ok.get('[data-testid=image-thumb]').attributes('data-path')).toBe('/d/ok.jpg');
    expect(ok.get('img').attributes('src')).toBe('data:image/jpeg;base64,/d/ok.jpg');
    expect(ok.get('[data-testid=image-result-size]').text()).toBe('2.0 KB → 1.0 KB');
    expect(ok.get('[data-testid=image-result-dims]').text()).toBe('1920 × 1080');
    expect(bad.get('.new').text()).toBe('bad.png');
    expect(bad.get('[data-testid=image-result-error]').attributes('title')).toBe(long);
    expect(bad.get('[data-testid=image-thumb]').attributes('data-path')).toBe('/d/bad.png');
    wrapper.unmount();
  });

  it('shows a failed preview in the panel as well as in a message', async () => {
    const { el, wrapper } = await mountWith(
      { preview_rename: fail('规则错误: 正则表达式无效') },
      { open: async () => ['/d/a.txt'] },
    );
    await el('add-files').trigger('click');
    await el('add-regex').trigger('click');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    expect(messages).toEqual(['预览失败: 规则错误: 正则表达式无效']);
    expect(el('preview-failed').text()).toBe('预览失败: 规则错误: 正则表达式无效');
    wrapper.unmount();
  });

  it('orders the list by the chosen key and direction', async () => {
    const { el, all, sh, wrapper } = await mountWith(
      { stat_files: (args) => args.paths.map((path, i) => ({ path, size: [5, 20, 10][i], modified: i })) },
      { open: async () => ['/d/IMG_10.jpg', '/d/img_9.jpg', '/d/IMG_1.jpg'] },
    );
    await el('add-files').trigger('click');
    await flushPromises();
    const names = () => all('file-row').map((r) => r.text().replace('×', '').trim());
    await el('file-order').setValue('name');
    await flushPromises();
    expect(names()).toEqual(['IMG_1.jpg', 'img_9.jpg', 'IMG_10.jpg']);
    await el('file-order-direction').trigger('click');
    await flushPromises();
    expect(names()).toEqual(['IMG_10.jpg', 'img_9.jpg', 'IMG_1.jpg']);
    expect(el('file-order-direction').attributes('title')).toBe('降序');
    await el('file-order').setValue('size');
    await flushPromises();
    expect(names()).toEqual(['img_9.jpg', 'IMG_1.jpg', 'IMG_10.jpg']);
    expect(sh.callsOf('stat_files')).toHaveLength(1);
    wrapper.unmount();
  });

  it.each([
    ['desktop', 1],
    ['browser', 0],
  ] as const)('in %s mode one drop on the file list is added at most once', async (mode, rows) => {
    let shellDrop: (paths: string[]) => void = () => {};
    const { el, all, wrapper } = await mountWith({ scan_folder: (args) => [args.folder] }, {
      mode,
      onFileDrop: (cb) => {
        shellDrop = cb;
        return () => {};
      },
    });
    // The desktop window reports the drop with its path, and the page sees it too.
    if (mode === 'desktop') shellDrop(['/home/u/a.txt']);
    await flushPromises();
    await el('file-list').trigger('dragenter');
    expect(el('file-list').classes('hover')).toBe(true);
    await el('file-list').trigger('drop', { dataTransfer: { files: [{ name: 'a.txt' }, { name: 'b.txt' }] } });
    expect(el('file-list').classes('hover')).toBe(false);
    expect(all('file-row')).toHaveLength(rows);
    wrapper.unmount();
  });

  it.each([
    ['splitter-files', 'ArrowRight', { files: 226, preview: 420 }],
    ['splitter-files', 'ArrowLeft', { files: 194, preview: 420 }],
    ['splitter-preview', 'ArrowLeft', { files: 210, preview: 436 }],
    ['splitter-preview', 'ArrowRight', { files: 210, preview: 404 }],
    ['splitter-preview', 'ArrowUp', null],
  ] as const)('%s, key %s: a separator that the left and right arrows move by 16 px, the sizes kept', async (id, key, kept) => {
    localStorage.removeItem(SIZES_KEY);
    // A row 1100 px wide leaves the side panels room to grow.
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1100);
    const { el, wrapper } = await mountWith({});
    const splitter = el(id);
    expect(splitter.attributes()).toMatchObject({ role: 'separator', tabindex: '0', 'aria-orientation': 'vertical' });
    expect(splitter.attributes('aria-label')).toBe(main.zh['main.panels.resize']);
    await splitter.trigger('keydown', { key });
    const sizes = kept ?? DEFAULT_SIZES;
    expect(el('file-list').attributes('style')).toContain(`flex-basis: ${sizes.files}px`);
    expect(el('preview-panel').attributes('style')).toContain(`flex-basis: ${sizes.preview}px`);
    expect(JSON.parse(localStorage.getItem(SIZES_KEY) ?? 'null')).toEqual(kept);
    wrapper.unmount();
  });
});

describe('main view texts', () => {
  it('has the same keys in the Chinese and English tables', () => {
    expect(Object.keys(main.en).sort()).toEqual(Object.keys(main.zh).sort());
  });
});

describe('a rename chain with a wrong field', () => {
  it('is not sent; the panel and the message name the rule and the field', async () => {
    const { view, state, sh, messages } = setup({ preview_rename: () => cleanPreview });
    view.appendPaths(['/d/a.txt']);
    state.rules = [entry('number', { start: -5, step: 1, digits: 3, prefix: '', suffix: '' })];
    await view.preview();
    expect(sh.callsOf('preview_rename')).toHaveLength(0);
    expect(state.previewError).toMatch(/^编号 · 起始值: /);
    expect(messages).toHaveLength(1);
    expect(messages[0]).not.toMatch(/invalid args/);
  });

  it('turns an argument refusal of the program into the entry it names', async () => {
    const refusal = 'invalid args `rules` for command `preview_rename`: invalid type: string "", expected u32';
    const { view, state } = setup({ preview_rename: fail(refusal) });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    view.appendPaths(['/d/a.txt']);
    state.rules = [entry('date', { format: 'YYYYMMDD' })];
    await view.preview();
    error.mockRestore();
    expect(state.previewError).not.toMatch(/invalid args/);
    expect(state.previewError).toContain('日期');
  });
});
