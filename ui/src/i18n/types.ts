// The shape of the text tables. Kept apart from the index, which merges the
// tables, so that a table and the index never import each other.

/** One language's texts, by key. */
export type Table<K extends string = string> = Record<K, string>;

/** An area's texts in both languages, under the same keys. */
export interface Messages<K extends string = string> {
  zh: Table<K>;
  en: Table<K>;
}

/** The keys of an area's texts. */
export type KeyOf<M> = M extends Messages<infer K> ? K : never;

/**
 * Declares an area's texts. The Chinese table names the keys; the English
 * one must give every one of them and no other, so a missing or stray
 * translation fails the type check rather than showing the Chinese text.
 */
export function defineMessages<K extends string>(messages: {
  zh: Table<K>;
  en: Table<NoInfer<K>>;
}): Messages<K> {
  return messages;
}
