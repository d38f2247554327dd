import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetDriverForTests } from '../../src/bridge/driver';
import { applySnapshot, resetStoreForTests } from '../../src/bridge/store';
import { UiContext } from '../../src/frame/UiContext';
import { BRAND_MS, HeroCarousel, STORY_MS } from '../../src/news/HeroCarousel';
import { fakeDriver } from './fakeDriver';
import { snapshot } from './fixtures';

const ui = { navigate: vi.fn(), openArticle: vi.fn(), openAccounts: vi.fn() };

let hidden = false;
let focused = true;

async function mountCarousel() {
  const s = snapshot();
  resetDriverForTests(fakeDriver(s).driver);
  applySnapshot(s);
  render(
    <UiContext.Provider value={ui}>
      <HeroCarousel />
    </UiContext.Provider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  const dots = within(screen.getByRole('group', { name: 'Featured stories' })).getAllByRole('button');
  return () => dots.findIndex((dot) => dot.getAttribute('aria-pressed') === 'true');
}

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  resetStoreForTests();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  hidden = false;
  focused = true;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
});
afterEach(() => {
  vi.useRealTimers();
  resetDriverForTests();
  vi.restoreAllMocks();
});

describe('the hero carousel', () => {
  it('changes no slide while the window is unfocused, hidden or minimised, and gives a full period on return', async () => {
    const shown = await mountCarousel();
    await wait(BRAND_MS);
    expect(shown()).toBe(1);

    focused = false;
    fireEvent.blur(window);
    await wait(STORY_MS * 4);
    expect(shown()).toBe(1);
    focused = true;
    fireEvent.focus(window);
    await wait(STORY_MS - 1);
    expect(shown()).toBe(1);
    await wait(1);
    expect(shown()).toBe(2);

    hidden = true;
    fireEvent(document, new Event('visibilitychange'));
    await wait(STORY_MS * 4);
    expect(shown()).toBe(2);
    // A minimised window is hidden and unfocused: showing it alone does not resume the carousel.
    focused = false;
    fireEvent.blur(window);
    hidden = false;
    fireEvent(document, new Event('visibilitychange'));
    await wait(STORY_MS * 2);
    expect(shown()).toBe(2);
    focused = true;
    fireEvent.focus(window);
    await wait(STORY_MS);
    expect(shown()).toBe(3);
  });

  it('starts paused in a window that opened without the focus', async () => {
    focused = false;
    const shown = await mountCarousel();
    await wait(BRAND_MS * 2);
    expect(shown()).toBe(0);
    focused = true;
    fireEvent.focus(window);
    await wait(BRAND_MS);
    expect(shown()).toBe(1);
  });
});
