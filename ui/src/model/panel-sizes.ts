// The widths of the main view's side panels, set by dragging the splitters
// between the panels and kept in the browser's storage. The chain panel in
// the middle takes what is left.

export interface PanelSizes {
  /** The file list's width in pixels. */
  files: number;
  /** The preview panel's width in pixels. */
  preview: number;
}

export const MIN_SIZES = { files: 160, chain: 260, preview: 240 } as const;
/** At 1100 × 720 this leaves the chain panel its minimum and the preview room for long names. */
export const DEFAULT_SIZES: PanelSizes = { files: 210, preview: 420 };
export const SIZES_KEY = 'parvex.main.panels';

/**
 * The width `side` may take when dragged to `wanted`, in a row `total` wide
 * (less the splitters) where the other side panel is `other` wide: at least
 * its minimum, and never so wide that the chain panel falls below its own.
 */
export function dragWidth(side: keyof PanelSizes, wanted: number, total: number, other: number): number {
  const most = total - other - MIN_SIZES.chain;
  return Math.round(Math.max(MIN_SIZES[side], Math.min(wanted, most)));
}

/** The sizes kept in `storage`, or the defaults when none are kept or they make no sense. */
export function loadSizes(storage: Pick<Storage, 'getItem'> | null): PanelSizes {
  try {
    const kept = JSON.parse(storage?.getItem(SIZES_KEY) ?? 'null') as Partial<PanelSizes> | null;
    const size = (key: keyof PanelSizes) => {
      const v = kept?.[key];
      return typeof v === 'number' && Number.isFinite(v) && v >= MIN_SIZES[key] && v <= 4000 ? v : DEFAULT_SIZES[key];
    };
    return { files: size('files'), preview: size('preview') };
  } catch {
    return { ...DEFAULT_SIZES };
  }
}

export function saveSizes(storage: Pick<Storage, 'setItem'> | null, sizes: PanelSizes): void {
  try {
    storage?.setItem(SIZES_KEY, JSON.stringify({ files: sizes.files, preview: sizes.preview }));
  } catch {
    // A browser that keeps nothing keeps the sizes for this page only.
  }
}
