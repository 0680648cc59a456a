import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { dialogs, pageDialogQueue } from '../src/dialogs';
import PageDialog from '../src/components/PageDialog.vue';

let wrapper: VueWrapper | null = null;

async function shown() {
  wrapper ??= mount(PageDialog, { attachTo: document.body });
  await flushPromises();
  await nextTick();
  return wrapper;
}

const key = (el: Element, k: string, extra: KeyboardEventInit = {}) =>
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  pageDialogQueue.splice(0);
});

describe('the page dialog', () => {
  it('answers a prompt with the text on Enter and null on Esc or Cancel', async () => {
    const typed = dialogs.ask('名称：', 'old');
    const w = await shown();
    const box = w.get('[data-testid="page-dialog"]');
    expect(box.attributes('role')).toBe('dialog');
    expect(box.attributes('aria-modal')).toBe('true');
    expect(box.attributes('data-kind')).toBe('prompt');
    const input = w.get<HTMLInputElement>('[data-testid="page-dialog-input"]');
    expect(document.activeElement).toBe(input.element);
    expect(input.element.value).toBe('old');
    await input.setValue('周末');
    key(input.element, 'Enter');
    await expect(typed).resolves.toBe('周末');

    const escaped = dialogs.ask('名称：');
    await shown();
    key(w.get('[data-testid="page-dialog-input"]').element, 'Escape');
    await expect(escaped).resolves.toBeNull();

    const cancelled = dialogs.ask('名称：');
    await shown();
    await w.get('[data-testid="page-dialog-cancel"]').trigger('click');
    await expect(cancelled).resolves.toBeNull();
    await nextTick();
    expect(w.find('[data-testid="page-dialog"]').exists()).toBe(false);
  });

  it('answers a question true or false, and shows messages one at a time in order', async () => {
    const yes = dialogs.confirm('替换？', '替换');
    const w = await shown();
    expect(w.get('[data-testid="page-dialog-confirm"]').text()).toBe('替换');
    key(w.get('[data-testid="page-dialog"]').element, 'Enter');
    await expect(yes).resolves.toBe(true);
    const no = dialogs.confirm('替换？');
    await shown();
    key(w.get('[data-testid="page-dialog"]').element, 'Escape');
    await expect(no).resolves.toBe(false);

    const first = dialogs.message('一');
    const second = dialogs.message('二');
    await shown();
    expect(w.get('[data-testid="page-dialog-text"]').text()).toBe('一');
    expect(w.find('[data-testid="page-dialog-cancel"]').exists()).toBe(false);
    await w.get('[data-testid="page-dialog-confirm"]').trigger('click');
    await first;
    await shown();
    expect(w.get('[data-testid="page-dialog-text"]').text()).toBe('二');
    key(w.get('[data-testid="page-dialog"]').element, 'Escape');
    await second;
    expect(pageDialogQueue).toHaveLength(0);
  });

  it('keeps Tab inside the box, keeps keys from the page behind and gives the focus back', async () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    let behind = 0;
    const count = () => (behind += 1);
    document.addEventListener('keydown', count);
    const asked = dialogs.ask('名称：');
    const w = await shown();
    const [input, cancel, ok] = ['input', 'cancel', 'confirm'].map(
      (id) => w.get(`[data-testid="page-dialog-${id}"]`).element as HTMLElement,
    );
    const order: Element[] = [];
    for (let i = 0; i < 4; i++) {
      key(document.activeElement!, 'Tab');
      order.push(document.activeElement!);
    }
    expect(order).toEqual([cancel, ok, input, cancel]);
    key(document.activeElement!, 'Tab', { shiftKey: true });
    expect(document.activeElement).toBe(input);
    key(input, 'Escape');
    await asked;
    await shown();
    expect(behind).toBe(0);
    expect(document.activeElement).toBe(outside);
    document.removeEventListener('keydown', count);
    outside.remove();
  });
});
