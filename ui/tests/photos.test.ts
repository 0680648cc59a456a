// The photo features of the page: the date a rule or a sort takes, the
// metadata rule, the marks of what a photo lacked, the metadata an image
// output keeps, the order by date taken and what counts as an image.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import EntryEditor from '../src/components/EntryEditor.vue';
import ResultThumb from '../src/components/main/ResultThumb.vue';
import { dialogs } from '../src/dialogs';
import { setLocale, t } from '../src/i18n';
import { findKind, kinds, newEntry, ruleChain, type ChainEntry } from '../src/model/chains';
import { imageFilters as editorImageFilters } from '../src/model/editor-fields';
import { needsStats, orderFiles, orderKeys, type FileStat, type OrderKey } from '../src/model/file-order';
import { IMAGE_EXTENSIONS, imageFilters, isImagePath } from '../src/model/images';
import { createMainView } from '../src/model/main-view';
import type { RenamePreviewItem } from '../src/model/records';
import { summary } from '../src/model/summary';
import { createThumbnails } from '../src/model/thumbnails';
import { chainProblemText } from '../src/model/validation';
import { useShell } from '../src/shell';
import MainView from '../src/views/MainView.vue';
import { answer, fakeShell, type Handlers } from './fake-shell';

enableAutoUnmount(afterEach);

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  setLocale('zh-CN');
  useShell(null);
});

const fresh = (type: string) => newEntry(findKind(type)!);
const openEditor = (entry: ChainEntry) => mount(EntryEditor, { props: { entry }, attachTo: document.body });
const field = (w: VueWrapper, key: string) => w.find(`[data-testid="editor-field"][data-key="${key}"]`);
const done = (w: VueWrapper) => w.find('[data-testid="editor-done"]').trigger('click');
const options = (w: VueWrapper, key: string) =>
  [...(field(w, key).element as HTMLSelectElement).options].map((o) => [o.text.trim(), o.value]);
const shownKeys = (w: VueWrapper) => w.findAll('[data-testid="editor-row"]').map((r) => r.attributes('data-key'));

async function choose(w: VueWrapper, key: string, value: string) {
  await field(w, key).setValue(value);
}

describe('the date a Date rule takes', () => {
  it.each([
    ['zh-CN', [['当前时间', 'now'], ['拍摄日期', 'taken'], ['修改日期', 'modified'], ['创建日期', 'created']]],
    ['en', [['Current time', 'now'], ['Date taken', 'taken'], ['Date modified', 'modified'], ['Date created', 'created']]],
  ])('offers the four sources (%s)', (language, expected) => {
    setLocale(language);
    expect(options(openEditor(fresh('date')), 'source')).toEqual(expected);
  });

  it('adds a rule as before: no source named, shown as the current time, and left so by "完成"', async () => {
    const entry = fresh('date');
    expect(entry.params).toEqual({ format: 'YYYYMMDD' });
    const w = openEditor(entry);
    expect((field(w, 'source').element as HTMLSelectElement).value).toBe('now');
    await done(w);
    expect(entry.params).toEqual({ format: 'YYYYMMDD' });
    expect(ruleChain([entry])).toEqual([{ type: 'date', format: 'YYYYMMDD' }]);
  });

  it.each([
    ['a rule without a source, set to taken', undefined, 'taken', { format: 'YYYYMMDD', source: 'taken' }],
    ['a rule without a source, set to modified', undefined, 'modified', { format: 'YYYYMMDD', source: 'modified' }],
    ['a rule of taken, set back to now', 'taken', 'now', { format: 'YYYYMMDD', source: 'now' }],
    ['a rule that names now, left as it is', 'now', 'now', { format: 'YYYYMMDD', source: 'now' }],
  ])('stores the chosen source: %s', async (_, before, chosen, after) => {
    const entry = fresh('date');
    if (before) entry.params.source = before;
    const w = openEditor(entry);
    await choose(w, 'source', chosen);
    await done(w);
    expect(entry.params).toEqual(after);
  });

  it('says the source in the chain row unless it is the current time', () => {
    const row = (params: Record<string, unknown>) => summary({ type: 'date', params });
    expect(row({ format: 'YYYYMMDD' })).toBe('日期 YYYYMMDD');
    expect(row({ format: 'YYYYMMDD', source: 'now' })).toBe('日期 YYYYMMDD');
    expect(row({ format: 'YYYY-MM-DD', source: 'taken' })).toBe('日期 YYYY-MM-DD · 拍摄日期');
    setLocale('en');
    expect(row({ format: 'YYYY-MM-DD', source: 'created' })).toBe('Date YYYY-MM-DD · Date created');
  });
});

describe('the metadata rule', () => {
  const metadataKind = () => kinds.rename.find((k) => k.type === 'metadata')!;

  it('has its add button and label in both languages, and starts on the camera model at the start', () => {
    expect([t(metadataKind().button), t(metadataKind().label)]).toEqual(['+ 元数据', '元数据']);
    setLocale('en');
    expect([t(metadataKind().button), t(metadataKind().label)]).toEqual(['+ Metadata', 'Metadata']);
    expect(newEntry(metadataKind()).params).toEqual({ field: 'camera_model', position: 0 });
  });

  it.each([
    ['zh-CN', ['相机品牌', '相机型号', '镜头', 'ISO', '焦距', '光圈', '快门', '宽度', '高度']],
    ['en', ['Camera make', 'Camera model', 'Lens', 'ISO', 'Focal length', 'Aperture', 'Exposure', 'Width', 'Height']],
  ])('offers the nine values, each by its name (%s)', (language, names) => {
    setLocale(language);
    const w = openEditor(fresh('metadata'));
    expect(options(w, 'field')).toEqual(
      ['camera_make', 'camera_model', 'lens', 'iso', 'focal_length', 'aperture', 'exposure', 'width', 'height'].map(
        (value, i) => [names[i], value],
      ),
    );
    expect((field(w, 'field').element as HTMLSelectElement).value).toBe('camera_model');
  });

  it('stores the chosen value and position', async () => {
    const entry = fresh('metadata');
    const w = openEditor(entry);
    await choose(w, 'field', 'focal_length');
    await field(w, 'position').setValue('4');
    await done(w);
    expect(ruleChain([entry])).toEqual([{ type: 'metadata', field: 'focal_length', position: 4 }]);
  });

  it.each([
    ['', '不能为空'],
    ['-1', '不能小于 0'],
    ['1.5', '必须是整数'],
    ['4294967296', '不能大于 4294967295'],
    ['0', null],
    ['12', null],
  ])('judges the position "%s" as Insert does: %s', async (typed, problem) => {
    const entry = reactive(fresh('metadata'));
    const w = openEditor(entry);
    await field(w, 'position').setValue(typed);
    const shown = w.find('[data-testid="editor-problem"][data-key="position"]');
    const button = w.find('[data-testid="editor-done"]').element as HTMLButtonElement;
    if (problem === null) {
      expect(shown.exists()).toBe(false);
      expect(button.disabled).toBe(false);
    } else {
      expect(shown.text()).toBe(problem);
      expect(button.disabled).toBe(true);
    }
    // The chain that would be sent is judged the same way, with the rule and field named.
    const sent: ChainEntry = { type: 'metadata', params: { field: 'iso', position: typed === '' ? '' : Number(typed) }, enabled: true };
    expect(chainProblemText([sent])).toBe(problem === null ? null : `元数据 · 位置: ${problem}`);
  });

  it('describes the row by the value and where it goes', () => {
    expect(summary({ type: 'metadata', params: { field: 'camera_model', position: 0 } })).toBe('元数据 相机型号 于开头');
    expect(summary({ type: 'metadata', params: { field: 'iso', position: 3 } })).toBe('元数据 ISO 于位置 3');
    setLocale('en');
    expect(summary({ type: 'metadata', params: { field: 'lens', position: 0 } })).toBe('Metadata Lens at the start');
  });
});

describe('"分类移动" by date taken, into folders of a format', () => {
  /** A classify_move entry with a usable destination, `by` and any more parameters. */
  function sorter(by: string, more: Record<string, unknown> = {}) {
    const entry = fresh('classify_move');
    Object.assign(entry.params, { destination: '/srv/photos', by, ...more });
    return entry;
  }

  it.each([
    ['type', false],
    ['size', false],
    ['date', true],
    ['taken', true],
  ])('sorting by %s shows the folder format: %s', (by, shown) => {
    const w = openEditor(sorter(by));
    expect(shownKeys(w)).toEqual(shown ? ['by', 'format', 'destination'] : ['by', 'destination']);
  });

  it('offers the presets, takes one or free text, and an emptied box leaves the default', async () => {
    const entry = sorter('taken');
    const w = openEditor(entry);
    const box = field(w, 'format');
    expect(box.attributes('placeholder')).toBe('默认: YYYY-MM-DD');
    expect(w.get('[data-testid="editor-hint"][data-key="format"]').text()).toBe('"/" 分出子文件夹：[year]/[month] → 2024/03');
    const presets = w.findAll('[data-testid="editor-preset"]');
    expect(presets.map((p) => p.text())).toEqual(['YYYY-MM-DD', '[year]/[month]', '[year]/[month]/[day]', '[year]-[month]']);
    await presets[1].trigger('click');
    expect((box.element as HTMLInputElement).value).toBe('[year]/[month]');
    expect(presets[1].attributes('aria-pressed')).toBe('true');
    // A preset is a button of the dialog: pressing it does not close the editor.
    expect(w.emitted('close')).toBeUndefined();
    await done(w);
    expect(entry.params).toEqual({ by: 'taken', destination: '/srv/photos', format: '[year]/[month]' });

    const again = openEditor(entry);
    await field(again, 'format').setValue('[year]年/[month]月');
    await done(again);
    expect(entry.params.format).toBe('[year]年/[month]月');

    const emptied = openEditor(entry);
    await field(emptied, 'format').setValue('  ');
    await done(emptied);
    expect(entry.params).toEqual({ by: 'taken', destination: '/srv/photos' });
  });

  it('drops the format once the sort is no longer by a date', async () => {
    const entry = sorter('date', { format: '[year]/[month]' });
    const w = openEditor(entry);
    await choose(w, 'by', 'size');
    expect(shownKeys(w)).toEqual(['by', 'destination']);
    await done(w);
    expect(entry.params).toEqual({ by: 'size', destination: '/srv/photos' });
  });

  it('says "按拍摄日期" in both languages and names the format in the row', () => {
    const w = openEditor(sorter('taken'));
    expect(options(w, 'by')).toContainEqual(['按拍摄日期', 'taken']);
    expect(summary(sorter('taken', { format: '[year]/[month]' }))).toBe('分类移动 按拍摄日期 · [year]/[month] → /srv/photos');
    // A format left behind on another kind is not the program's business, nor the row's.
    expect(summary(sorter('type', { format: '[year]' }))).toBe('分类移动 按类型 → /srv/photos');
    setLocale('en');
    expect(summary(sorter('taken'))).toBe('Sort into folders By date taken → /srv/photos');
  });
});

describe('converting to WebP and AVIF', () => {
  it.each([
    ['webp', '转格式 WebP · 质量 80'],
    ['avif', '转格式 AVIF · 质量 80'],
    ['jpeg', '转格式 JPEG · 质量 80'],
    // Quality changes nothing in a lossless format, so the row does not say it.
    ['png', '转格式 PNG'],
  ])('describes a conversion to %s', (format, text) => {
    expect(summary({ type: 'convert', params: { format, quality: 80 } })).toBe(text);
  });

  it.each([
    ['webp', 100, '转格式 WebP · 无损'],
    ['webp', 99, '转格式 WebP · 质量 99'],
    ['avif', 100, '转格式 AVIF · 质量 100'],
  ])('says when a conversion to %s at quality %i is lossless', (format, quality, text) => {
    expect(summary({ type: 'convert', params: { format, quality } })).toBe(text);
  });
});

// ---- what the previews show

const item = (over: Partial<RenamePreviewItem> & { notes?: string[] }): RenamePreviewItem => ({
  original_name: 'a.jpg',
  new_name: '20240301_a.jpg',
  path: '/d/a.jpg',
  conflict: false,
  error: null,
  ...over,
});

describe('the previews in the page', () => {
  beforeEach(() => {
    vi.spyOn(dialogs, 'message').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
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
    const editorField = (key: string) => wrapper.get(`[data-testid="editor-field"][data-key="${key}"]`);
    return { wrapper, sh, el, all, editorField };
  }

  /** Each note tag of a row as [note, visible text, tooltip]. */
  const tagsOf = (row: VueWrapper | ReturnType<VueWrapper['get']>) =>
    row.findAll('[data-testid="note-tag"]').map((tag) => [tag.attributes('data-note'), tag.text().replace('ⓘ', ''), tag.attributes('title')]);

  it('marks the rename rows whose photo lacked a date or a value, as notes that do not stop the run', async () => {
    const { el, all, sh, wrapper, editorField } = await mountWith(
      {
        preview_rename: answer({
          items: [
            item({ original_name: 'a.jpg', new_name: '20240301_a.jpg', notes: [] }),
            item({ original_name: 'scan.png', new_name: '20251224_scan.png', path: '/d/scan.png', notes: ['no_date_taken'] }),
            item({ original_name: 'b.png', new_name: 'b.png', path: '/d/b.png', notes: ['no_metadata', 'no_metadata'] }),
            item({ original_name: 'c.jpg', new_name: 'x.jpg', path: '/d/c.jpg', notes: ['no_date_taken', 'no_metadata'] }),
            // From a program before notes: no member at all.
            item({ original_name: 'd.jpg', new_name: 'd_1.jpg', path: '/d/d.jpg' }),
            item({ original_name: 'e.jpg', new_name: 'e_1.jpg', path: '/d/e.jpg', notes: ['no_gps'] }),
          ],
          conflicts: 0,
          errors: [],
        }),
        execute_rename: answer([]),
      },
      ['/d/a.jpg', '/d/scan.png', '/d/b.png', '/d/c.jpg', '/d/d.jpg', '/d/e.jpg'],
    );
    await el('add-date').trigger('click');
    await editorField('source').setValue('taken');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    expect(sh.callsOf('preview_rename')[0].rules).toEqual([{ type: 'date', format: 'YYYYMMDD', source: 'taken' }]);
    const rows = all('preview-row');
    expect(rows.map(tagsOf)).toEqual([
      [],
      [['no_date_taken', '无拍摄日期，已用修改日期', '无拍摄日期，已用修改日期']],
      [['no_metadata', '无此元数据', '无此元数据']],
      [['no_date_taken', '无拍摄日期，已用修改日期', '无拍摄日期，已用修改日期'], ['no_metadata', '无此元数据', '无此元数据']],
      [],
      // A note this page does not know yet is shown as the program wrote it.
      [['no_gps', 'no_gps', 'no_gps']],
    ]);
    // Not errors: no row is marked, every one counts as renamed or unchanged, and the run goes.
    expect(rows.map((r) => r.classes('marked'))).toEqual([false, false, false, false, false, false]);
    expect(el('preview-counts').text()).toBe('5 个将改名，1 个不变，0 个错误');
    expect(all('preview-error-tag')).toHaveLength(0);

    setLocale('en');
    await flushPromises();
    expect(tagsOf(all('preview-row')[3])).toEqual([
      ['no_date_taken', 'No date taken; date modified used', 'No date taken; date modified used'],
      ['no_metadata', 'No such metadata', 'No such metadata'],
    ]);
    await el('execute').trigger('click');
    await flushPromises();
    expect(sh.callsOf('execute_rename')).toHaveLength(1);
    wrapper.unmount();
  });

  it('marks the file rows that a sort by date taken filed by their modified date', async () => {
    const target = (name: string) => `/srv/photos/2024/03/${name}`;
    const { el, all, wrapper, editorField } = await mountWith(
      {
        preview_file_ops: answer([
          { path: '/d/a.jpg', operation: 'classify_move', new_path: target('a.jpg'), checksum: null, changes: [], error: null, notes: [] },
          { path: '/d/b.png', operation: 'classify_move', new_path: target('b.png'), checksum: null, changes: [], error: null, notes: ['no_date_taken'] },
        ]),
        execute_file_ops: answer([
          { path: '/d/a.jpg', new_path: target('a.jpg'), error: null, checksum: null },
          { path: '/d/b.png', new_path: target('b.png'), error: null, checksum: null, notes: ['no_date_taken'] },
        ]),
      },
      ['/d/a.jpg', '/d/b.png'],
    );
    await el('section-file').trigger('click');
    await el('add-classify_move').trigger('click');
    await editorField('by').setValue('taken');
    await el('editor-preset').trigger('click');
    await editorField('destination').setValue('/srv/photos');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    const rows = all('file-preview-row');
    expect(rows.map(tagsOf)).toEqual([[], [['no_date_taken', '无拍摄日期，已用修改日期', '无拍摄日期，已用修改日期']]]);
    expect(rows.map((r) => r.classes('marked'))).toEqual([false, false]);
    expect(rows[1].get('[data-testid=file-preview-target]').text()).toBe(`→ ${target('b.png')}`);

    await el('execute').trigger('click');
    await flushPromises();
    expect(all('file-result-row').map(tagsOf)).toEqual([[], [['no_date_taken', '无拍摄日期，已用修改日期', '无拍摄日期，已用修改日期']]]);
    wrapper.unmount();
  });

  it('shows beside format and size whether the output keeps the metadata', async () => {
    const result = (name: string, metadata: unknown, format = 'webp') => ({
      original_path: `/d/${name}.jpg`,
      new_path: `/d/${name}.${format}`,
      error: null,
      original_size: 4096,
      new_size: 2048,
      format,
      width: 400,
      height: 300,
      metadata,
    });
    const { el, all, wrapper, editorField } = await mountWith(
      {
        preview_image_ops: answer([
          result('kept', 'kept'),
          result('removed', 'removed'),
          result('none', 'none', 'png'),
          { ...result('failed', null), new_path: null, new_size: null, format: null, error: '图片处理错误: 解码失败' },
          // From a program before the metadata status.
          { ...result('older', undefined), metadata: undefined },
        ]),
        get_thumbnail: answer({ width: 4, height: 3, data_url: 'data:image/jpeg;base64,' }),
      },
      ['/d/kept.jpg', '/d/removed.jpg', '/d/none.jpg', '/d/failed.jpg', '/d/older.jpg'],
    );
    await el('section-image').trigger('click');
    await el('add-convert').trigger('click');
    await editorField('format').setValue('webp');
    await el('editor-done').trigger('click');
    await el('preview').trigger('click');
    await flushPromises();
    const statusOf = (row: ReturnType<VueWrapper['get']>) => {
      const shown = row.find('[data-testid=image-result-metadata]');
      return shown.exists() ? shown.text() : null;
    };
    const rows = all('image-result-row');
    expect(rows.map(statusOf)).toEqual(['保留元数据', '已移除元数据', '无元数据', null, null]);
    expect(rows[0].get('[data-testid=image-result-format]').text()).toBe('WEBP');
    expect(rows[0].get('[data-testid=image-result-size]').text()).toBe('4.0 KB → 2.0 KB');
    setLocale('en');
    await flushPromises();
    expect(all('image-result-row').map(statusOf)).toEqual(['metadata kept', 'metadata removed', 'no metadata', null, null]);
    wrapper.unmount();
  });
});

// ---- the order by date taken

describe('ordering by date taken', () => {
  const f = (path: string) => ({ path, name: path.split('/').pop()! });
  const files = [f('/d/late.jpg'), f('/d/none.png'), f('/d/early.heic'), f('/d/old-program.jpg'), f('/d/same.jpg')];
  const stat = (path: string, taken: string | null | undefined): FileStat => ({
    path,
    size: 1,
    modified: 0,
    ...(taken === undefined ? {} : { taken }),
  });
  const stats = new Map<string, FileStat>([
    ['/d/late.jpg', stat('/d/late.jpg', '2024-03-01T09:00:00')],
    ['/d/none.png', stat('/d/none.png', null)],
    ['/d/early.heic', stat('/d/early.heic', '2023-12-31T23:59:59')],
    ['/d/old-program.jpg', stat('/d/old-program.jpg', undefined)],
    // Taken the same second as late.jpg: the order of adding decides.
    ['/d/same.jpg', stat('/d/same.jpg', '2024-03-01T09:00:00')],
  ]);

  it.each<[boolean, string[]]>([
    [false, ['early.heic', 'late.jpg', 'same.jpg', 'none.png', 'old-program.jpg']],
    [true, ['late.jpg', 'same.jpg', 'early.heic', 'none.png', 'old-program.jpg']],
  ])('puts files without a date taken last (descending %s)', (descending, names) => {
    expect(orderFiles(files, { key: 'taken', descending }, stats).map((x) => x.name)).toEqual(names);
  });

  it('is offered in the list and reads the dates through stat_files', async () => {
    expect(orderKeys).toContain<OrderKey>('taken');
    expect(needsStats('taken')).toBe(true);
    const sh = fakeShell({ stat_files: (args) => args.paths.map((p) => stats.get(p)!) });
    const view = createMainView(sh, { message: () => {}, ask: () => null });
    view.appendPaths(files.map((x) => x.path));
    await view.setOrder({ key: 'taken' });
    expect(sh.callsOf('stat_files')).toEqual([{ paths: files.map((x) => x.path) }]);
    expect(view.state.files.map((x) => x.name)).toEqual(['early.heic', 'late.jpg', 'same.jpg', 'none.png', 'old-program.jpg']);
  });

  it('names the order "拍摄日期" / "Date taken" in the file list', async () => {
    useShell(fakeShell({ list_recipes: answer([]) }));
    const w = mount(MainView, { attachTo: document.body });
    await flushPromises();
    const option = () => w.get('[data-testid="file-order"] option[value="taken"]').text();
    expect(option()).toBe('拍摄日期');
    setLocale('en');
    await flushPromises();
    expect(option()).toBe('Date taken');
  });
});

// ---- what counts as an image

describe('what counts as an image', () => {
  const all = ['png', 'apng', 'jpg', 'jpeg', 'jfif', 'gif', 'bmp', 'ico', 'tif', 'tiff', 'webp', 'heic', 'heif', 'hif',
    'avif', 'dng', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'orf', 'rw2'];

  it('is one list, which the image pickers use', () => {
    expect([...IMAGE_EXTENSIONS].sort()).toEqual([...all].sort());
    expect(imageFilters).toEqual([{ name: 'Images', extensions: [...IMAGE_EXTENSIONS] }]);
    expect(editorImageFilters).toBe(imageFilters);
  });

  it.each([
    ['/p/IMG_0001.HEIC', true],
    ['C:\\相机\\DSC_0001.NEF', true],
    ['/p/_MG_1.cr3', true],
    ['/p/a.rw2', true],
    ['/p/photo.avif', true],
    ['/p/photo.jpeg', true],
    ['/p/notes.txt', false],
    ['/p/clip.mp4', false],
    ['/p/README', false],
    ['/p/.heic', false],
    // The folder's dot is not the file's.
    ['/p/album.jpg/readme', false],
    ['/p/archive.heic.zip', false],
  ])('%s is an image: %s', (path, image) => {
    expect(isImagePath(path)).toBe(image);
  });

  it('asks for the pictures of images only; any other file gets an empty tile', async () => {
    const sh = fakeShell({ get_thumbnail: (args) => ({ width: 1, height: 1, data_url: `data:${args.path}` }) });
    const thumbnails = createThumbnails(sh);
    const tiles = ['/p/a.HEIC', '/p/b.dng', '/p/c.txt'].map((path) =>
      mount(ResultThumb, { props: { thumbnails, path } }),
    );
    await flushPromises();
    expect(sh.callsOf('get_thumbnail').map((c) => c.path).sort()).toEqual(['/p/a.HEIC', '/p/b.dng']);
    expect(tiles.map((w) => w.attributes('data-state'))).toEqual(['ready', 'ready', 'none']);
  });
});
