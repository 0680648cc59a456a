import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import EntryEditor from '../src/components/EntryEditor.vue';
import { setLocale } from '../src/i18n';
import { kinds, newEntry, findKind, type ChainEntry } from '../src/model/chains';
import {
  alphaPart,
  cancelDraft,
  colorPart,
  editorFields,
  fieldsOf,
  isNew,
  joinColor,
  markNew,
  numberValue,
} from '../src/model/editor-fields';
import { useShell } from '../src/shell';
import type { OpenOptions } from '../src/shell/types';
import { fakeShell } from './fake-shell';

function open(entry: ChainEntry) {
  return mount(EntryEditor, { props: { entry }, attachTo: document.body });
}

const fresh = (type: string) => newEntry(findKind(type)!);

/** One rendered row: "label|control|key" plus its bounds and placeholder when present. */
function rows(w: VueWrapper) {
  return w.findAll('[data-testid="editor-row"]').map((row) => {
    const control = row.find('[data-testid="editor-field"]');
    const el = control.element as HTMLInputElement;
    const kind = el.tagName === 'SELECT' ? 'choice' : el.type;
    const label = row.find('label').element.textContent;
    const extra = ['min', 'max', 'step', 'placeholder']
      .filter((a) => el.hasAttribute(a))
      .map((a) => `${a}=${el.getAttribute(a)}`);
    return [label, kind, control.attributes('data-key'), ...extra].join('|');
  });
}

function field(w: VueWrapper, key: string) {
  return w.find(`[data-testid="editor-field"][data-key="${key}"]`);
}

enableAutoUnmount(afterEach);

afterEach(() => {
  document.body.innerHTML = '';
  setLocale('zh-CN');
  useShell(null);
});

describe('entry editor rows', () => {
  // The rows of every kind as the user sees them: label, control, bound key, bounds, placeholder.
  it.each([
    ['replace', ['查找|text|find|placeholder=查找文本或正则', '替换为|text|replace|placeholder=替换文本',
      ' 使用正则|checkbox|use_regex', ' 忽略大小写|checkbox|ignore_case']],
    ['insert', ['插入文本|text|text|placeholder=要插入的文本', '位置 (0=开头)|number|position|min=0']],
    ['number', ['起始值|number|start|min=0', '步长|number|step|min=1', '位数|number|digits|min=1|max=255',
      '前缀|text|prefix|placeholder=如 photo_', '后缀|text|suffix|placeholder=如 _backup',
      ' 每个文件夹重新编号|checkbox|per_folder']],
    ['date', ['日期格式|choice|format', '日期来源|choice|source']],
    ['ext_case', ['模式|choice|mode']],
    ['regex', ['正则表达式|text|pattern|placeholder=如 (\\d{4})', '捕获组 (从1开始)|number|capture_group|min=1']],
    ['metadata', ['元数据项|choice|field', '位置 (0=开头)|number|position|min=0']],
    ['resize', ['宽度 (留空=不限制)|number|width|min=1|placeholder=如 1920',
      '高度 (留空=不限制)|number|height|min=1|placeholder=如 1080', ' 保持比例|checkbox|keep_aspect']],
    ['convert', ['目标格式|choice|format', '质量 (1-100)|number|quality|min=1|max=100']],
    ['compress', ['质量 (1-100)|number|quality|min=1|max=100']],
    ['rotate', ['角度|number|degrees|step=90']],
    ['watermark', ['水印文字|text|text|placeholder=如 © KV', '字体大小|number|font_size|min=8|max=4096',
      '字体|text|font|placeholder=默认: 系统中文字体 (微软雅黑)',
      '颜色 (#RRGGBBAA)|text|color|placeholder=#FFFFFF80', '位置|choice|position']],
    ['image_watermark', ['水印图片路径|text|image_path|placeholder=如 D:\\logo.png', '位置|choice|position',
      '透明度 (0-1)|number|opacity|min=0|max=1|step=0.1']],
    ['classify_move', ['分类依据|choice|by', '目标目录|text|destination|placeholder=如 D:\\归档']],
    ['checksum', ['算法|choice|algorithm']],
    ['modify_attributes', ['修改日期|text|modified_date|placeholder=如 2026-12-06 10:00:00',
      '创建日期|text|created_date|placeholder=如 2026-12-06 10:00:00', '只读|choice|read_only', '隐藏|choice|hidden']],
    ['strip_exif', []],
    ['round_corner', ['半径 (像素)|number|radius|min=0']],
    ['border', ['宽度 (0-50 像素)|number|width|min=0|max=50', '颜色 (#RRGGBBAA)|text|color|placeholder=#22D3EE']],
    ['crop', ['x|number|x|min=0', 'y|number|y|min=0', '宽度|number|width|min=1', '高度|number|height|min=1']],
  ])('%s shows its rows', (type, expected) => {
    const w = open(fresh(type));
    expect(rows(w)).toEqual(expected);
  });

  it('binds only parameters the kind has, and covers every kind of the add bars', () => {
    const types = Object.values(kinds).flat().map((k) => k.type);
    for (const type of Object.keys(editorFields)) expect(types).toContain(type);
    for (const k of Object.values(kinds).flat()) {
      const params = Object.keys(k.defaults());
      for (const f of fieldsOf(k.type)) {
        // An optional parameter stays out of the defaults: absent keeps older chains' meaning.
        if (f.optional) expect(params, `${k.type}.${f.key}`).not.toContain(f.key);
        else expect(params, `${k.type}.${f.key}`).toContain(f.key);
      }
    }
    expect(fieldsOf('number').filter((f) => f.optional).map((f) => f.key)).toEqual(['per_folder']);
    expect(fieldsOf('watermark').filter((f) => f.optional).map((f) => f.key)).toEqual(['font']);
  });

  it.each([
    ['date', '日期'],
    ['compress', '压缩质量'],
    ['modify_attributes', '属性修改'],
    ['mystery', 'mystery'],
  ])('titles a %s entry "%s"', (type, title) => {
    const w = open({ type, params: {}, enabled: true });
    expect(w.find('[data-testid="editor-title"]').text()).toBe(title);
  });

  it('shows an empty body for a type it does not know', () => {
    const w = open({ type: 'mystery', params: { a: 1 }, enabled: true });
    expect(w.find('[data-testid="editor-body"]').element.children).toHaveLength(0);
    expect(fieldsOf('toString')).toEqual([]);
  });

  it('follows the interface language', () => {
    setLocale('en');
    const w = open(fresh('number'));
    expect(rows(w)[3]).toBe('Prefix|text|prefix|placeholder=e.g. photo_');
    expect(rows(w)[5]).toBe(' Restart in each folder|checkbox|per_folder');
    expect(w.find('[data-testid="editor-done"]').text()).toBe('Done');
    expect(rows(open(fresh('crop')))).toEqual(['x|number|x|min=0', 'y|number|y|min=0',
      'Width|number|width|min=1', 'Height|number|height|min=1']);
    // The English hint names no font of one script.
    expect(rows(open(fresh('watermark')))[2]).toBe('Font|text|font|placeholder=Default: the system font');
  });
});

describe('choices', () => {
  // Each option: its text and the JSON value the parameter gets when it is chosen.
  it.each([
    ['date', 'format', [['YYYYMMDD', 'YYYYMMDD'], ['YYYY-MM-DD', 'YYYY-MM-DD'],
      ['YYYY-MM-DD_HH-mm-ss', 'YYYY-MM-DD_HH-mm-ss']]],
    ['ext_case', 'mode', [['小写', 'lower'], ['大写', 'upper'], ['首字母大写', 'capitalize']]],
    ['convert', 'format', [['JPEG', 'jpeg'], ['PNG', 'png'], ['BMP', 'bmp'], ['WebP', 'webp'], ['AVIF', 'avif']]],
    ['watermark', 'position', [['居中', 'center'], ['右下', 'bottom-right'], ['左上', 'top-left'], ['平铺', 'tile']]],
    ['image_watermark', 'position', [['居中', 'center'], ['右下', 'bottom-right'], ['左上', 'top-left'], ['平铺', 'tile']]],
    ['classify_move', 'by', [['按类型', 'type'], ['按日期', 'date'], ['按拍摄日期', 'taken'], ['按大小', 'size']]],
    ['checksum', 'algorithm', [['MD5', 'md5'], ['SHA1', 'sha1'], ['SHA256', 'sha256']]],
    ['modify_attributes', 'read_only', [['不修改', null], ['设为只读', true], ['取消只读', false]]],
    ['modify_attributes', 'hidden', [['不修改', null], ['设为隐藏', true], ['取消隐藏', false]]],
  ] as const)('%s.%s offers its options and stores their values', async (type, key, options) => {
    const entry = fresh(type);
    // "完成" needs every field right, the target folder of a new "分类移动" too.
    if (type === 'classify_move') entry.params.destination = '/srv/out';
    const w = open(entry);
    const select = field(w, key).element as HTMLSelectElement;
    expect([...select.options].map((o) => o.text.trim())).toEqual(options.map(([text]) => text));
    // Walk backwards so that every choice is a change, ending on the first option.
    for (let i = options.length - 1; i >= 0; i--) {
      select.selectedIndex = i;
      await field(w, key).trigger('change');
      await w.find('[data-testid="editor-done"]').trigger('click');
      expect(entry.params[key]).toBe(options[i][1]);
    }
  });

  it('opens a new date rule with "YYYYMMDD" selected and keeps it through "完成"', async () => {
    const entry = fresh('date');
    const w = open(entry);
    expect((field(w, 'format').element as HTMLSelectElement).value).toBe('YYYYMMDD');
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
    expect(entry.params).toEqual({ format: 'YYYYMMDD' });
  });

  it('shows the stored null, true and false as their options', () => {
    const entry = fresh('modify_attributes');
    entry.params.hidden = false;
    entry.params.read_only = true;
    const w = open(entry);
    const chosen = (key: string) => {
      const s = field(w, key).element as HTMLSelectElement;
      return s.options[s.selectedIndex].text.trim();
    };
    expect([chosen('read_only'), chosen('hidden')]).toEqual(['设为只读', '取消隐藏']);
  });
});

describe('typing into the fields', () => {
  it.each([
    ['7', 7],
    ['0.3', 0.3],
    ['-90', -90],
    ['', ''],
    ['  ', ''],
  ])('a number box holding "%s" stores %j', (raw, stored) => {
    expect(numberValue(raw)).toBe(stored);
  });

  it('stores numbers as typed once "完成" is pressed, and refuses it while a box is empty', async () => {
    const entry = reactive(fresh('number'));
    const w = open(entry);
    const done = w.find('[data-testid="editor-done"]');
    await field(w, 'digits').setValue('50');
    await field(w, 'start').setValue('0');
    await field(w, 'digits').setValue('');
    expect(w.find('[data-testid="editor-problem"][data-key="digits"]').text()).toBe('不能为空');
    expect((done.element as HTMLButtonElement).disabled).toBe(true);
    await done.trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await field(w, 'digits').setValue('4');
    await field(w, 'prefix').setValue('img_');
    expect(entry.params).toEqual({ start: 1, step: 1, digits: 3, prefix: '', suffix: '' });
    await done.trigger('click');
    expect(entry.params).toEqual({ start: 0, step: 1, digits: 4, prefix: 'img_', suffix: '' });
  });

  it('shows an unset size as an empty box, stores the typed one, and an emptied box as null', async () => {
    const entry = fresh('resize');
    entry.params.width = 640;
    const w = open(entry);
    expect((field(w, 'height').element as HTMLInputElement).value).toBe('');
    await field(w, 'height').setValue('1080');
    await field(w, 'width').setValue('');
    await field(w, 'keep_aspect').setValue(false);
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params).toEqual({ width: null, height: 1080, keep_aspect: false });
  });

  it('stores an emptied date as null: the attribute kind then leaves that date', async () => {
    const entry = fresh('modify_attributes');
    entry.params.modified_date = '2026-01-02';
    const w = open(entry);
    await field(w, 'modified_date').setValue('');
    await field(w, 'created_date').setValue('2025-12-31 23:59');
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params).toMatchObject({ modified_date: null, created_date: '2025-12-31 23:59' });
  });
});

describe('the crop and number options', () => {
  it('stores the crop rectangle typed into its four boxes', async () => {
    const entry = fresh('crop');
    const w = open(entry);
    for (const [key, value] of [['x', '10'], ['y', '5'], ['width', '64'], ['height', '48']]) {
      await field(w, key).setValue(value);
    }
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params).toEqual({ x: 10, y: 5, width: 64, height: 48 });
  });

  it.each([
    ['absent, as in older chains', {}, false],
    ['false', { per_folder: false }, false],
    ['true', { per_folder: true }, true],
  ])('shows per_folder %s in the box and stores each click', async (_, extra, checked) => {
    const entry = fresh('number');
    Object.assign(entry.params, extra);
    const w = open(entry);
    const box = field(w, 'per_folder');
    const done = w.find('[data-testid="editor-done"]');
    expect((box.element as HTMLInputElement).checked).toBe(checked);
    await box.setValue(!checked);
    await done.trigger('click');
    expect(entry.params.per_folder).toBe(!checked);
    await box.setValue(checked);
    await done.trigger('click');
    expect(entry.params.per_folder).toBe(checked);
  });

  it('leaves per_folder out of a new number rule', () => {
    expect(fresh('number').params).toEqual({ start: 1, step: 1, digits: 3, prefix: '', suffix: '' });
  });
});

describe('the destination of "分类移动"', () => {
  /** An editor on a classify_move entry whose folder picker answers `answers` in turn. */
  function openWithPicker(answers: (string[] | null)[], destination = '') {
    const asked: OpenOptions[] = [];
    useShell(fakeShell({}, {
      open: async (options) => {
        asked.push(options);
        return answers.shift() ?? null;
      },
    }));
    const entry = fresh('classify_move');
    entry.params.destination = destination;
    return { entry, asked, w: open(entry) };
  }

  const problem = (w: VueWrapper) => w.find('[data-testid="editor-problem"]');

  it('chooses the folder in the folder picker; a cancelled picker changes nothing', async () => {
    const { w, entry, asked } = openWithPicker([['/srv/归档'], null]);
    const browse = w.find('[data-testid="editor-browse"][data-key="destination"]');
    expect(browse.text()).toBe('选择');
    await browse.trigger('click');
    await flushPromises();
    expect(asked).toEqual([{ directory: true }]);
    expect((field(w, 'destination').element as HTMLInputElement).value).toBe('/srv/归档');
    await browse.trigger('click');
    await flushPromises();
    expect(asked).toHaveLength(2);
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params.destination).toBe('/srv/归档');
  });

  it.each([
    ['empty', '', '请为"分类移动"选择目标目录'],
    ['blank', '   ', '请为"分类移动"选择目标目录'],
    ['relative', 'sorted', '"分类移动"的目标目录必须是完整路径（如 D:\\归档）'],
    ['a drive without a root', 'D:归档', '"分类移动"的目标目录必须是完整路径（如 D:\\归档）'],
    ['absolute on Unix', '/srv/out', null],
    ['absolute on Windows', 'D:\\归档', null],
  ])('says under the field what is wrong with a destination that is %s', (_, destination, message) => {
    const { w } = openWithPicker([], destination);
    if (message === null) {
      expect(problem(w).exists()).toBe(false);
      expect(field(w, 'destination').attributes('aria-invalid')).toBeUndefined();
    } else {
      expect(problem(w).text()).toBe(message);
      expect(field(w, 'destination').attributes('aria-invalid')).toBe('true');
    }
  });

  it('follows the typed and the chosen value', async () => {
    const { w } = openWithPicker([['/srv/out']]);
    expect(problem(w).exists()).toBe(true);
    await field(w, 'destination').setValue('out');
    expect(problem(w).text()).toContain('完整路径');
    await w.find('[data-testid="editor-browse"]').trigger('click');
    await flushPromises();
    expect(problem(w).exists()).toBe(false);
  });

  it('gives no browse button and no problem line to other kinds', () => {
    for (const type of ['replace', 'modify_attributes', 'checksum', 'round_corner']) {
      const w = open(fresh(type));
      expect(w.find('[data-testid="editor-browse"]').exists(), type).toBe(false);
      expect(problem(w).exists(), type).toBe(false);
    }
  });
});

describe('closing', () => {
  it.each([
    ['the close button', '[data-testid="editor-close"]', 1],
    ['"完成"', '[data-testid="editor-done"]', 1],
    ['the veil', '[data-testid="editor-veil"]', 1],
    ['the dialog itself', '[data-testid="editor-dialog"]', 0],
    ['a row inside the dialog', '[data-testid="editor-row"]', 0],
    ['a field inside the dialog', '[data-testid="editor-field"]', 0],
  ])('a click on %s (%s) closes it %i time(s)', async (_, selector, closes) => {
    const w = open(fresh('insert'));
    await w.find(selector).trigger('click');
    expect(w.emitted('close') ?? []).toHaveLength(closes);
  });
});

describe('cancel and save', () => {
  const key = (k: string, target: Element = document.activeElement ?? document.body) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

  it.each([
    ['the close button', async (w: VueWrapper) => w.find('[data-testid="editor-close"]').trigger('click')],
    ['Esc', async () => key('Escape')],
  ])('%s drops the edits of an entry that was there, and takes a new one out again', async (_, cancel) => {
    const chain = reactive([fresh('number'), fresh('insert')]);
    const old = open(chain[0]);
    await field(old, 'start').setValue('9');
    await cancel(old);
    expect(old.emitted('close')).toHaveLength(1);
    expect(chain[0].params.start).toBe(1);
    old.unmount();

    markNew(chain[1], () => chain.splice(chain.indexOf(chain[1]), 1));
    const added = open(chain[1]);
    await field(added, 'text').setValue('x');
    await cancel(added);
    expect(chain.map((e) => e.type)).toEqual(['number']);
  });

  it('keeps a new entry once "完成" has been pressed, whatever closes the editor later', async () => {
    const chain = reactive([fresh('insert')]);
    markNew(chain[0], () => chain.splice(0, 1));
    const w = open(chain[0]);
    await field(w, 'text').setValue('new_');
    key('Enter', field(w, 'text').element);
    expect(w.emitted('close')).toHaveLength(1);
    expect(isNew(chain[0])).toBe(false);
    cancelDraft(chain[0]);
    expect(chain).toHaveLength(1);
    expect(chain[0].params.text).toBe('new_');
  });

  it('Enter does not save while a field is wrong, nor when it presses a button', async () => {
    const entry = fresh('number');
    const w = open(entry);
    await field(w, 'start').setValue('-5');
    expect(w.find('[data-testid="editor-problem"][data-key="start"]').text()).toBe('不能小于 0');
    key('Enter', field(w, 'start').element);
    expect(w.emitted('close')).toBeUndefined();
    await field(w, 'start').setValue('5');
    key('Enter', w.find('[data-testid="editor-close"]').element);
    expect(w.emitted('close')).toBeUndefined();
    key('Enter', field(w, 'start').element);
    expect(entry.params.start).toBe(5);
  });

  it('leaves keys meant for a dialog over it (the picker) alone', async () => {
    const entry = fresh('insert');
    const w = open(entry);
    const picker = document.createElement('input');
    document.body.append(picker);
    key('Escape', picker);
    key('Enter', picker);
    expect(w.emitted('close')).toBeUndefined();
  });
});

describe('colours and the watermark image', () => {
  it('sets the colour from the picker and the alpha from the slider, kept in the text', async () => {
    const entry = fresh('border');
    const w = open(entry);
    const picker = w.find('[data-testid="editor-color"][data-key="color"]');
    const alpha = w.find('[data-testid="editor-alpha"][data-key="color"]');
    expect((picker.element as HTMLInputElement).value).toBe('#22d3ee');
    expect((alpha.element as HTMLInputElement).value).toBe('255');
    await picker.setValue('#ff8000');
    expect((field(w, 'color').element as HTMLInputElement).value).toBe('#FF8000');
    await alpha.setValue('128');
    expect((field(w, 'color').element as HTMLInputElement).value).toBe('#FF800080');
    await field(w, 'color').setValue('#12345');
    expect(w.find('[data-testid="editor-problem"][data-key="color"]').text()).toBe(
      '颜色须写作 #RRGGBB 或 #RRGGBBAA',
    );
    await field(w, 'color').setValue('#123456cc');
    expect((picker.element as HTMLInputElement).value).toBe('#123456');
    expect((alpha.element as HTMLInputElement).value).toBe('204');
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params.color).toBe('#123456cc');
  });

  it.each([
    ['#22D3EE', '#00ff00', 255, '#00FF00'],
    ['#22D3EEFF', '#00ff00', 255, '#00FF00FF'],
    ['#22D3EE', '#00ff00', 0, '#00FF0000'],
    ['bad', '#0a0b0c', 16, '#0A0B0C10'],
  ])('joins %s with %s and alpha %i into %s', (before, rgb, alpha, joined) => {
    expect(joinColor(rgb, alpha, before)).toBe(joined);
    expect([colorPart(joined), alphaPart(joined)]).toEqual([rgb, alpha]);
  });

  it('chooses the watermark image in a picker that shows images', async () => {
    const asked: OpenOptions[] = [];
    useShell(fakeShell({}, { open: async (options) => (asked.push(options), ['/pics/logo.png']) }));
    const entry = fresh('image_watermark');
    const w = open(entry);
    await w.find('[data-testid="editor-browse"][data-key="image_path"]').trigger('click');
    await flushPromises();
    expect(asked).toHaveLength(1);
    expect(asked[0].directory).toBeUndefined();
    expect(asked[0].filters?.[0].extensions).toEqual(expect.arrayContaining(['png', 'jpg', 'bmp']));
    await w.find('[data-testid="editor-done"]').trigger('click');
    expect(entry.params.image_path).toBe('/pics/logo.png');
  });
});
