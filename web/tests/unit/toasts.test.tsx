import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetDriverForTests } from '../../src/bridge/driver';
import { resetStoreForTests } from '../../src/bridge/store';
import type { ErrorView } from '../../src/bridge/types';
import { PREFERENCES_KEY, getPreferences, reloadPreferencesForTests, resetPreferences, setPreferences } from '../../src/ui/preferences';
import { ToastStack, recordedErrorCopyText } from '../../src/ui/ToastStack';
import { dismissToast, getToasts, pushToast, resetToastsForTests, runAction } from '../../src/ui/toasts';
import { fakeDriver, flush } from './fakeDriver';
import { snapshot } from './fixtures';

const recorded = (changes: Partial<ErrorView> = {}): ErrorView => ({
  id: 7,
  kind: 'integrity',
  code: 'chunk_hash_mismatch',
  message: 'A downloaded file was damaged.',
  details: '',
  action: 'update',
  retryable: true,
  at: 1,
  ...changes,
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetToastsForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps three at most, one per message, the newer at the end', () => {
    pushToast('a');
    pushToast('b', 'error');
    pushToast('a');
    expect(getToasts().map((t) => t.message)).toEqual(['b', 'a']);
    pushToast('c');
    pushToast('d');
    expect(getToasts().map((t) => t.message)).toEqual(['a', 'c', 'd']);
    expect(getToasts().map((t) => t.id)).toEqual([3, 4, 5]);
  });

  it('an info toast goes after 5 s, an error toast stays', () => {
    pushToast('info');
    pushToast('error', 'error');
    vi.advanceTimersByTime(4999);
    expect(getToasts()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(getToasts().map((t) => t.message)).toEqual(['error']);
    vi.advanceTimersByTime(60_000);
    expect(getToasts()).toHaveLength(1);
  });

  it("a dismissed toast's timer leaves a newer toast with the same message alone", () => {
    const first = pushToast('same');
    dismissToast(first.id);
    vi.advanceTimersByTime(3000);
    pushToast('same');
    vi.advanceTimersByTime(2500);
    expect(getToasts().map((t) => t.message)).toEqual(['same']);
  });

  it('runAction resolves to false after logging and showing the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failed = await runAction('Repair', () =>
      Promise.reject({ kind: 'busy', code: 'busy', message: 'Another task is already running.', details: 'job 3' }),
    );
    expect(failed).toBe(false);
    expect(error).toHaveBeenCalledWith('[ui] Repair failed', expect.objectContaining({ code: 'busy' }));
    expect(getToasts()).toEqual([{ id: 1, tone: 'error', message: 'Another task is already running.', details: 'job 3' }]);
    expect(await runAction('Repair', () => Promise.resolve('fine'))).toBe(true);
    error.mockRestore();
  });
});

describe('preferences', () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
    reloadPreferencesForTests();
  });

  it.each([
    ['nothing stored', null, { sound: true, reducedMotion: false }],
    ['both stored', '{"sound":false,"reducedMotion":true}', { sound: false, reducedMotion: true }],
    ['a field of the wrong type', '{"sound":"no","reducedMotion":true}', { sound: true, reducedMotion: true }],
    ['a list', '[1,2]', { sound: true, reducedMotion: false }],
    ['JSON null', 'null', { sound: true, reducedMotion: false }],
  ])('loads with %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(PREFERENCES_KEY, stored);
    reloadPreferencesForTests();
    expect(getPreferences()).toEqual(expected);
  });

  it('text that is not JSON yields the defaults and one console error', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(PREFERENCES_KEY, '{oops');
    reloadPreferencesForTests();
    expect(getPreferences()).toEqual({ sound: true, reducedMotion: false });
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('[ui] could not read preferences');
  });

  it('saves changes and resets to the system default', () => {
    setPreferences({ sound: false });
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY)!)).toEqual({ sound: false, reducedMotion: false });
    vi.spyOn(window, 'matchMedia').mockReturnValue({ matches: true } as MediaQueryList);
    resetPreferences();
    expect(localStorage.getItem(PREFERENCES_KEY)).toBeNull();
    expect(getPreferences()).toEqual({ sound: true, reducedMotion: true });
  });

  it('a failed save keeps the change in memory and says so', () => {
    resetToastsForTests();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    setPreferences({ reducedMotion: true });
    expect(getPreferences().reducedMotion).toBe(true);
    expect(getToasts().map((t) => t.message)).toEqual(['Preferences could not be saved on this device.']);
  });
});

describe('ToastStack', () => {
  beforeEach(() => {
    resetStoreForTests();
    resetToastsForTests();
  });
  afterEach(() => {
    resetDriverForTests();
    vi.restoreAllMocks();
  });

  async function mount(error: ErrorView | null) {
    const fake = fakeDriver(snapshot({ rev: 1, error }));
    resetDriverForTests(fake.driver);
    render(<ToastStack />);
    await act(flush);
    return fake.driver;
  }

  it('renders nothing without an error or toasts', async () => {
    await mount(null);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['update, retryable', { action: 'update', retryable: true }, 'install'],
    ['install, retryable', { action: 'install', retryable: true }, 'install'],
    ['repair, retryable', { action: 'repair', retryable: true }, 'repair'],
    ['update, not retryable', { action: 'update', retryable: false }, null],
    ['game', { action: 'game', retryable: true }, null],
  ] as const)('the recorded error (%s) offers the right retry', async (_name, changes, retry) => {
    const driver = await mount(recorded(changes));
    const button = screen.queryByRole('button', { name: 'Retry' });
    if (retry === null) {
      expect(button).toBeNull();
      return;
    }
    await act(async () => {
      fireEvent.click(button!);
      await flush();
    });
    expect(driver.dismissError).toHaveBeenCalledWith(7);
    expect(driver[retry]).toHaveBeenCalledTimes(1);
    expect(driver.dismissError.mock.invocationCallOrder[0]).toBeLessThan(driver[retry].mock.invocationCallOrder[0]);
  });

  it('shows details on demand and lays the recorded error below the toasts', async () => {
    await mount(recorded({ details: 'line one\nline two' }));
    act(() => {
      pushToast('Saved.');
    });
    const stack = document.querySelector('.toast-stack')!;
    expect(stack.firstElementChild!.getAttribute('role')).toBe('alert');
    expect(screen.getByRole('status').textContent).toContain('Saved.');
    const toggle = screen.getByRole('button', { name: 'Details' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(screen.getByRole('button', { name: 'Hide details' }).getAttribute('aria-expanded')).toBe('true');
    expect(document.querySelector('.toast-details')!.textContent).toBe('line one\nline two');
  });

  it('the copy text of the recorded error has two parts, or three with details', () => {
    expect(recordedErrorCopyText(recorded())).toBe(
      'A downloaded file was damaged.\n\naction: update  kind: integrity  code: chunk_hash_mismatch',
    );
    expect(recordedErrorCopyText(recorded({ details: 'd' })).split('\n\n')).toHaveLength(3);
  });

  it('copies through the fallback when the clipboard API fails, and reports a failed copy', async () => {
    await mount(recorded());
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('denied')) },
    });
    const exec = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { configurable: true, value: exec });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
      await flush();
    });
    expect(exec).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea')).toBeNull();
    expect(getToasts().map((t) => t.message)).toEqual(['Error details copied.']);

    exec.mockReturnValue(false);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
      await flush();
    });
    expect(getToasts().map((t) => t.message)).toContain("Couldn't copy to the clipboard.");
  });
});

describe('interface tone', () => {
  afterEach(async () => {
    const sound = await import('../../src/ui/sound');
    sound.resetSoundForTests();
    vi.unstubAllGlobals();
    localStorage.clear();
    reloadPreferencesForTests();
  });

  function fakeAudio() {
    const created: string[] = [];
    class FakeContext {
      state = 'running';
      currentTime = 2;
      destination = {};
      constructor() {
        created.push('context');
      }
      resume = () => Promise.resolve();
      createOscillator() {
        created.push('oscillator');
        return { frequency: { value: 0 }, connect() {}, disconnect() {}, start() {}, stop() {}, onended: null };
      }
      createGain() {
        const calls: string[] = [];
        return {
          gain: {
            setValueAtTime: (v: number, t: number) => calls.push(`set ${v}@${t}`),
            linearRampToValueAtTime: (v: number, t: number) => calls.push(`linear ${v}@${t}`),
            exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`exp ${v}@${t.toFixed(2)}`),
          },
          connect() {},
          disconnect() {},
          calls,
        };
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    return created;
  }

  it('plays only after a press unlocked it, and never with sound off', async () => {
    const { unlockSound, playFinishTone } = await import('../../src/ui/sound');
    const created = fakeAudio();
    playFinishTone();
    expect(created).toEqual([]);
    setPreferences({ sound: false });
    unlockSound();
    playFinishTone();
    expect(created).toEqual([]);
    setPreferences({ sound: true });
    unlockSound();
    playFinishTone();
    expect(created).toEqual(['context', 'oscillator']);
  });
});
