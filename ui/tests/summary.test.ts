import { enableAutoUnmount, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import ChainPanel from '../src/components/main/ChainPanel.vue';
import { setLocale } from '../src/i18n';
import { findKind, moveEntry, newEntry, ruleChain, type Params } from '../src/model/chains';
import { createMainView } from '../src/model/main-view';
import { compactJson, summary } from '../src/model/summary';
import { fakeShell } from './fake-shell';

enableAutoUnmount(afterEach);

afterEach(() => {
  setLocale('zh-CN');
  document.body.innerHTML = '';
});

/** An entry of `type` with its defaults, changed by `changes`. */
function entry(type: string, changes: Params = {}) {
  const kind = findKind(type);
  return { type, params: { ...(kind ? kind.defaults() : {}), ...changes } };
}

describe('chain row summaries', () => {
  // Each entry as a row reads it, in Chinese and in English.
  it.each([
    [entry('replace', { find: 'IMG', replace: 'Photo' }), '替换 "IMG" → "Photo"', 'Replace "IMG" → "Photo"'],
    [entry('replace', { find: '^a', use_regex: true, ignore_case: true }),
      '替换 "^a" → "" · 正则 · 忽略大小写', 'Replace "^a" → "" · regex · ignore case'],
    [entry('insert', { text: 'new_' }), '插入 "new_" 于开头', 'Insert "new_" at the start'],
    [entry('insert', { text: 'x', position: 2 }), '插入 "x" 于位置 2', 'Insert "x" at position 2'],
    [entry('number'), '编号 001, 002, …', 'Number 001, 002, …'],
    [entry('number', { start: 7, step: 5, digits: 2, prefix: 'p_', suffix: '_v', per_folder: true }),
      '编号 p_07_v, p_12_v, … · 每个文件夹重新编号', 'Number p_07_v, p_12_v, … · restart in each folder'],
    [entry('number', { per_folder: false }), '编号 001, 002, …', 'Number 001, 002, …'],
    [entry('date'), '日期 YYYYMMDD', 'Date YYYYMMDD'],
    [entry('ext_case', { mode: 'upper' }), '扩展名大小写 大写', 'Extension case Upper case'],
    [entry('regex', { pattern: '(\\d{4})' }), '正则提取 /(\\d{4})/ 第 1 组', 'Regex extract /(\\d{4})/ group 1'],
    [entry('resize', { width: 1920 }), '改尺寸 1920 × 自动', 'Resize 1920 × auto'],
    [entry('resize', { height: 600, keep_aspect: false }),
      '改尺寸 自动 × 600 · 不保持比例', 'Resize auto × 600 · ignore proportions'],
    [entry('convert'), '转格式 JPEG · 质量 85', 'Convert JPEG · quality 85'],
    [entry('convert', { format: 'png' }), '转格式 PNG', 'Convert PNG'],
    [entry('compress', { quality: 60 }), '压缩质量 60', 'Compression quality 60'],
    [entry('rotate', { degrees: -90 }), '旋转 -90°', 'Rotate -90°'],
    [entry('strip_exif'), '去EXIF', 'Strip EXIF'],
    [entry('watermark', { text: '© KV' }), '加水印 "© KV" · 24 px · #FFFFFF80 · 居中',
      'Text watermark "© KV" · 24 px · #FFFFFF80 · Centre'],
    [entry('watermark', { text: '水印', font: 'Noto Sans CJK SC', position: 'tile' }),
      '加水印 "水印" · 24 px · Noto Sans CJK SC · #FFFFFF80 · 平铺',
      'Text watermark "水印" · 24 px · Noto Sans CJK SC · #FFFFFF80 · Tiled'],
    [entry('watermark', { text: 'x', font: '' }), '加水印 "x" · 24 px · #FFFFFF80 · 居中',
      'Text watermark "x" · 24 px · #FFFFFF80 · Centre'],
    [entry('image_watermark'), '图片水印 未选择图片 · 居中 · 透明度 0.5',
      'Image watermark no image chosen · Centre · opacity 0.5'],
    [entry('image_watermark', { image_path: 'D:\\marks\\logo.png', position: 'bottom-right', opacity: 0.3 }),
      '图片水印 logo.png · 右下 · 透明度 0.3', 'Image watermark logo.png · Bottom right · opacity 0.3'],
    [entry('round_corner'), '圆角 半径 20 px', 'Round corners radius 20 px'],
    [entry('border'), '边框 4 px #22D3EE', 'Border 4 px #22D3EE'],
    [entry('crop', { x: 10, y: 20, width: 100, height: 50 }),
      '裁剪 100 × 50，起点 (10, 20)', 'Crop 100 × 50 from (10, 20)'],
    [entry('classify_move'), '分类移动 按类型 → 未选择目标目录', 'Sort into folders By type → no target folder chosen'],
    [entry('classify_move', { by: 'date', destination: '/srv/out' }),
      '分类移动 按日期 → /srv/out', 'Sort into folders By date → /srv/out'],
    [entry('modify_attributes'), '属性修改 不修改', 'Attributes no change'],
    [entry('modify_attributes', { modified_date: '2026-12-06 10:00:00', created_date: ' ', read_only: true, hidden: false }),
      '属性修改 修改日期 2026-12-06 10:00:00 · 设为只读 · 取消隐藏',
      'Attributes Modified 2026-12-06 10:00:00 · Make read-only · Unhide'],
    [entry('checksum'), '校验和 SHA-256', 'Checksum SHA-256'],
    [entry('checksum', { algorithm: 'sha1' }), '校验和 SHA-1', 'Checksum SHA-1'],
    [entry('checksum', { algorithm: 'md5' }), '校验和 MD5', 'Checksum MD5'],
  ])('%j reads "%s"', (e, zh, en) => {
    expect(summary(e)).toBe(zh);
    setLocale('en');
    expect(summary(e)).toBe(en);
  });

  // What the summary cannot put into words shows as stored, never as a guess.
  it.each([
    ['an emptied number box', entry('number', { digits: '' }),
      '编号 {"start":1,"step":1,"digits":"","prefix":"","suffix":""}'],
    ['an emptied size', entry('resize', { width: '' }), '改尺寸 {"width":"","height":null,"keep_aspect":true}'],
    ['a switch that is no boolean', entry('replace', { use_regex: 'yes' }),
      '替换 {"find":"","replace":"","use_regex":"yes","ignore_case":false}'],
    ['a choice the editor does not offer', entry('ext_case', { mode: 'title' }), '扩展名大小写 title'],
    ['a kind it does not know', { type: 'mystery', params: { a: 1 } }, 'mystery {"a":1}'],
    ['a kind it does not know, without parameters', { type: 'mystery', params: {} }, 'mystery'],
  ])('shows %s as the stored JSON', (_, e, text) => {
    expect(summary(e)).toBe(text);
  });

  it('gives the compact JSON of the parameters as the program gets them', () => {
    expect(compactJson({ width: 1920, height: null, keep_aspect: true })).toBe(
      '{"width":1920,"height":null,"keep_aspect":true}',
    );
  });
});

describe('moving an entry', () => {
  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 2, ['a', 'c', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [-1, 0, ['a', 'b', 'c']],
    [0, 3, ['a', 'b', 'c']],
    [0.5, 1, ['a', 'b', 'c']],
  ])('from %i to %i gives %j and leaves the list it was given alone', (from, to, expected) => {
    const list = ['a', 'b', 'c'];
    expect(moveEntry(list, from, to)).toEqual(expected);
    expect(list).toEqual(['a', 'b', 'c']);
  });

  it('keeps the same entry objects', () => {
    const list = [{ n: 1 }, { n: 2 }];
    const moved = moveEntry(list, 0, 1);
    expect(moved[1]).toBe(list[0]);
  });
});

describe('chain rows', () => {
  function panel(types: [string, Params?][] = []) {
    const view = createMainView(fakeShell(), { message: () => {}, ask: () => null });
    for (const [type, changes] of types) {
      view.state.rules.push({ ...newEntry(findKind(type)!), params: entry(type, changes).params });
    }
    const w = mount(ChainPanel, { props: { view }, attachTo: document.body });
    return { view, w };
  }

  const rows = (w: VueWrapper) => w.findAll('[data-testid="chain-row"]');
  const finds = (view: ReturnType<typeof panel>['view']) => view.state.rules.map((r) => r.params.find);

  it('shows each entry as its label and summary, with the compact JSON on hover', () => {
    const { w } = panel([['replace', { find: 'IMG', replace: 'Photo' }]]);
    const params = w.find('[data-testid="chain-params"]');
    expect(w.find('[data-testid="chain-label"]').text()).toBe('替换');
    expect(params.text()).toBe('"IMG" → "Photo"');
    const json = '{"find":"IMG","replace":"Photo","use_regex":false,"ignore_case":false}';
    expect(params.attributes('title')).toBe(json);
    expect(params.attributes('data-params')).toBe(json);
  });

  it('marks the section tabs as tabs, the shown one selected, and moves along them with the arrow keys', async () => {
    const { view, w } = panel();
    expect(w.find('[role="tablist"]').exists()).toBe(true);
    const selected = () =>
      w.findAll('[role="tab"]').map((tab) => `${tab.text()}:${tab.attributes('aria-selected')}`);
    expect(selected()).toEqual(['重命名规则:true', '图片处理:false', '文件操作:false']);
    await w.find('[data-testid="section-file"]').trigger('click');
    expect(selected()).toEqual(['重命名规则:false', '图片处理:false', '文件操作:true']);
    await w.find('[data-testid="section-file"]').trigger('keydown', { key: 'ArrowRight' });
    expect(view.state.section).toBe('rename');
    expect(document.activeElement).toBe(w.find('[data-testid="section-rename"]').element);
    await w.find('[data-testid="section-rename"]').trigger('keydown', { key: 'ArrowLeft' });
    expect(view.state.section).toBe('file');
  });

  it('moves a row with Alt+↑ and Alt+↓, keeps its focus, and sends the new order', async () => {
    const { view, w } = panel([['replace', { find: 'a' }], ['replace', { find: 'b' }], ['replace', { find: 'c' }]]);
    const first = rows(w)[0];
    (first.element as HTMLElement).focus();
    await first.trigger('keydown', { key: 'ArrowDown', altKey: true });
    await nextTick();
    expect(finds(view)).toEqual(['b', 'a', 'c']);
    expect(document.activeElement).toBe(rows(w)[1].element);
    await rows(w)[1].trigger('keydown', { key: 'ArrowDown', altKey: true });
    await rows(w)[2].trigger('keydown', { key: 'ArrowDown', altKey: true });
    expect(finds(view)).toEqual(['b', 'c', 'a']);
    (rows(w)[2].element as HTMLElement).focus();
    await rows(w)[2].trigger('keydown', { key: 'ArrowUp', altKey: true });
    await nextTick();
    expect(finds(view)).toEqual(['b', 'a', 'c']);
    expect(document.activeElement).toBe(rows(w)[1].element);
    // Without Alt the arrows are left to the page.
    await rows(w)[0].trigger('keydown', { key: 'ArrowDown' });
    expect(finds(view)).toEqual(['b', 'a', 'c']);
    expect(ruleChain(view.state.rules).map((r) => r.find)).toEqual(['b', 'a', 'c']);
  });

  it('moves a row with its ↑ and ↓ buttons, which stop at the ends', async () => {
    const { view, w } = panel([['replace', { find: 'a' }], ['replace', { find: 'b' }]]);
    const button = (row: number, id: string) => rows(w)[row].find(`[data-testid="chain-${id}"]`);
    expect(button(0, 'up').attributes('disabled')).toBeDefined();
    expect(button(1, 'down').attributes('disabled')).toBeDefined();
    await button(0, 'down').trigger('click');
    await nextTick();
    expect(finds(view)).toEqual(['b', 'a']);
    // Its down button is disabled at the end, so the row itself keeps the focus.
    expect(document.activeElement).toBe(rows(w)[1].element);
    await button(1, 'up').trigger('click');
    expect(finds(view)).toEqual(['a', 'b']);
  });

  it('keeps the open editor on its entry, and each row its switch, through a move', async () => {
    const { view, w } = panel([['replace', { find: 'a' }], ['replace', { find: 'b' }]]);
    view.state.rules[1].enabled = false;
    view.edit(view.state.rules[1]);
    const editing = view.state.editing;
    await rows(w)[1].trigger('keydown', { key: 'ArrowUp', altKey: true });
    expect(view.state.editing).toBe(editing);
    expect(view.state.editing?.params.find).toBe('b');
    const switches = w.findAll('[data-testid="chain-enabled"]');
    expect(switches.map((s) => (s.element as HTMLInputElement).checked)).toEqual([false, true]);
    expect(rows(w).map((r) => r.classes().includes('off'))).toEqual([true, false]);
    await w.findAll('[data-testid="chain-remove"]')[0].trigger('click');
    expect(finds(view)).toEqual(['a']);
    expect(view.state.editing).toBe(null);
  });

  it.each([
    ['onto the lower half of the last row', 0, 2, 0.75, ['b', 'c', 'a']],
    ['onto the upper half of the last row', 0, 2, 0.25, ['b', 'a', 'c']],
    ['onto the upper half of the first row', 2, 0, 0.25, ['c', 'a', 'b']],
    ['onto its own row', 1, 1, 0.75, ['a', 'b', 'c']],
  ])('drops a dragged row %s', async (_, from, onto, at, expected) => {
    const { view, w } = panel([['replace', { find: 'a' }], ['replace', { find: 'b' }], ['replace', { find: 'c' }]]);
    for (const row of rows(w)) {
      (row.element as HTMLElement).getBoundingClientRect = () => new DOMRect(0, 100, 300, 40);
    }
    await rows(w)[from].trigger('dragstart');
    expect(rows(w)[from].classes()).toContain('dragged');
    await rows(w)[onto].trigger('dragover', { clientY: 100 + 40 * at });
    // The marker shows the gap the row will land in.
    expect(rows(w)[onto].attributes('data-drop')).toBe(at < 0.5 ? 'before' : 'after');
    await rows(w)[onto].trigger('drop');
    expect(finds(view)).toEqual(expected);
    expect(w.findAll('[data-drop]')).toHaveLength(0);
    expect(w.findAll('.dragged')).toHaveLength(0);
  });

  it('leaves files dragged in from outside to the page', async () => {
    const { view, w } = panel([['replace', { find: 'a' }], ['replace', { find: 'b' }]]);
    await rows(w)[1].trigger('dragover', { clientY: 0 });
    await rows(w)[1].trigger('drop');
    expect(w.findAll('[data-drop]')).toHaveLength(0);
    expect(finds(view)).toEqual(['a', 'b']);
  });
});
