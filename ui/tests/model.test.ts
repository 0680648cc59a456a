import { describe, expect, it } from 'vitest';
import { flatten, kinds, newEntry, opChain, ruleChain, type ChainEntry } from '../src/model/chains';
import { displayName, formatSize } from '../src/model/format';
import { buildRecipe, chainsOf } from '../src/model/recipes';

describe('chains', () => {
  it('flattens an entry into one object with its type first', () => {
    const entry: ChainEntry = { type: 'number', params: { start: 1, digits: 3 }, enabled: true };
    expect(JSON.stringify(flatten(entry))).toBe('{"type":"number","start":1,"digits":3}');
  });

  it('sends only the rules that are switched on, but every operation', () => {
    const on = { type: 'insert', params: { text: 'a', position: 0 }, enabled: true };
    const off = { type: 'date', params: { format: 'YYYYMMDD' }, enabled: false };
    expect(ruleChain([on, off])).toEqual([{ type: 'insert', text: 'a', position: 0 }]);
    expect(opChain([{ ...off, type: 'rotate', params: { degrees: 90 } }])).toEqual([
      { type: 'rotate', degrees: 90 },
    ]);
  });

  it('gives every new entry its own copy of the defaults', () => {
    const resize = kinds.image.find((k) => k.type === 'resize')!;
    const a = newEntry(resize);
    const b = newEntry(resize);
    a.params.width = 100;
    expect(b.params).toEqual({ width: null, height: null, keep_aspect: true });
    expect(a.enabled).toBe(true);
  });

  it.each([
    ['rename', ['replace', 'insert', 'number', 'date', 'ext_case', 'regex']],
    ['image', ['resize', 'convert', 'compress', 'rotate', 'strip_exif', 'watermark',
      'image_watermark', 'round_corner', 'border', 'crop']],
    ['file', ['classify_move', 'modify_attributes', 'checksum']],
  ] as const)('lists the %s kinds in bar order', (section, types) => {
    expect(kinds[section].map((k) => k.type)).toEqual(types);
  });
});

describe('format', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('writes %i bytes as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['/home/a/photo.jpg', 'photo.jpg'],
    ['C:\\Users\\a\\b.txt', 'b.txt'],
    ['/home/a/', '/home/a/'],
    ['plain', 'plain'],
  ])('names %s as %s', (path, name) => {
    expect(displayName(path)).toBe(name);
  });
});

describe('recipes', () => {
  const chains = {
    rules: [{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: false }],
    imageOps: [{ type: 'rotate', params: { degrees: 90 }, enabled: true }],
    fileOps: [{ type: 'checksum', params: { algorithm: 'md5' }, enabled: true }],
  };

  it('builds a recipe with the time as id and ISO stamps', () => {
    const r = buildRecipe('周报', chains, new Date(Date.UTC(2026, 11, 13, 8, 30, 0, 5)));
    expect(r.id).toBe('1797150600005');
    expect(r.created_at).toBe('2026-12-13T08:30:00.005Z');
    expect(r.updated_at).toBe(r.created_at);
    expect(r.rules).toEqual([{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: false }]);
    expect(r.image_ops).toEqual([{ type: 'rotate', params: { degrees: 90 } }]);
    expect(r.file_ops).toEqual([{ type: 'checksum', params: { algorithm: 'md5' } }]);
  });

  it('loads rules with their switch (on when absent) and operations switched on', () => {
    const loaded = chainsOf({
      ...buildRecipe('x', chains),
      rules: [{ type: 'insert', params: { text: 'a' } }, { type: 'date', params: {}, enabled: false }],
    });
    expect(loaded.rules.map((r) => r.enabled)).toEqual([true, false]);
    expect(loaded.imageOps[0]).toEqual({ type: 'rotate', params: { degrees: 90 }, enabled: true });
  });
});
