// The main view tells what is on disk: the batch follows runs and undos, the
// file operations' preview changes nothing, the undo dialog shows what an
// undo will do, and the rename preview reads at a glance.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dialogs } from '../src/dialogs';
import { setLocale } from '../src/i18n';
import type { ChainEntry } from '../src/model/chains';
import { afterFileOps, afterRename, afterUndo, gone } from '../src/model/follow-run';
import { createMainView, LIVE_PREVIEW_DELAY_MS, type MainDialogs } from '../src/model/main-view';
import { DEFAULT_SIZES, dragWidth, loadSizes, MIN_SIZES, SIZES_KEY } from '../src/model/panel-sizes';
import type { FileOpResult, RenamePreview, UndoDetails, UndoSummary } from '../src/model/records';
import { nameDiff, renameCounts } from '../src/model/rename-rows';
import { localDateTime, shownSteps } from '../src/model/undo-history';
import { useShell } from '../src/shell';
import type { Shell } from '../src/shell/types';
import MainView from '../src/views/MainView.vue';
import { answer, fail, fakeShell, type Handler, type Handlers } from './fake-shell';

// ---- helpers

/** The environment of the test process, where TZ chooses the local time zone. */
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const startZone = env.TZ;

/** Sets the local time zone; undefined puts back the one the tests started with. */
function setZone(zone: string | undefined = startZone): void {
  if (zone === undefined) delete env.TZ;
  else env.TZ = zone;
}

function setup(handlers: Handlers = {}, overrides: Partial<Shell> = {}) {
  const sh = fakeShell({ list_recipes: answer([]), ...handlers }, overrides);
  const messages: string[] = [];
  const d: MainDialogs = { message: (text) => void messages.push(text), ask: () => null };
  const view = createMainView(sh, d);
  return { sh, view, state: view.state, messages };
}

const entry = (type: string, params: Record<string, unknown>): ChainEntry => ({ type, params, enabled: true });
const paths = (s: ReturnType<typeof setup>) => s.state.files.map((f) => f.path);
const names = (s: ReturnType<typeof setup>) => s.state.files.map((f) => f.name);

const record = (id: string, over: Partial<UndoSummary> = {}): UndoSummary => ({
  id,
  timestamp: '2026-12-13 09:00:00',
  operation: 'rename',
  file_count: 2,
  description: `重命名 ${id}`,
  source: 'page',
  folder: null,
  ...over,
});

const detailsOf = (id: string, steps: UndoDetails['steps'], more = 0): UndoDetails => ({
  ...record(id),
  steps,
  more,
});

const opResult = (path: string, new_path: string | null, error: string | null = null): FileOpResult => ({
  path,
  new_path,
  error,
  checksum: null,
});

// ---- where files are after a run or an undo

describe('the batch after a run, worked out from the answer', () => {
  const sent = [{ path: '/d/a.txt' }, { path: '/d/b.txt' }, { path: '/d/a.txt' }];

  it.each<[string, unknown, unknown[]]>([
    ['every move, in batch order', [['/d/a.txt', '/d/x1.txt'], ['/d/b.txt', '/d/x2.txt'], ['/d/a.txt', '/d/x3.txt']], ['/d/x1.txt', '/d/x2.txt', '/d/x3.txt']],
    ['a name left as it was', [['/d/a.txt', '/d/a.txt'], ['/d/b.txt', '/d/y.txt'], ['/d/a.txt', '/d/a.txt']], [null, '/d/y.txt', null]],
    ['a pair naming another file is not trusted', [['/d/b.txt', '/d/x.txt'], ['/d/b.txt', '/d/y.txt']], [null, '/d/y.txt', null]],
    ['no list at all', null, [null, null, null]],
  ])('rename: %s', (_, moves, expected) => {
    expect(afterRename(sent, moves)).toEqual(expected);
  });

  it.each<[string, FileOpResult[], unknown[]]>([
    [
      'a checksum block then a move block: result k is file k mod n',
      [opResult('/d/a.txt', null), opResult('/d/b.txt', null), opResult('/d/a.txt', null),
        opResult('/d/a.txt', '/s/docs/a.txt'), opResult('/d/b.txt', '/s/docs/b.txt'), opResult('/d/a.txt', null, '文件操作错误: 文件不存在')],
      ['/s/docs/a.txt', '/s/docs/b.txt', null],
    ],
    ['a failed move leaves the file', [opResult('/d/a.txt', null, '拒绝访问'), opResult('/d/b.txt', '/s/b.txt'), opResult('/d/a.txt', '/s/a (1).txt')], [null, '/s/b.txt', '/s/a (1).txt']],
    ['an answer of another shape is matched by path', [opResult('/d/b.txt', '/s/b.txt')], [null, '/s/b.txt', null]],
  ])('file operations: %s', (_, results, expected) => {
    expect(afterFileOps(sent, results)).toEqual(expected);
  });

  const undo = detailsOf('r', [
    { action: 'move_back', path: '/d/x1.txt', to: '/d/a.txt' },
    { action: 'move_back', path: '/d/x2.txt', to: '/d/b.txt' },
    { action: 'remove', path: '/d/out.jpg', to: null },
    { action: 'restore_attributes', path: '/d/keep.txt', to: null },
  ]);
  const batch = [{ path: '/d/x1.txt' }, { path: '/d/x2.txt' }, { path: '/d/out.jpg' }, { path: '/d/keep.txt' }];

  it('undo: moved files go back, deleted outputs leave, the rest stay', () => {
    expect(afterUndo(batch, undo)).toEqual(['/d/a.txt', '/d/b.txt', gone, null]);
  });

  it('undo that failed in part: only what the disk shows done is followed', () => {
    const onDisk = new Set(['/d/a.txt', '/d/x2.txt', '/d/b.txt', '/d/out.jpg', '/d/keep.txt']);
    expect(afterUndo(batch, undo, (p) => onDisk.has(p))).toEqual(['/d/a.txt', null, null, null]);
    // Nothing known about the disk: nothing is moved.
    expect(afterUndo(batch, undo, () => undefined)).toEqual([null, null, null, null]);
  });
});

// ---- the main view's flows

describe('the batch follows the run', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a rename run moves every row to its new name, and the live preview is made anew from there', async () => {
    const previews: unknown[] = [];
    const s = setup({
      preview_rename: (args) => {
        previews.push(args.files);
        const items = args.files.map(([path, name]) => ({
          original_name: name, new_name: `n_${name}`, path, conflict: false, error: null,
        }));
        return { items, conflicts: 0, errors: [] } satisfies RenamePreview;
      },
      execute_rename: answer([['/d/a.txt', '/d/n_a.txt'], ['/d/b.txt', '/d/n_b.txt']]),
    });
    await s.view.attach();
    s.view.appendPaths(['/d/a.txt', '/d/b.txt']);
    s.state.rules = [entry('insert', { text: 'n_', position: 0 })];
    await vi.advanceTimersByTimeAsync(LIVE_PREVIEW_DELAY_MS);
    expect(s.state.previewData?.items.map((i) => i.new_name)).toEqual(['n_a.txt', 'n_b.txt']);

    await s.view.execute();
    expect(s.messages).toEqual(['执行成功！可点击撤销恢复']);
    expect(s.state.files).toEqual([
      { path: '/d/n_a.txt', name: 'n_a.txt' },
      { path: '/d/n_b.txt', name: 'n_b.txt' },
    ]);
    // The old preview is gone at once; the new one is asked for the new paths.
    expect(s.state.previewData).toBeNull();
    await vi.advanceTimersByTimeAsync(LIVE_PREVIEW_DELAY_MS);
    expect(previews.at(-1)).toEqual([['/d/n_a.txt', 'n_a.txt'], ['/d/n_b.txt', 'n_b.txt']]);
    expect(s.state.previewData?.items.map((i) => i.new_name)).toEqual(['n_n_a.txt', 'n_n_b.txt']);
    s.view.detach();
  });

  it('a rename run re-reads the sizes of the renamed files when the list is ordered by size', async () => {
    const asked: string[][] = [];
    const s = setup({
      stat_files: (args) => {
        asked.push(args.paths);
        const size: Record<string, number> = { '/d/a.txt': 2, '/d/b.txt': 1, '/d/z.txt': 0 };
        return args.paths.map((path) => ({ path, size: size[path], modified: 0 }));
      },
      // The batch is sent smallest first: b, then a.
      execute_rename: answer([['/d/b.txt', '/d/b.txt'], ['/d/a.txt', '/d/z.txt']]),
    });
    await s.view.setOrder({ key: 'size' });
    s.view.appendPaths(['/d/a.txt', '/d/b.txt']);
    await vi.runAllTimersAsync();
    s.state.rules = [entry('replace', { find: 'a', replace: 'z' })];
    await s.view.execute();
    await vi.runAllTimersAsync();
    expect(asked.at(-1)).toEqual(['/d/z.txt']);
    expect(names(s)).toEqual(['z.txt', 'b.txt']);
  });

  it('a file-operation run moves the sorted files and leaves the others, and its preview never ran it', async () => {
    const s = setup({
      preview_file_ops: answer([
        { path: '/d/a.txt', operation: 'classify_move', new_path: '/s/docs/a.txt', checksum: null, changes: [], error: null },
        { path: '/d/b.xyz', operation: 'classify_move', new_path: null, checksum: null, changes: [], error: '文件操作错误: 文件不存在' },
      ]),
      execute_file_ops: answer([opResult('/d/a.txt', '/s/docs/a.txt'), opResult('/d/b.xyz', null, '文件操作错误: 文件不存在')]),
    });
    s.view.appendPaths(['/d/a.txt', '/d/b.xyz']);
    s.state.fileOps = [entry('classify_move', { by: 'type', destination: '/s' })];
    s.state.section = 'file';
    await s.view.preview();
    expect(s.sh.calls.map((c) => c.command)).toEqual(['preview_file_ops']);
    expect(s.state.fileOpPreview.map((p) => p.new_path)).toEqual(['/s/docs/a.txt', null]);
    expect(paths(s)).toEqual(['/d/a.txt', '/d/b.xyz']);

    await s.view.execute();
    expect(s.sh.callsOf('execute_file_ops')).toHaveLength(1);
    expect(paths(s)).toEqual(['/s/docs/a.txt', '/d/b.xyz']);
    // The run's results replace the dry run's.
    expect(s.state.fileOpPreview).toEqual([]);
    expect(s.state.fileOpResults).toHaveLength(2);
    expect(s.messages).toEqual(['文件操作完成，1/2 项失败']);
  });

  it('an image run keeps its inputs in the batch and shows its results as written files', async () => {
    const s = setup({
      preview_image_ops: answer([{ original_path: '/d/a.png', new_path: '/d/a.jpeg', error: null, original_size: 5, new_size: 3, format: 'jpeg', width: 4, height: 2 }]),
      execute_image_ops: answer([{ original_path: '/d/a.png', new_path: '/d/a.jpeg', error: null, original_size: 5, new_size: 3, format: 'jpeg', width: 4, height: 2 }]),
    });
    s.view.appendPaths(['/d/a.png']);
    s.state.imageOps = [entry('convert', { format: 'jpeg', quality: 85 })];
    s.state.section = 'image';
    await s.view.preview();
    expect(s.state.imageRun).toBe(false);
    await s.view.execute();
    expect(s.state.imageRun).toBe(true);
    expect(paths(s)).toEqual(['/d/a.png']);
  });
});

describe('the undo dialog', () => {
  const steps = [
    { action: 'move_back', path: '/d/n_a.txt', to: '/d/a.txt' },
    { action: 'move_back', path: '/d/n_b.txt', to: '/d/b.txt' },
  ];

  function undoable(undoOperation: Handler = answer(null), extra: Handlers = {}) {
    const asked: string[] = [];
    const s = setup({
      list_undo: answer([record('new'), record('old', { source: 'watcher', folder: '/inbox' })]),
      undo_details: (args) => {
        asked.push(args.id);
        return args.id === 'new' ? detailsOf('new', steps) : detailsOf('old', [], 0);
      },
      undo_operation: undoOperation,
      ...extra,
    });
    s.view.appendPaths(['/d/n_a.txt', '/d/n_b.txt', '/d/other.txt']);
    return { ...s, asked };
  }

  it('opens on the newest record with what undoing it does; cancel undoes nothing', async () => {
    const s = undoable();
    await s.view.undo();
    const h = s.view.history.state;
    expect(h.open).toBe(true);
    expect(h.records.map((r) => r.id)).toEqual(['new', 'old']);
    expect(h.selected).toBe('new');
    expect(h.details?.steps).toEqual(steps);
    s.view.history.close();
    expect(h.open).toBe(false);
    expect(s.sh.callsOf('undo_operation')).toEqual([]);
    expect(s.messages).toEqual([]);
  });

  it('the details of an earlier choice answered late do not replace the latest', async () => {
    let release: (v: unknown) => void = () => {};
    const s = setup({
      list_undo: answer([record('new'), record('old')]),
      undo_details: (args) =>
        args.id === 'new' ? new Promise((resolve) => (release = resolve)) : detailsOf('old', []),
    });
    const opening = s.view.undo();
    await flushPromises();
    await s.view.history.select('old');
    release(detailsOf('new', steps));
    await opening;
    expect(s.view.history.state.selected).toBe('old');
    expect(s.view.history.state.details?.id).toBe('old');
  });

  it('undoing a rename puts the rows back where the files went', async () => {
    const s = undoable();
    await s.view.undo();
    await s.view.confirmUndo();
    expect(s.sh.callsOf('undo_operation')).toEqual([{ id: 'new' }]);
    expect(s.messages).toEqual(['撤销成功']);
    expect(paths(s)).toEqual(['/d/a.txt', '/d/b.txt', '/d/other.txt']);
  });

  it('an undo that failed in part says the core\'s text and moves back only the files found back', async () => {
    const text = '1 个文件未能恢复: /d/n_b.txt (目标已存在)';
    const s = undoable(fail(text), {
      stat_files: (args) =>
        args.paths.map((path) => ({
          path,
          size: ['/d/a.txt', '/d/n_b.txt', '/d/b.txt'].includes(path) ? 1 : null,
          modified: 0,
        })),
    });
    await s.view.undo();
    await s.view.confirmUndo();
    expect(s.messages).toEqual([`撤销失败: ${text}`]);
    expect(paths(s)).toEqual(['/d/a.txt', '/d/n_b.txt', '/d/other.txt']);
    expect(s.view.history.state.open).toBe(false);
  });

  it('undoing an image run drops its deleted outputs from the batch and clears the results', async () => {
    const s = setup({
      list_undo: answer([record('img', { operation: 'image_process' })]),
      undo_details: answer(detailsOf('img', [{ action: 'remove', path: '/d/a.jpeg', to: null }])),
      undo_operation: answer(null),
    });
    s.view.appendPaths(['/d/a.png', '/d/a.jpeg']);
    s.state.imageResults = [{ original_path: '/d/a.png', new_path: '/d/a.jpeg', error: null, original_size: 1, new_size: 1 }];
    await s.view.undo();
    await s.view.confirmUndo();
    expect(paths(s)).toEqual(['/d/a.png']);
    expect(s.state.imageResults).toEqual([]);
  });
});

// ---- texts of the dialog and the preview

describe('the undo dialog\'s texts', () => {
  afterEach(() => setZone());

  it.each([
    ['Asia/Shanghai', '2026-12-13 20:05:09', '2026-12-14 04:05:09'],
    ['America/New_York', '2026-01-01 03:00:00', '2025-12-31 22:00:00'],
    ['UTC', 'not a time', 'not a time'],
  ])('shows a UTC time in %s local time', (zone, utc, local) => {
    setZone(zone);
    expect(localDateTime(utc)).toBe(local);
  });

  it.each([
    [3, 0, 3, 0],
    [5, 0, 5, 0],
    [7, 0, 5, 2],
    [500, 120, 5, 615],
  ])('%i steps listed and %i not: shows %i and "and %i more"', (listed, more, shown, rest) => {
    const step = { action: 'remove', path: '/x', to: null };
    const result = shownSteps(detailsOf('r', Array.from({ length: listed }, () => step), more));
    expect([result.steps.length, result.more]).toEqual([shown, rest]);
  });
});

describe('the rename preview rows', () => {
  it.each([
    ['IMG_001.jpg', 'holiday_001.jpg', { head: '', changed: 'holiday', tail: '_001.jpg' }],
    ['a.txt', 'a.TXT', { head: 'a.', changed: 'TXT', tail: '' }],
    ['a.txt', 'a.txt', { head: 'a.txt', changed: '', tail: '' }],
    ['aaa.txt', 'aa.txt', { head: 'aa', changed: '', tail: '.txt' }],
    ['ab.txt', 'abab.txt', { head: 'ab', changed: 'ab', tail: '.txt' }],
    ['照片.jpg', '照片_1.jpg', { head: '照片', changed: '_1', tail: '.jpg' }],
    ['x😀.png', 'y😀.png', { head: '', changed: 'y', tail: '😀.png' }],
  ])('%s → %s marks the changed part', (before, after, diff) => {
    const d = nameDiff(before, after);
    expect(d).toEqual(diff);
    expect(d.head + d.changed + d.tail).toBe(after);
  });

  it('counts renamed, unchanged and problem rows as the rows are marked', () => {
    const item = (o: string, n: string, conflict = false, error: string | null = null) => ({
      original_name: o, new_name: n, path: `/d/${o}`, conflict, error,
    });
    expect(
      renameCounts([
        item('a', 'x'), item('b', 'x', true), item('c', 'x', true), item('d', 'd'), item('CON', 'CON', false, '保留名'), item('e', 'f'),
      ]),
    ).toEqual({ rename: 2, same: 1, problems: 3 });
  });
});

describe('panel sizes', () => {
  it.each<['files' | 'preview', number, number, number, number]>([
    // side, wanted, row width, other side, width taken
    ['files', 300, 900, 420, 220],
    ['files', 50, 900, 420, MIN_SIZES.files],
    ['preview', 500, 1720, 210, 500],
    ['preview', 2000, 1720, 210, 1720 - 210 - MIN_SIZES.chain],
  ])('%s dragged to %i in a row of %i beside %i takes %i', (side, wanted, total, other, width) => {
    expect(dragWidth(side, wanted, total, other)).toBe(width);
  });

  it.each([
    ['nothing kept', null, DEFAULT_SIZES],
    ['kept sizes', '{"files":300,"preview":500}', { files: 300, preview: 500 }],
    ['garbage', '{oops', DEFAULT_SIZES],
    ['too small or not numbers', '{"files":10,"preview":"wide"}', DEFAULT_SIZES],
  ])('loads %s', (_, kept, sizes) => {
    expect(loadSizes({ getItem: (key) => (key === SIZES_KEY ? kept : null) })).toEqual(sizes);
  });
});

// ---- the page

describe('the page', () => {
  let messages: string[] = [];
  beforeEach(() => {
    messages = [];
    vi.spyOn(dialogs, 'message').mockImplementation((text) => void messages.push(text));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    useShell(null);
    setLocale('zh-CN');
    setZone();
  });

  async function mountWith(handlers: Handlers, files: string[]) {
    const sh = fakeShell({ list_recipes: answer([]), ...handlers }, { open: async () => files });
    useShell(sh);
    const wrapper = mount(MainView, { attachTo: document.body });
    await flushPromises();
    await wrapper.get('[data-testid="add-files"]').trigger('click');
    await flushPromises();
    const el = (id: string) => wrapper.get(`[data-testid="${id}"]`);
    const all = (id: string) => wrapper.findAll(`[data-testid="${id}"]`);
    return { wrapper, sh, el, all };
  }

  it('the undo dialog lists each record with local time, count and source, and what undoing does', async () => {
    setZone('Asia/Shanghai');
    const many = Array.from({ length: 8 }, (_, i) => ({ action: 'move_back', path: `/d/n${i}.txt`, to: `/d/${i}.txt` }));
    const { el, all, sh, wrapper } = await mountWith(
      {
        list_undo: answer([
          record('p', { timestamp: '2026-12-13 20:00:00', file_count: 8 }),
          record('w', { source: 'watcher', folder: '/home/u/inbox', description: '' , operation: 'file_move' }),
          record('a', { source: 'apply' }),
        ]),
        undo_details: (args) =>
          args.id === 'p' ? detailsOf('p', many, 2) : detailsOf(args.id, [{ action: 'restore_attributes', path: '/d/x', to: null }]),
        undo_operation: answer(null),
      },
      [],
    );
    await el('undo').trigger('click');
    await flushPromises();
    expect(all('undo-record-description').map((e) => e.text())).toEqual(['重命名 p', '文件操作', '重命名 a']);
    expect(all('undo-record-time')[0].text()).toBe('2026-12-14 04:00:00');
    expect(all('undo-record-count')[0].text()).toBe('8 个文件');
    expect(all('undo-record-source').map((e) => e.text())).toEqual(['本页面', '文件夹监视：/home/u/inbox', 'parvex apply']);
    expect(all('undo-record').map((e) => e.attributes('aria-selected'))).toEqual(['true', 'false', 'false']);
    expect(all('undo-step').map((e) => e.text())).toEqual([0, 1, 2, 3, 4].map((i) => `移回 /d/n${i}.txt → /d/${i}.txt`));
    expect(el('undo-more').text()).toBe('以及另外 5 项');

    await all('undo-record')[1].trigger('click');
    await flushPromises();
    expect(all('undo-step').map((e) => e.text())).toEqual(['恢复属性和日期 /d/x']);
    expect(all('undo-more')).toHaveLength(0);

    await el('undo-cancel').trigger('click');
    expect(all('undo-dialog')).toHaveLength(0);
    expect(sh.callsOf('undo_operation')).toEqual([]);

    await el('undo').trigger('click');
    await flushPromises();
    await all('undo-record')[2].trigger('click');
    await flushPromises();
    await el('undo-confirm').trigger('click');
    await flushPromises();
    expect(sh.callsOf('undo_operation')).toEqual([{ id: 'a' }]);
    expect(messages).toEqual(['撤销成功']);
    expect(all('undo-dialog')).toHaveLength(0);
    wrapper.unmount();
  });

  it('the rename preview shows the counts, marks every clash, and shows unchanged rows as unchanged', async () => {
    const { el, all, wrapper } = await mountWith(
      {
        preview_rename: answer({
          items: [
            { original_name: 'a.txt', new_name: 'x.txt', path: '/d/a.txt', conflict: true, error: null },
            { original_name: 'b.txt', new_name: 'x.txt', path: '/d/b.txt', conflict: true, error: null },
            { original_name: 'same.txt', new_name: 'same.txt', path: '/d/same.txt', conflict: false, error: null },
            { original_name: 'IMG_1.jpg', new_name: 'trip_IMG_1.jpg', path: '/d/IMG_1.jpg', conflict: false, error: null },
          ],
          conflicts: 2,
          errors: [],
        }),
      },
      ['/d/a.txt', '/d/b.txt', '/d/same.txt', '/d/IMG_1.jpg'],
    );
    await el('add-insert').trigger('click');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    expect(el('preview-counts').text()).toBe('1 个将改名，1 个不变，2 个错误');
    const rows = all('preview-row');
    expect(rows.map((r) => r.classes('marked'))).toEqual([true, true, false, false]);
    expect(rows.map((r) => r.attributes('data-fate'))).toEqual(['problem', 'problem', 'same', 'rename']);
    expect(all('preview-same-tag').map((t) => t.text())).toEqual(['不变']);
    expect(rows[2].find('[data-testid=preview-changed]').exists()).toBe(false);
    expect(rows[3].get('[data-testid=preview-changed]').text()).toBe('trip_');
    expect(rows[3].get('.new').text()).toBe('trip_IMG_1.jpg');

    setLocale('en');
    await flushPromises();
    expect(el('preview-counts').text()).toBe('1 to rename, 1 unchanged, 2 errors');
    expect(el('preview-same-tag').text()).toBe('unchanged');
    wrapper.unmount();
  });

  it('the file operations\' preview shows target, changes, checksum and errors, and runs nothing', async () => {
    const { el, all, sh, wrapper } = await mountWith(
      {
        preview_file_ops: answer([
          { path: '/d/a.txt', operation: 'classify_move', new_path: '/s/documents/a (1).txt', checksum: null, changes: [], error: null },
          { path: '/d/b.txt', operation: 'modify_attributes', new_path: null, checksum: null, changes: [
            { field: 'read_only', before: false, after: true },
            { field: 'modified', before: '2026-01-01 08:00:00', after: '2026-12-06 10:00:00' },
          ], error: null },
          { path: '/d/c.txt', operation: 'modify_attributes', new_path: null, checksum: null, changes: [], error: null },
          { path: '/d/d.txt', operation: 'checksum', new_path: null, checksum: 'sha256', changes: [], error: null },
          { path: '/d/e.txt', operation: 'checksum', new_path: null, checksum: null, changes: [], error: '文件操作错误: 文件不存在' },
        ]),
      },
      ['/d/a.txt', '/d/b.txt', '/d/c.txt', '/d/d.txt', '/d/e.txt'],
    );
    await el('section-file').trigger('click');
    await el('add-checksum').trigger('click');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    expect(sh.callsOf('execute_file_ops')).toEqual([]);
    expect(el('file-preview-note').text()).toBe('预览：尚未执行任何操作');
    expect(all('file-preview-row')).toHaveLength(5);
    expect(el('file-preview-target').text()).toBe('→ /s/documents/a (1).txt');
    expect(all('file-preview-change').map((c) => c.text())).toEqual([
      '只读: 否 → 是',
      '修改时间: 2026-01-01 08:00:00 → 2026-12-06 10:00:00',
    ]);
    expect(el('file-preview-no-change').text()).toBe('无变化');
    expect(el('file-preview-checksum').text()).toBe('将计算 SHA256');
    expect(el('file-preview-error').text()).toBe('文件操作错误: 文件不存在');
    expect(all('file-preview-row').map((r) => r.classes('marked'))).toEqual([false, false, false, false, true]);
    wrapper.unmount();
  });

  it('the image preview shows the output name, format and size, and the error the run will meet', async () => {
    const { el, all, wrapper } = await mountWith(
      {
        preview_image_ops: answer([
          { original_path: '/d/a.png', new_path: '/d/a.jpeg', error: null, original_size: 2048, new_size: 1024, format: 'jpeg', width: 30, height: 20 },
          { original_path: '/d/b.png', new_path: null, error: '图片处理错误: 裁剪区域超出图片范围', original_size: 10, new_size: null, format: null, width: null, height: null },
        ]),
        get_thumbnail: fail('图片处理错误: 无法解码'),
      },
      ['/d/a.png', '/d/b.png'],
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await el('section-image').trigger('click');
    await el('add-rotate').trigger('click');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    const [ok, bad] = all('image-result-row');
    expect(ok.get('[data-testid=image-result-output]').text()).toBe('→ a.jpeg');
    expect(ok.get('[data-testid=image-result-format]').text()).toBe('JPEG');
    expect(ok.get('[data-testid=image-result-dims]').text()).toBe('30 × 20');
    expect(ok.get('[data-testid=image-result-size]').text()).toBe('2.0 KB → 1.0 KB');
    // Before the run the picture is of the input: the output does not exist yet.
    expect(ok.get('[data-testid=image-thumb]').attributes('data-path')).toBe('/d/a.png');
    expect(bad.get('[data-testid=image-result-error]').text()).toBe('图片处理错误: 裁剪区域超出图片范围');
    wrapper.unmount();
  });
});
