// The marks a preview row carries for what a photo lacked: the run still
// does its work on the row (with a fallback, or inserting nothing), so they
// are said as notes beside it, not as errors.
import { isMessageKey, t } from '../i18n';
import type { MetadataStatus } from './records';

/** A note's text in the interface language; a note this page does not know shows as the program wrote it. */
export function noteText(note: string): string {
  const key = `main.note.${note}`;
  return isMessageKey(key) ? t(key) : note;
}

/**
 * The notes of a record, each once (two rules may note the same lack);
 * none when the program sent none, or something that is not a list.
 */
export function notesOf(record: { notes?: unknown }): string[] {
  if (!Array.isArray(record.notes)) return [];
  return [...new Set(record.notes.filter((n): n is string => typeof n === 'string'))];
}

/** What an image output keeps of its input's metadata, as a short text; null when the program did not say. */
export function metadataText(status: MetadataStatus | string | null | undefined): string | null {
  if (typeof status !== 'string') return null;
  const key = `main.result.metadata.${status}`;
  return isMessageKey(key) ? t(key) : null;
}
