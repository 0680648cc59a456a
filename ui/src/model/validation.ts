// Checks the page makes before it sends a chain, so that a mistake is named
// where it was made instead of surfacing as a core error later.
import { t, type MessageKey } from '../i18n';
import { fieldsOf, shownFields } from './editor-fields';
import { findKind, type ChainEntry } from './chains';

/**
 * Whether `path` is absolute on the user's system: a Unix root ("/…"), a
 * Windows drive root ("C:\…" or "C:/…") or a UNC share ("\\server\…").
 * "C:foo" and "\foo" are relative to something the user cannot see.
 */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || /^[\\/]{2}[^\\/]/.test(path);
}

/**
 * The message key of what is wrong with a "classify_move" entry's
 * destination, or null when it is usable (and for every other kind).
 */
export function destinationProblem(entry: ChainEntry): MessageKey | null {
  if (entry.type !== 'classify_move') return null;
  const destination = entry.params.destination;
  if (typeof destination !== 'string' || destination.trim() === '') return 'editor.destination.required';
  if (!isAbsolutePath(destination)) return 'editor.destination.relative';
  return null;
}

/** The first problem of a file-operation chain, as a message key. */
export function fileChainProblem(ops: ChainEntry[]): MessageKey | null {
  for (const op of ops) {
    const problem = destinationProblem(op);
    if (problem) return problem;
  }
  return null;
}

// ---- the value of each field, checked as it is typed

/** What is wrong with a value: a message key and what fills it. */
export interface Problem {
  key: MessageKey;
  values?: Record<string, string | number>;
}

/** A value's check: its problem, or null when the program will take it. */
export type Check = (value: unknown) => Problem | null;

/** The largest value the program reads for a whole-number parameter. */
export const MAX_U32 = 4294967295;

/** The largest font size the program draws. */
export const MAX_FONT_SIZE = 4096;

const empty = (value: unknown) => value === '' || value === null || value === undefined;

/** A whole number from `min` to `max`; with `optional` an empty box is fine too. */
export function wholeNumber(min: number, max = MAX_U32, optional = false): Check {
  return (value): Problem | null => {
    if (empty(value)) return optional ? null : { key: 'problem.required' };
    if (typeof value !== 'number' || !Number.isFinite(value)) return { key: 'problem.number' };
    if (!Number.isInteger(value)) return { key: 'problem.integer' };
    if (value < min) return { key: 'problem.min', values: { min } };
    if (value > max) return { key: 'problem.max', values: { max } };
    return null;
  };
}

/** Any number from `min` to `max`. */
export function realNumber(min = -Infinity, max = Infinity): Check {
  return (value): Problem | null => {
    if (empty(value)) return { key: 'problem.required' };
    if (typeof value !== 'number' || !Number.isFinite(value)) return { key: 'problem.number' };
    if (value < min) return { key: 'problem.min', values: { min } };
    if (value > max) return { key: 'problem.max', values: { max } };
    return null;
  };
}

/** "#RRGGBB" or "#RRGGBBAA". */
export const COLOR = /^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$/;

export const colorCheck: Check = (value) =>
  typeof value === 'string' && COLOR.test(value) ? null : { key: 'problem.color' };

/** "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", a real day and time. */
const DATE = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2})(?::(\d{2}))?)?$/;

export function isDateText(text: string): boolean {
  const m = DATE.exec(text);
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [hour, minute, second] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return month >= 1 && month <= 12 && day >= 1 && day <= days && hour < 24 && minute < 60 && second < 60;
}

/** A date of the attribute kind: empty (leave the date) or a date text. */
export const dateCheck: Check = (value) =>
  empty(value) || (typeof value === 'string' && isDateText(value.trim())) ? null : { key: 'problem.date' };

/**
 * A regular expression that compiles. The page checks it with the
 * browser's own engine, which is close to the program's but not the same:
 * a pattern refused here is refused there too in all but rare cases, and the
 * program still has the last word on the rest.
 */
export const patternCheck: Check = (value) => {
  if (typeof value !== 'string') return { key: 'problem.required' };
  try {
    new RegExp(value, 'u');
    return null;
  } catch (e) {
    return { key: 'problem.regex', values: { e: e instanceof Error ? e.message : String(e) } };
  }
};

/** The checks of each kind's parameters; a parameter not named here takes any value. */
export const fieldChecks: Record<string, Record<string, Check>> = {
  insert: { position: wholeNumber(0) },
  number: { start: wholeNumber(0), step: wholeNumber(1), digits: wholeNumber(1, 255) },
  regex: { pattern: patternCheck, capture_group: wholeNumber(1) },
  metadata: { position: wholeNumber(0) },
  resize: { width: wholeNumber(1, MAX_U32, true), height: wholeNumber(1, MAX_U32, true) },
  convert: { quality: wholeNumber(1, 100) },
  compress: { quality: wholeNumber(1, 100) },
  rotate: { degrees: realNumber() },
  watermark: { font_size: wholeNumber(8, MAX_FONT_SIZE), color: colorCheck },
  image_watermark: { opacity: realNumber(0, 1) },
  round_corner: { radius: wholeNumber(0) },
  border: { width: wholeNumber(0, 50), color: colorCheck },
  crop: { x: wholeNumber(0), y: wholeNumber(0), width: wholeNumber(1), height: wholeNumber(1) },
  modify_attributes: { modified_date: dateCheck, created_date: dateCheck },
};

/** What is wrong with the parameter `key` of an entry, or null. */
export function fieldProblem(entry: ChainEntry, key: string): Problem | null {
  if (entry.type === 'classify_move' && key === 'destination') {
    const problem = destinationProblem(entry);
    return problem ? { key: problem } : null;
  }
  const check = Object.hasOwn(fieldChecks, entry.type) ? fieldChecks[entry.type][key] : undefined;
  return check ? check(entry.params[key]) : null;
}

/** The problems of an entry, field by field in the editor's order; a hidden row has none. */
export function entryProblems(entry: ChainEntry): { key: string; problem: Problem }[] {
  const shown = shownFields(entry.type, entry.params).map((f) => f.key);
  const hidden = new Set(fieldsOf(entry.type).map((f) => f.key).filter((key) => !shown.includes(key)));
  const checked = Object.keys(fieldChecks[entry.type] ?? {}).filter((key) => !hidden.has(key));
  const keys = new Set([...shown, ...checked]);
  return [...keys].flatMap((key) => {
    const problem = fieldProblem(entry, key);
    return problem ? [{ key, problem }] : [];
  });
}

/** A label without its hint in brackets or its leading space: "位置 (0=开头)" → "位置". */
function bareLabel(text: string): string {
  return text.replace(/\s*[(（][^()（）]*[)）]\s*$/, '').trim();
}

/** The entry's name as the chain shows it. */
export function entryName(entry: ChainEntry): string {
  const kind = findKind(entry.type);
  return kind ? t(kind.label) : entry.type;
}

/** A problem said with its entry and field: "编号 · 起始值: 不能小于 0". */
export function problemText(entry: ChainEntry, key: string, problem: Problem): string {
  // The target-folder messages name their entry and field already.
  if (problem.key === 'editor.destination.required' || problem.key === 'editor.destination.relative') {
    return t(problem.key);
  }
  const field = fieldsOf(entry.type).find((f) => f.key === key);
  const fieldName = field ? bareLabel(t(field.label)) : key;
  return t('problem.at', { entry: entryName(entry), field: fieldName, problem: t(problem.key, problem.values) });
}

/**
 * The first problem of a chain, said with its entry and field; null when
 * every entry can be sent. Rules that are switched off are not sent, so they
 * are not checked.
 */
export function chainProblemText(entries: ChainEntry[]): string | null {
  for (const entry of entries) {
    if (!entry.enabled) continue;
    const [first] = entryProblems(entry);
    if (first) return problemText(entry, first.key, first.problem);
  }
  return null;
}

/**
 * The program refuses arguments it cannot read with a text that begins
 * "invalid args" and names the argument. No user should read that: the
 * text is replaced with the entry and field at fault when the chain shows
 * one, else with a plain "参数无效" and the chain's entries.
 */
export function explainArgumentError(text: string, entries: ChainEntry[]): string | null {
  if (!/^invalid args\b/.test(text)) return null;
  const sent = entries.filter((e) => e.enabled);
  const known = chainProblemText(sent);
  if (known) return known;
  // "rules[2]" or "ops[2]" in the reader's message names the entry sent third.
  const at = /\b(?:rules|ops)\[(\d+)\]/.exec(text);
  const entry = at ? sent[Number(at[1])] : sent.length === 1 ? sent[0] : undefined;
  return entry ? t('problem.invalid_entry', { entry: entryName(entry) }) : t('problem.invalid');
}
