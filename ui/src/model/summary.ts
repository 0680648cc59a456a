// One line per chain entry that a person can read at a glance, such as
// `替换 "IMG" → "Photo"` or `改尺寸 1920 × 自动`. The stored parameters
// stay available as compact JSON (the row's tooltip).
import { isMessageKey, t, type MessageKey } from '../i18n';
import { findKind, type Params } from './chains';
import { sortsByDate } from './editor-fields';
import { displayName } from './format';

export type Translate = (key: MessageKey, values?: Record<string, string | number>) => string;

/** The parameters as the program receives them, on one line. */
export function compactJson(params: Params): string {
  return JSON.stringify(params);
}

/** A parameter holds something the summary cannot put into words. */
class Unreadable extends Error {}

function num(p: Params, key: string): number {
  const v = p[key];
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Unreadable(key);
  return v;
}

/** A number that may be left open (null or absent). */
function optionalNum(p: Params, key: string): number | null {
  return p[key] === null || p[key] === undefined ? null : num(p, key);
}

function str(p: Params, key: string): string {
  const v = p[key];
  if (typeof v !== 'string') throw new Unreadable(key);
  return v;
}

/** A switch; absent means off, as the program reads it. */
function flag(p: Params, key: string): boolean {
  const v = p[key];
  if (v === undefined) return false;
  if (typeof v !== 'boolean') throw new Unreadable(key);
  return v;
}

/** The text of a choice as the editor shows it; an unknown value shows as itself. */
function choiceText(tr: Translate, group: string, value: string): string {
  const key = `choice.${group}.${value}`;
  if (!isMessageKey(key)) return value;
  const text = tr(key);
  return text === key ? value : text;
}

const quoted = (text: string) => `"${text}"`;
const joined = (...parts: (string | false | null)[]) =>
  parts.filter((part): part is string => typeof part === 'string' && part !== '').join(' · ');

/**
 * A number with at least `digits` digits, as the Number rule writes it. The
 * program takes at most 255 digits; a larger count (from a recipe written by
 * hand) is shown as 255 rather than built, which would throw for a count in
 * the billions and take the chain list with it.
 */
function padded(n: number, digits: number): string {
  const width = Number.isFinite(digits) ? Math.min(255, Math.max(0, Math.trunc(digits))) : 0;
  const body = String(Math.abs(n)).padStart(width, '0');
  return n < 0 ? `-${body}` : body;
}

/** The output formats whose files the quality setting changes. */
const lossyFormats = new Set(['jpeg', 'webp', 'avif']);

const checksumNames: Record<string, string> = { md5: 'MD5', sha1: 'SHA-1', sha256: 'SHA-256' };

type Describe = (p: Params, tr: Translate) => string;

const describers: Record<string, Describe> = {
  replace: (p, tr) =>
    joined(
      `${quoted(str(p, 'find'))} → ${quoted(str(p, 'replace'))}`,
      flag(p, 'use_regex') && tr('summary.regex'),
      flag(p, 'ignore_case') && tr('summary.ignore_case'),
    ),
  insert: (p, tr) => {
    const text = quoted(str(p, 'text'));
    const position = num(p, 'position');
    return position === 0
      ? tr('summary.insert.start', { text })
      : tr('summary.insert.at', { text, position });
  },
  number: (p, tr) => {
    const [start, step, digits] = [num(p, 'start'), num(p, 'step'), num(p, 'digits')];
    const [prefix, suffix] = [str(p, 'prefix'), str(p, 'suffix')];
    const one = (n: number) => `${prefix}${padded(n, digits)}${suffix}`;
    return joined(`${one(start)}, ${one(start + step)}, …`, flag(p, 'per_folder') && tr('summary.per_folder'));
  },
  // The source shows only when it is not the current time, which is what an older rule means.
  date: (p, tr) => {
    const source = p.source === undefined ? 'now' : str(p, 'source');
    return joined(str(p, 'format'), source !== 'now' && choiceText(tr, 'source', source));
  },
  ext_case: (p, tr) => choiceText(tr, 'ext_case', str(p, 'mode')),
  regex: (p, tr) => tr('summary.regex_group', { pattern: str(p, 'pattern'), group: num(p, 'capture_group') }),
  metadata: (p, tr) => {
    const text = choiceText(tr, 'metadata', str(p, 'field'));
    const position = num(p, 'position');
    return position === 0
      ? tr('summary.insert.start', { text })
      : tr('summary.insert.at', { text, position });
  },
  resize: (p, tr) => {
    const side = (key: string) => optionalNum(p, key) ?? tr('summary.auto');
    return joined(`${side('width')} × ${side('height')}`, !flag(p, 'keep_aspect') && tr('summary.stretch'));
  },
  convert: (p, tr) => {
    const format = str(p, 'format');
    const q = lossyFormats.has(format) ? num(p, 'quality') : null;
    // WebP at quality 100 is written losslessly.
    const quality = q !== null && (format === 'webp' && q === 100 ? tr('summary.lossless') : tr('summary.quality', { quality: q }));
    return joined(choiceText(tr, 'format', format), quality);
  },
  compress: (p) => String(num(p, 'quality')),
  rotate: (p) => `${num(p, 'degrees')}°`,
  strip_exif: () => '',
  watermark: (p, tr) =>
    joined(
      quoted(str(p, 'text')),
      `${num(p, 'font_size')} px`,
      // The font shows only when one is chosen: absent or empty is the default.
      p.font === undefined || p.font === null ? null : str(p, 'font'),
      str(p, 'color'),
      choiceText(tr, 'position', str(p, 'position')),
    ),
  image_watermark: (p, tr) => {
    const image = str(p, 'image_path');
    return joined(
      image.trim() === '' ? tr('summary.no_image') : displayName(image),
      choiceText(tr, 'position', str(p, 'position')),
      tr('summary.opacity', { opacity: num(p, 'opacity') }),
    );
  },
  round_corner: (p, tr) => tr('summary.radius', { radius: num(p, 'radius') }),
  border: (p) => `${num(p, 'width')} px ${str(p, 'color')}`,
  crop: (p, tr) =>
    tr('summary.crop', {
      width: num(p, 'width'),
      height: num(p, 'height'),
      x: num(p, 'x'),
      y: num(p, 'y'),
    }),
  classify_move: (p, tr) => {
    const destination = str(p, 'destination');
    const where = destination.trim() === '' ? tr('summary.no_destination') : destination;
    const by = str(p, 'by');
    // The folder format counts only for the date kinds; absent, the program's default applies.
    const format = sortsByDate(p) && p.format !== undefined ? str(p, 'format') : null;
    return `${joined(choiceText(tr, 'by', by), format)} → ${where}`;
  },
  modify_attributes: (p, tr) => {
    // A blank date asks for nothing, as an empty box in the form.
    const date = (key: 'modified_date' | 'created_date') => {
      if (p[key] === null || p[key] === undefined) return null;
      const text = str(p, key).trim();
      return text === '' ? null : `${tr(`field.modify_attributes.${key}`)} ${text}`;
    };
    const state = (key: 'read_only' | 'hidden') => {
      const v = p[key];
      if (v === null || v === undefined) return null;
      if (typeof v !== 'boolean') throw new Unreadable(key);
      return tr(`choice.${key}.${v ? 'set' : 'clear'}`);
    };
    const changes = [date('modified_date'), date('created_date'), state('read_only'), state('hidden')];
    return joined(...changes) || tr('summary.no_change');
  },
  checksum: (p) => {
    const algorithm = str(p, 'algorithm');
    return checksumNames[algorithm] ?? algorithm;
  },
};

/**
 * The readable part of a row after the kind's label. Parameters the
 * summary cannot read (an emptied number box, a kind it does not know)
 * show as the compact JSON, so nothing stored is hidden.
 */
export function describe(type: string, params: Params, tr: Translate = t): string {
  const describer = Object.hasOwn(describers, type) ? describers[type] : null;
  const raw = Object.keys(params).length === 0 ? '' : compactJson(params);
  if (!describer) return raw;
  try {
    return describer(params, tr);
  } catch (e) {
    if (e instanceof Unreadable) return raw;
    throw e;
  }
}

/** The whole line: the kind's label (the bare type without one), then the description. */
export function summary(entry: { type: string; params: Params }, tr: Translate = t): string {
  const kind = findKind(entry.type);
  const label = kind ? tr(kind.label) : entry.type;
  const text = describe(entry.type, entry.params, tr);
  return text === '' ? label : `${label} ${text}`;
}
