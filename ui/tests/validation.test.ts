import { afterEach, describe, expect, it } from 'vitest';
import { setLocale, t } from '../src/i18n';
import { findKind, kinds, newEntry, type ChainEntry } from '../src/model/chains';
import { fieldsOf } from '../src/model/editor-fields';
import {
  chainProblemText,
  entryProblems,
  explainArgumentError,
  fieldProblem,
  isDateText,
} from '../src/model/validation';

const entry = (type: string, params: Record<string, unknown> = {}, enabled = true): ChainEntry => ({
  ...newEntry(findKind(type)!),
  params: { ...newEntry(findKind(type)!).params, ...params },
  enabled,
});

const said = (type: string, key: string, value: unknown) => {
  const problem = fieldProblem(entry(type, { [key]: value }), key);
  return problem ? t(problem.key, problem.values) : null;
};

afterEach(() => setLocale('zh-CN'));

describe('each field takes what the program takes', () => {
  // kind, parameter, values it takes, values it refuses with the message said beside the field.
  const table: [string, string, unknown[], [unknown, string][]][] = [
    ['number', 'start', [0, 1, 4294967295], [[-5, '不能小于 0'], [1.5, '必须是整数'], ['', '不能为空'], [4294967296, '不能大于 4294967295']]],
    ['number', 'step', [1, 10], [[0, '不能小于 1'], [-1, '不能小于 1'], [2.5, '必须是整数']]],
    ['number', 'digits', [1, 255], [[0, '不能小于 1'], [256, '不能大于 255'], [100000000000, '不能大于 255'], ['', '不能为空']]],
    ['insert', 'position', [0, 12], [[-1, '不能小于 0'], [0.5, '必须是整数']]],
    ['regex', 'capture_group', [1, 3], [[0, '不能小于 1']]],
    ['regex', 'pattern', ['', '(\\d{4})', '^IMG_'], [['(', expect.stringMatching(/^正则表达式无效: /)], ['[a-', expect.stringMatching(/^正则表达式无效/)]]],
    ['resize', 'width', [null, '', 1, 1920], [[0, '不能小于 1'], [-3, '不能小于 1'], [10.5, '必须是整数']]],
    ['resize', 'height', [null, 1080], [[0, '不能小于 1']]],
    ['convert', 'quality', [1, 100], [[0, '不能小于 1'], [101, '不能大于 100']]],
    ['compress', 'quality', [85], [[150, '不能大于 100'], ['', '不能为空']]],
    ['rotate', 'degrees', [90, -90, 45.5], [['', '不能为空']]],
    ['watermark', 'font_size', [8, 4096], [[7, '不能小于 8'], [4097, '不能大于 4096'], [12.5, '必须是整数']]],
    ['watermark', 'color', ['#FFFFFF', '#ffffff80', '#22D3EEFF'], [['#FFF', '颜色须写作 #RRGGBB 或 #RRGGBBAA'], ['FFFFFF', '颜色须写作 #RRGGBB 或 #RRGGBBAA'], ['#GGGGGG', '颜色须写作 #RRGGBB 或 #RRGGBBAA'], ['', '颜色须写作 #RRGGBB 或 #RRGGBBAA']]],
    ['image_watermark', 'opacity', [0, 0.5, 1], [[-0.1, '不能小于 0'], [1.5, '不能大于 1'], ['', '不能为空']]],
    ['round_corner', 'radius', [0, 20], [[-1, '不能小于 0'], [2.5, '必须是整数']]],
    ['border', 'width', [0, 50], [[51, '不能大于 50'], [-1, '不能小于 0']]],
    ['border', 'color', ['#000000'], [['red', '颜色须写作 #RRGGBB 或 #RRGGBBAA']]],
    ['crop', 'x', [0, 10], [[-1, '不能小于 0']]],
    ['crop', 'width', [1, 64], [[0, '不能小于 1']]],
    ['crop', 'height', [1], [[0, '不能小于 1']]],
    ['modify_attributes', 'modified_date', [null, '', '2026-12-06', '2026-12-06 10:00', '2026-12-06 10:00:59', '2024-02-29'],
      [['2026-13-01', expect.stringMatching(/^日期须写作/)], ['2025-02-29', expect.stringMatching(/^日期须写作/)],
        ['2026-12-06 24:00', expect.stringMatching(/^日期须写作/)], ['2026/12/06', expect.stringMatching(/^日期须写作/)],
        ['yesterday', expect.stringMatching(/^日期须写作/)]]],
    ['modify_attributes', 'created_date', [null], [['2026-12-6', expect.stringMatching(/^日期须写作/)]]],
    ['classify_move', 'destination', ['/srv/out', 'D:\\归档'], [['', '请为"分类移动"选择目标目录'], ['out', expect.stringContaining('完整路径')]]],
  ];

  it.each(table)('%s.%s', (type, key, good, bad) => {
    for (const value of good) expect(said(type, key, value), JSON.stringify(value)).toBeNull();
    for (const [value, message] of bad) expect(said(type, key, value), JSON.stringify(value)).toEqual(message);
  });

  it('takes the defaults of every kind but crop and classify_move, whose size and folder must be given', () => {
    const wrong = Object.values(kinds)
      .flat()
      .map((k) => entry(k.type))
      .flatMap((e) => entryProblems(e).map((p) => `${e.type}.${p.key}`));
    expect(wrong).toEqual(['crop.width', 'crop.height', 'classify_move.destination']);
  });

  it('checks every field the editor shows with a number box', () => {
    for (const type of ['insert', 'number', 'regex', 'convert', 'compress', 'rotate', 'watermark',
      'image_watermark', 'round_corner', 'border', 'crop']) {
      for (const f of fieldsOf(type).filter((f) => f.control === 'number')) {
        expect(fieldProblem(entry(type, { [f.key]: 'x' }), f.key), `${type}.${f.key}`).not.toBeNull();
      }
    }
  });

  it.each([
    ['2026-02-28', true], ['2026-02-29', false], ['2000-02-29', true], ['2026-04-31', false],
    ['2026-12-06 23:59:59', true], ['2026-12-06 23:60', false], ['2026-12-06T10:00', false],
  ])('%s is a date: %s', (text, ok) => expect(isDateText(text)).toBe(ok));
});

describe('a chain with a wrong entry', () => {
  it('names the entry and the field, in the page language, first wrong entry first', () => {
    const chain = [entry('insert'), entry('number', { start: -5 }), entry('number', { digits: 0 })];
    expect(chainProblemText(chain)).toBe('编号 · 起始值: 不能小于 0');
    setLocale('en');
    expect(chainProblemText(chain)).toBe('Number · Start at: Must be at least 0');
    setLocale('zh-CN');
    expect(chainProblemText([entry('insert', { position: -1 })])).toBe('插入 · 位置: 不能小于 0');
    expect(chainProblemText([entry('watermark', { color: 'x' })])).toBe(
      '加水印 · 颜色: 颜色须写作 #RRGGBB 或 #RRGGBBAA',
    );
  });

  it('leaves out rules that are switched off, and has nothing to say of a right chain', () => {
    expect(chainProblemText([entry('number', { start: -5 }, false), entry('insert')])).toBeNull();
    expect(chainProblemText([])).toBeNull();
  });

  it('puts an argument error of the program in the user\'s words', () => {
    const raw = 'invalid args `rules` for command `preview_rename`: rules[1]: start: expected an unsigned integer';
    expect(explainArgumentError(raw, [entry('insert'), entry('number', { start: -5 })])).toBe(
      '编号 · 起始值: 不能小于 0',
    );
    // Nothing the page knows of: the entry the error points at, else a plain word.
    expect(explainArgumentError(raw, [entry('insert'), entry('date')])).toBe('日期: 参数无效');
    expect(explainArgumentError('invalid args `ops` for command `x`: bad', [entry('insert'), entry('date')])).toBe(
      '参数无效',
    );
    expect(explainArgumentError('invalid args `ops` for command `x`: bad', [entry('rotate')])).toBe('旋转: 参数无效');
    expect(explainArgumentError('规则错误: 编号位数必须在 1 到 255 之间: 300', [entry('insert')])).toBeNull();
  });
});
