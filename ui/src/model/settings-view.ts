// The settings view's state and what its controls do, kept apart from the page
// so that every flow can be driven with a fake shell and fake dialogs. A view
// is made each time the page is shown and dropped when it is left: an unsaved
// edit is lost, while watchers keep running in the program.
import { reactive } from 'vue';
import { t, type MessageKey } from '../i18n';
import { applyConfig } from '../settings-state';
import type { Shell, Unlisten } from '../shell/types';
import { errorText } from './format';
import type { MainDialogs } from './main-view';
import type { AppConfig, ListedWatcher, Recipe, WatcherFileProcessed, WatcherRecord } from './records';
import { createUpdateFlow } from './update-flow';

/** A tab by its key, as the page's test ids name it; 'scheduler' is the folder watcher's. */
export type SettingsTab = 'general' | 'scheduler' | 'about';

/** The tabs in their order, each with its title. */
export const settingsTabs: readonly { tab: SettingsTab; title: MessageKey }[] = [
  { tab: 'general', title: 'settings.tab.general' },
  { tab: 'scheduler', title: 'settings.tab.watcher' },
  { tab: 'about', title: 'settings.tab.about' },
];

/** The settings view tells of failures in the message box, and asks before unsaved edits are dropped. */
export type SettingsDialogs = Pick<MainDialogs, 'message' | 'confirm'>;

/**
 * Asked before the page leaves the settings view: whether it may (the view
 * shown registers it, the frame asks it).
 */
export const settingsLeave: { mayLeave: (() => Promise<boolean>) | null } = { mayLeave: null };

/** How long "设置已保存" stays under the form. */
export const SAVED_NOTE_MS = 1500;

/** How long "已复制" replaces "复制". */
export const COPIED_MS = 1600;

/**
 * While files arrive, the watcher list is read again at most this often: a
 * folder receiving hundreds of files must not cost a listing for each one.
 */
export const ACTIVITY_REFRESH_MS = 500;

/** The event a watcher sends after each file it handled. */
export const FILE_PROCESSED_EVENT = 'scheduler-file-processed';

/** A listed watcher with the members older programs leave out filled in. */
export function watcherRecord(listed: ListedWatcher): WatcherRecord {
  return {
    ...listed,
    keep: listed.keep === true,
    handled: typeof listed.handled === 'number' ? listed.handled : 0,
    recent: Array.isArray(listed.recent) ? listed.recent : [],
  };
}

export interface SettingsState {
  tab: SettingsTab;
  /** The settings record being edited; null until it is read (or when reading failed). */
  config: AppConfig | null;
  /** The program's version; empty when it could not be read. */
  version: string;
  /** A portable copy updates by hand, so the About page offers no update. */
  portable: boolean;
  recipes: Recipe[];
  /** The folder the next watcher is to watch. */
  watcherDir: string;
  /** The recipe the next watcher applies; empty for none. */
  watcherRecipe: string;
  /** The next watcher is kept and started again with the program. */
  watcherKeep: boolean;
  watchers: WatcherRecord[];
  /** "设置已保存" while it shows, else empty. */
  savedNote: string;
  /** The contact address was just copied. */
  copied: boolean;
}

/**
 * `copy` puts a text on the clipboard and answers whether it went through;
 * the page passes its clipboard helper, tests a fake.
 */
export function createSettingsView(
  sh: Shell,
  dialogs: SettingsDialogs,
  copy: (text: string) => Promise<boolean>,
) {
  const state = reactive<SettingsState>({
    tab: 'general',
    config: null,
    version: '',
    portable: false,
    recipes: [],
    watcherDir: '',
    watcherRecipe: '',
    watcherKeep: false,
    watchers: [],
    savedNote: '',
    copied: false,
  });

  const flow = createUpdateFlow(sh, () => state.portable);

  let noteTimer: ReturnType<typeof setTimeout> | undefined;
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  let stopActivity: Unlisten | null = null;
  /** Counts the listings asked for, so that only the latest answer is shown. */
  let listings = 0;
  /** The settings record as last read or saved, to tell unsaved edits by. */
  let saved = '';

  /** Reads what the page shows. A failure leaves what was read so far and goes to the console only. */
  async function init(): Promise<void> {
    try {
      state.version = await sh.version();
    } catch {
      // The About page then shows an empty version.
    }
    try {
      state.portable = await sh.invoke('is_portable_mode');
    } catch {
      // Taken as installed.
    }
    try {
      state.config = await sh.invoke('get_config');
      saved = JSON.stringify(state.config);
      state.recipes = await sh.invoke('list_recipes');
      state.watcherRecipe = state.recipes[0]?.name ?? '';
      await reloadWatchers();
    } catch (e) {
      console.error('Settings init failed:', e);
    }
  }

  /**
   * A page's passing notes go with it: shown again, it starts without them.
   * The watcher page follows the files watchers handle while it is shown.
   */
  function showTab(tab: SettingsTab): void {
    if (tab === state.tab) return;
    clearNotes();
    state.tab = tab;
    if (tab === 'scheduler') {
      followActivity();
      refreshWatchers();
    } else {
      unfollowActivity();
    }
  }

  function clearNotes(): void {
    clearTimeout(noteTimer);
    clearTimeout(copiedTimer);
    state.savedNote = '';
    state.copied = false;
  }

  // ---- general

  function setTheme(theme: string): void {
    if (state.config) state.config.general.theme = theme;
  }

  function setLanguage(language: string): void {
    if (state.config) state.config.general.language = language;
  }

  // Every setting of this page takes effect the same way: when "保存设置" is
  // pressed. Theme and language are applied then, and the start with the
  // system is registered (or unregistered) then.

  function setAutoStart(on: boolean): void {
    if (state.config) state.config.general.auto_start = on;
  }

  /** Whether the record shown differs from the one saved. */
  function unsaved(): boolean {
    return state.config !== null && JSON.stringify(state.config) !== saved;
  }

  /** Leaving with unsaved edits asks first; a "no" keeps the view. */
  async function mayLeave(): Promise<boolean> {
    if (!unsaved()) return true;
    if (!dialogs.confirm) return true;
    return dialogs.confirm(t('settings.leave_ask'), t('settings.leave_discard'));
  }

  async function save(): Promise<void> {
    const config = state.config;
    if (!config) return;
    const before = saved ? (JSON.parse(saved) as AppConfig) : null;
    try {
      await sh.invoke('save_config', { config });
    } catch (e) {
      dialogs.message(t('settings.save_failed', { e: errorText(e) }));
      return;
    }
    saved = JSON.stringify(config);
    if (before?.general.auto_start !== config.general.auto_start) {
      try {
        await sh.invoke(config.general.auto_start ? 'enable_autostart' : 'disable_autostart');
      } catch {
        // The setting is kept; the registration is made again with the next save that changes it.
      }
    }
    applyConfig(config);
    state.savedNote = t('settings.saved');
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => (state.savedNote = ''), SAVED_NOTE_MS);
  }

  // ---- watcher

  /** Reads the watcher list; an answer overtaken by a later listing is dropped. */
  async function reloadWatchers(): Promise<void> {
    const listing = ++listings;
    const listed = await sh.invoke('list_watchers');
    if (listing === listings) state.watchers = listed.map(watcherRecord);
  }

  /** A listing nobody asked for by hand: a failure goes to the console only. */
  function refreshWatchers(): void {
    reloadWatchers().catch((e) => console.error('Reading the watchers failed:', e));
  }

  /** Reads the list again shortly after a watcher handled a file, once for a burst of files. */
  function followActivity(): void {
    if (stopActivity) return;
    stopActivity = sh.listen<WatcherFileProcessed>(FILE_PROCESSED_EVENT, () => {
      if (refreshTimer !== undefined) return;
      refreshTimer = setTimeout(() => {
        refreshTimer = undefined;
        refreshWatchers();
      }, ACTIVITY_REFRESH_MS);
    });
  }

  function unfollowActivity(): void {
    stopActivity?.();
    stopActivity = null;
    clearTimeout(refreshTimer);
    refreshTimer = undefined;
  }

  /** A cancelled dialog keeps the folder chosen before. */
  async function chooseWatcherDir(): Promise<void> {
    const paths = await sh.open({ directory: true, multiple: false });
    if (paths && paths.length > 0) state.watcherDir = paths[0];
  }

  /** The folder typed or pasted into the box. */
  function setWatcherDir(dir: string): void {
    state.watcherDir = dir;
  }

  function setWatcherRecipe(name: string): void {
    state.watcherRecipe = name;
  }

  function setWatcherKeep(keep: boolean): void {
    state.watcherKeep = keep;
  }

  async function startWatcher(): Promise<void> {
    state.watcherDir = state.watcherDir.trim();
    if (!state.watcherDir) {
      dialogs.message(t('settings.watcher.need_dir'));
      return;
    }
    try {
      await sh.invoke('start_watcher', {
        directory: state.watcherDir,
        recipeName: state.watcherRecipe,
        keep: state.watcherKeep,
      });
      await reloadWatchers();
    } catch (e) {
      dialogs.message(t('settings.watcher.start_failed', { e: errorText(e) }));
    }
  }

  async function stopWatcher(id: string): Promise<void> {
    try {
      await sh.invoke('stop_watcher', { id });
      await reloadWatchers();
    } catch (e) {
      dialogs.message(t('settings.watcher.stop_failed', { e: errorText(e) }));
    }
  }

  // ---- about

  /** Opens a page in the system browser; a failure is not reported. */
  function openUrl(url: string): void {
    sh.openUrl(url).catch(() => {});
  }

  /** Copies `text` and says so on the button for a while; a failure is not reported. */
  async function copyText(text: string): Promise<void> {
    if (!(await copy(text))) return;
    state.copied = true;
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => (state.copied = false), COPIED_MS);
  }

  /** Drops the pending timers and stops listening (the view is left). */
  function dispose(): void {
    clearNotes();
    unfollowActivity();
    flow.dispose();
  }

  return {
    state,
    flow,
    init,
    showTab,
    setTheme,
    setLanguage,
    setAutoStart,
    unsaved,
    mayLeave,
    save,
    setWatcherDir,
    chooseWatcherDir,
    setWatcherRecipe,
    setWatcherKeep,
    startWatcher,
    stopWatcher,
    openUrl,
    copyText,
    dispose,
  };
}

export type SettingsView = ReturnType<typeof createSettingsView>;
