// What the page counts as a picture: the one list of the extensions the
// program reads as images. Every place that picks images out (the open
// dialog's filter, the watermark picker) takes it from here.
import type { FileFilter } from '../shell/types';

/** Lower-case extensions, without the dot, of the files the program decodes. */
export const IMAGE_EXTENSIONS: readonly string[] = [
  // The formats read from the start.
  'png', 'apng', 'jpg', 'jpeg', 'jfif', 'gif', 'bmp', 'ico', 'tif', 'tiff',
  // WebP, HEIC/HEIF (phones) and AVIF.
  'webp', 'heic', 'heif', 'hif', 'avif',
  // Camera RAW files.
  'dng', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'orf', 'rw2',
];

const known = new Set(IMAGE_EXTENSIONS);

/** The extension of the last path segment, lower-cased; empty when it has none. */
export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** Whether `path` names a file the program reads as an image, by its extension in any case. */
export function isImagePath(path: string): boolean {
  return known.has(extensionOf(path));
}

/** The open dialog's filter that shows only images. */
export const imageFilters: FileFilter[] = [{ name: 'Images', extensions: [...IMAGE_EXTENSIONS] }];
